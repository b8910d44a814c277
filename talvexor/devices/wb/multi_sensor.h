// What the WB-MSW multi-sensors share: io types served by one channel whatever the port, the health io, and
// the scale and offset applied to every reading.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "talvexor/map.h"

namespace brelund {
namespace wb_detail {

class MultiSensor : public Modbus {
  public:
    double scale = 1.0;
    double offset = 0.0;

    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

  protected:
    using SingleChannels = std::unordered_map<std::string, std::string>;
    using HealthChannels = std::initializer_list<std::pair<const char*, const char*>>;

    MultiSensor(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {}

    // False for an io type that is neither in `single` nor the health io: the temperature io is each module's
    // own.
    bool chooseSharedChannels(const SingleChannels& single, HealthChannels health) {
        if (auto it = single.find(ioType); it != single.end()) {
            channels.emplace(it->second, "value");
        } else if (ioType == "meter_device_health") {
            channels = ChannelMap(health.begin(), health.end());
        } else {
            return false;
        }
        return true;
    }

    void finish(std::string_view deviceKey) {
        detail::setPingToFirstChannel(*this, deviceKey);
        ShrinkDeviceTemplate();
    }
};

}  // namespace wb_detail
}  // namespace brelund
