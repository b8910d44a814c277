// ELECTROTEST controller: a fixed template channel per io type and port.
#pragma once

#include <string>

#include "talvexor/devices/controllers/fixed_channel.h"
#include "talvexor/map.h"

namespace brelund {

// Gives an io its one channel by handing a fixed table to useFixedChannel, which takes the first
// matching row and rejects an io without one.
class electrotest : public Modbus {
  public:
    electrotest(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Rows with std::nullopt match on type alone, so meter_state port 5 still gets "Controller
        // state", whereas control_value port 0 matches nothing.
        static constexpr detail::FixedChannelRow rows[]{
            {"control_value", 1, "Speed"},
            {"control_value", 2, "Target temperature"},
            {"meter_state", std::nullopt, "Controller state"},
            {"meter_temperature", 1, "Temperature channel 1"},
            {"meter_temperature", 2, "Temperature reverse water channel"},
            {"meter_temperature", 3, "Temperature channel 3"},
            {"meter_temperature", 4, "Temperature channel 4"},
            {"control_electricity", std::nullopt, "User command"},
        };
        detail::useFixedChannel(*this, rows, "ELECTROTEST");
    }
};

}  // namespace brelund
