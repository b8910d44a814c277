// Danfoss MCX controller: set point and frequency limits by port, and the channel temperature.
#pragma once

#include <string>

#include "talvexor/map.h"

namespace brelund {

class danfoss_mcx_nevatom : public Modbus {
  public:
    danfoss_mcx_nevatom(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        const std::string channel = chooseChannel();
        if (!channel.empty()) {
            channels.emplace(channel, "value");
        }
        detail::setPingToFirstChannel(*this, "DANFOSS");
        ShrinkDeviceTemplate();
    }

  private:
    // The template channel of the io, or an empty name when the device has none for it.
    std::string chooseChannel() const {
        if (ioType == "control_value") {
            switch (port) {
                case 0:
                    return "STH";
                case 1:
                    return "min_frequency";
                case 2:
                    return "nom_frequency";
                case 3:
                    return "max_frequency";
                default:
                    return {};
            }
        }
        if (ioType == "meter_temperature" && port == 0) {
            return "ch_temperature";
        }
        return {};
    }
};

}  // namespace brelund
