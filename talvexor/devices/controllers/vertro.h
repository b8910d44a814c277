// Vertro controller: season and set points by port, and the power command.
#pragma once

#include <string>

#include "talvexor/map.h"

namespace brelund {

class vertro : public Modbus {
  public:
    vertro(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        const std::string channel = chooseChannel();
        if (!channel.empty()) {
            channels.emplace(channel, "value");
        }
        detail::setPingToFirstChannel(*this, "VERTRO");
        ShrinkDeviceTemplate();
    }

  private:
    // The template channel of the io, or an empty name when the device has none for it.
    std::string chooseChannel() const {
        if (ioType == "control_value") {
            switch (port) {
                case 0:
                    return "Season";
                case 1:
                    return "STH";
                case 2:
                    return "STC";
                default:
                    return {};
            }
        }
        if (ioType == "control_electricity") {
            return "POWER";
        }
        return {};
    }
};

}  // namespace brelund
