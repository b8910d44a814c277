// Danfoss MCX controller: set point and frequency limits by port, and the channel temperature.
#pragma once

#include <string>

#include "talvexor/devices/controllers/fixed_channel.h"
#include "talvexor/map.h"

namespace brelund {

class danfoss_mcx_nevatom : public Modbus {
  public:
    danfoss_mcx_nevatom(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        static constexpr detail::FixedChannelRow rows[]{
            {"control_value", 0, "STH"},
            {"control_value", 1, "min_frequency"},
            {"control_value", 2, "nom_frequency"},
            {"control_value", 3, "max_frequency"},
            {"meter_temperature", 0, "ch_temperature"},
        };
        detail::useFixedChannel(*this, rows, "DANFOSS");
    }
};

}  // namespace brelund
