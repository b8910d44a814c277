// WSDCGQ01LM: battery-powered ZigBee temperature and humidity sensor.
#pragma once

#include <string>

#include "talvexor/devices/zigbee/zigbee_sensor.h"
#include "talvexor/map.h"

namespace brelund {

class wsdcgq01lm : public ZigBeeIoInfo {
  public:
    double scale = 1.0;
    double offset = 0.0;

    // An io type the sensor does not publish is built with no channel and no ping channel.
    wsdcgq01lm(const json& device, const json& io) : ZigBeeIoInfo(device, io, "WSDCGQ01LM") {
        if (ioType == "meter_temperature") {
            channels.emplace("temperature", "value");
            pingChannel = "temperature";
            const json params = io.value("parameters", json::object());
            scale = params.value("scale", 1.0);
            offset = params.value("offset", 0.0);
        } else if (ioType == "meter_wireless_health") {
            channels = detail::zigbeeSensorHealthChannels();
            pingChannel = "last_seen";
        } else if (ioType == "meter_humidity") {
            channels.emplace("humidity", "value");
            pingChannel = "humidity";
        }
    }

    double postprocessingValue(const std::string& cell, const std::string&, double value) const override {
        return detail::zigbeeSensorValue(cell, value, scale, offset);
    }
};

}  // namespace brelund
