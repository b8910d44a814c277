// SJCGQ11LM: battery-powered ZigBee water-leak sensor with a temperature reading.
#pragma once

#include "talvexor/devices/zigbee/zigbee_sensor.h"
#include "talvexor/map.h"

namespace brelund {

class sjcgq11lm : public ZigBeeSensor {
  public:
    sjcgq11lm(const json& device, const json& io)
        : ZigBeeSensor(device, io, "SJCGQ11LM", {"meter_state", "water_leak"}) {}
};

}  // namespace brelund
