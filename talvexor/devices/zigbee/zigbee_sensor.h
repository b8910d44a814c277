// What the battery-powered ZigBee sensors share: the health io and the linear correction of their readings.
#pragma once

#include <cmath>
#include <string>

#include "talvexor/map.h"

namespace brelund {
namespace detail {

inline ChannelMap zigbeeSensorHealthChannels() {
    return ChannelMap{{"linkquality", "link_quality"},
                      {"voltage", "voltage"},
                      {"battery", "battery"},
                      {"last_seen", "last_seen"}};
}

// "last_seen" is a time stamp and is rounded up to whole units; every other reading is scaled.
inline double zigbeeSensorValue(const std::string& cell, double value, double scale, double offset) {
    if (cell == "last_seen") {
        return std::ceil(value);
    }
    return value * scale + offset;
}

}  // namespace detail
}  // namespace brelund
