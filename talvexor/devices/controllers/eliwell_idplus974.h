// ELIWELL ID Plus 974 refrigeration controller: every io carries all of the controller's channels, each
// feeding a cell of its own name.
#pragma once

#include <string>
#include <vector>

#include "talvexor/map.h"

namespace brelund {

// Gives an io the full channel list of the controller whatever its type and port, as the
// constructor consults neither. The channel name doubles as the cell name, so readings of
// different channels are directed to separate cells. No method is overridden here, so readings
// take the path inherited from Modbus.
class eliwell_idplus974 : public Modbus {
  public:
    eliwell_idplus974(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        static const std::vector<std::string> channelNames{
            "Temperature Pb1",
            "Temperature Pb2",
            "Temperature Pb3",
            "Input DI1",
            "Input DI2",
            "Error Pb1",
            "Error Pb2",
            "Error Pb3",
            "Failure of pressure relay with manual reset",
            "Failure of pressure relay with automatic reset",
            "External error",
            "High limit exceeded alarm Pb1",
            "Low limit exceeded alarm Pb1",
            "Door is not closed alarm Pb1",
            "Alarm by HACCP",
            "Overheat alarm Pb3",
            "Defrost alarm by timer",
            "Presence of accidents",
            "Compressor state",
            "Defrost state",
            "Evaporator fan state",
            "Door state",
            "Additional power relay state",
            "Modify parameters",
            "Working",
            "Defrost",
            "Eco On",
            "Eco Off",
            "Modify parameters reset",
            "Additional power on",
            "Additional power off",
            "Turn on",
            "Turn off",
            "Unlock timer",
        };
        for (const std::string& channel : channelNames) {
            // Maps the name to itself rather than to "value": with a shared cell the readings of
            // unrelated channels would end up together.
            channels.emplace(channel, channel);
        }
        // Needs the filled map, because the ping channel comes from it.
        detail::setPingToFirstChannel(*this, "ELIWELL_ID_Plus_974");
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
