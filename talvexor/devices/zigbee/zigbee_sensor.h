// What the battery-powered ZigBee sensors share: the temperature io with its linear correction, the health
// io, and the one io of each model's own reading.
#pragma once

#include <cmath>
#include <string>

#include "talvexor/map.h"

namespace brelund {
namespace detail {

// The model's own io: its io type and the payload key it reads.
struct ZigBeeSensorReading {
    const char* ioType;
    const char* key;
};

}  // namespace detail

// An io type the sensor does not publish is built with no channel and no ping channel.
class ZigBeeSensor : public ZigBeeIoInfo {
  public:
    double scale = 1.0;
    double offset = 0.0;

    // "last_seen" is a time stamp and is rounded up to whole units; every other reading is scaled.
    double postprocessingValue(const std::string& cell, const std::string&, double value) const override {
        if (cell == "last_seen") {
            return std::ceil(value);
        }
        return value * scale + offset;
    }

  protected:
    ZigBeeSensor(const json& device, const json& io, const std::string& modelKey,
                 detail::ZigBeeSensorReading own)
        : ZigBeeIoInfo(device, io, modelKey) {
        if (ioType == "meter_temperature") {
            channels.emplace("temperature", "value");
            pingChannel = "temperature";
            const json params = io.value("parameters", json::object());
            scale = params.value("scale", 1.0);
            offset = params.value("offset", 0.0);
        } else if (ioType == "meter_wireless_health") {
            channels = ChannelMap{{"linkquality", "link_quality"},
                                  {"voltage", "voltage"},
                                  {"battery", "battery"},
                                  {"last_seen", "last_seen"}};
            pingChannel = "last_seen";
        } else if (ioType == own.ioType) {
            channels.emplace(own.key, "value");
            pingChannel = own.key;
        }
    }
};

}  // namespace brelund
