// WSDCGQ01LM: battery-powered ZigBee temperature and humidity sensor.
#pragma once

#include "talvexor/devices/zigbee/zigbee_sensor.h"
#include "talvexor/map.h"

namespace brelund {

class wsdcgq01lm : public ZigBeeSensor {
  public:
    wsdcgq01lm(const json& device, const json& io)
        : ZigBeeSensor(device, io, "WSDCGQ01LM", {"meter_humidity", "humidity"}) {}
};

}  // namespace brelund
