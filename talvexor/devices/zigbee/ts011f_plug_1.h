// TS011F_PLUG_1: switched ZigBee plug with energy metering.
#pragma once

#include "talvexor/map.h"

namespace brelund {

// Maps one io of the plug to payload keys by its io type, ignoring the port. Reading and switching
// share the one "state" key, and an io type without a branch throws at the ping step.
class ts011f_plug_1 : public ZigBeeIoInfo {
  public:
    ts011f_plug_1(const json& device, const json& io) : ZigBeeIoInfo(device, io, "TS011F_PLUG_1") {
        if (ioType == "meter_wireless_health") {
            channels = ChannelMap{{"linkquality", "link_quality"}, {"last_seen", "last_seen"}};
        } else if (ioType == "meter_electricity") {
            channels = ChannelMap{{"energy", "AP energy"}, {"current", "Irms"}, {"power", "P"}};
        } else if (ioType == "meter_state" || ioType == "control_electricity") {
            channels.emplace("state", "value");
        }
        detail::setPingToFirstChannel(*this, "TS011F_PLUG_1");
    }
};

}  // namespace brelund
