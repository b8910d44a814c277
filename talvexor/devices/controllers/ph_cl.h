// Water-chemistry controller: the current chlorine, pH and redox readings.
#pragma once

#include <stdexcept>
#include <string>

#include "talvexor/map.h"

namespace brelund {

// Chooses one channel from the io type at construction and refuses other types, so a constructed
// object has a channel to ping.
class ph_cl : public Modbus {
  public:
    ph_cl(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // The port does not affect the choice; it appears only in the error text.
        if (ioType == "meter_cl") {
            channels.emplace("Current Cl", "value");
        } else if (ioType == "meter_ph") {
            channels.emplace("Current Ph", "value");
        } else if (ioType == "meter_redox") {
            channels.emplace("Current Redox", "value");
        }
        // Checked before the ping channel is set, so that the error names the type and port, as in
        // "ph_cl doesn't support meter_co2:0".
        if (channels.empty()) {
            throw std::runtime_error(fmt::format("{} doesn't support {}:{}", "ph_cl", ioType, port));
        }
        detail::setPingToFirstChannel(*this, "BL_PH_CL");
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
