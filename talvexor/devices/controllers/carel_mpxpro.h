// CAREL MPXPRO refrigeration controller: temperature inputs by port and the on/off command.
#pragma once

#include <stdexcept>
#include <string>

#include "talvexor/map.h"

namespace brelund {

// Turns the io type into one template channel at construction and throws for a type it does not
// handle, so no object comes to exist for such an io.
class carel_mpxpro : public Modbus {
  public:
    carel_mpxpro(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_temperature") {
            // The port goes into the name as it is: port 3 gives "Input 3".
            channels.emplace(fmt::format("Input {}", port), "value");
        } else if (ioType == "control_electricity") {
            // The port plays no part in this choice.
            channels.emplace("OFF", "value");
        } else {
            throw std::runtime_error(fmt::format("Carel MPXPRO not supported \"{}\" type", ioType));
        }
        detail::setPingToFirstChannel(*this, "CAREL_MPXPRO");
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
