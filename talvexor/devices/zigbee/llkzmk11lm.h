// LLKZMK11LM: two-channel ZigBee relay with energy metering.
#pragma once

#include <fmt/format.h>

#include "talvexor/map.h"

namespace brelund {

// Maps one io of the relay to payload keys by its io type. The port matters only for switching,
// where port 2 reads "state_l2". An io type without a branch has no channels and throws at the
// ping step.
class llkzmk11lm : public ZigBeeIoInfo {
  public:
    llkzmk11lm(const json& device, const json& io) : ZigBeeIoInfo(device, io, "LLKZMK11LM") {
        if (ioType == "meter_wireless_health") {
            channels = ChannelMap{
                {"linkquality", "link_quality"}, {"temperature", "temperature"}, {"last_seen", "last_seen"}};
        } else if (ioType == "meter_electricity") {
            channels = ChannelMap{{"consumption", "AP energy"}, {"power", "P"}};
        } else if (ioType == "control_electricity") {
            channels.emplace(fmt::format("state_l{}", port), "value");
        }
        detail::setPingToFirstChannel(*this, "LLKZMK11LM");
    }
};

}  // namespace brelund
