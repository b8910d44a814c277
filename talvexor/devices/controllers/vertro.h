// Vertro controller: season and set points by port, and the power command.
#pragma once

#include <string>

#include "talvexor/devices/controllers/fixed_channel.h"
#include "talvexor/map.h"

namespace brelund {

class vertro : public Modbus {
  public:
    vertro(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        static constexpr detail::FixedChannelRow rows[]{
            {"control_value", 0, "Season"},
            {"control_value", 1, "STH"},
            {"control_value", 2, "STC"},
            {"control_electricity", std::nullopt, "POWER"},
        };
        detail::useFixedChannel(*this, rows, "VERTRO");
    }
};

}  // namespace brelund
