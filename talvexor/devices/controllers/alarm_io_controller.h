// Air-handling controllers that map each io to one template channel of their table, or gather their alarm
// channels into the alarm io ("meter_state_array", port 0) with the codes of Device::m_errors.
#pragma once

#include <string>
#include <string_view>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/map.h"

namespace brelund {

template <class Device>
class AlarmIoController : public Modbus {
  public:
    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        if (isAlarmIo()) {
            detail::processAlarmValue(*this, frame, channel, avg, max, min, Device::m_errors);
        } else {
            IoInfo::processValue(frame, channel, avg, max, min);
        }
    }

    int getTargetSize(const std::string&, int n) const override { return isAlarmIo() ? n : 1; }

  protected:
    AlarmIoController(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {}

    bool isAlarmIo() const { return ioType == "meter_state_array" && port == 0; }

    // The alarm io takes every alarm text; any other io its row of the table, or no channel when it has none.
    template <class ChannelTable>
    void chooseChannels(const ChannelTable& channel_map) {
        if (isAlarmIo()) {
            detail::fillAlarmChannels(*this, Device::m_errors);
            return;
        }
        auto row = channel_map.find(typename ChannelTable::key_type{ioType, port});
        if (row != channel_map.end()) {
            channels = {{row->second, "value"}};
        }
    }

    void finish(std::string_view deviceKey) {
        detail::setPingToFirstChannel(*this, deviceKey);
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
