// ELECTROTEST controller: a fixed template channel per io type and port.
#pragma once

#include <string>

#include "talvexor/map.h"

namespace brelund {

class electrotest : public Modbus {
  public:
    electrotest(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        channels.clear();
        const std::string channel = chooseChannel();
        if (!channel.empty()) {
            channels.emplace(channel, "value");
        }
        detail::setPingToFirstChannel(*this, "ELECTROTEST");
        ShrinkDeviceTemplate();
    }

  private:
    // The template channel of the io, or an empty name when the device has none for it.
    std::string chooseChannel() const {
        if (ioType == "control_value") {
            switch (port) {
                case 1:
                    return "Speed";
                case 2:
                    return "Target temperature";
                default:
                    return {};
            }
        }
        if (ioType == "meter_state") {
            return "Controller state";
        }
        if (ioType == "meter_temperature") {
            switch (port) {
                case 1:
                    return "Temperature channel 1";
                case 2:
                    return "Temperature reverse water channel";
                case 3:
                    return "Temperature channel 3";
                case 4:
                    return "Temperature channel 4";
                default:
                    return {};
            }
        }
        if (ioType == "control_electricity") {
            return "User command";
        }
        return {};
    }
};

}  // namespace brelund
