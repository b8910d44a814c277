// Atlas air-handling controller: one template channel per io, or the alarm io.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/devices/controllers/alarm_io_controller.h"
#include "talvexor/devices/controllers/io_key.h"
#include "talvexor/map.h"

namespace brelund {

// Picks the channels of an Atlas io while it is constructed and leaves its readings to the base
// class. The constructor looks up the io type and port, or takes the alarm texts for the alarm io,
// and then fixes the ping channel. Later readings go through AlarmIoController::processValue,
// which consults m_errors for the alarm io.
class atlas : public AlarmIoController<atlas> {
  public:
    using Key = detail::IoKey;
    using KeyHasher = detail::IoKeyHasher;

    static const CodeTable m_errors;

    atlas(const json& device, const json& io, const std::string& templateText)
        : AlarmIoController(device, io, templateText) {
        // Built on the first construction and shared by later objects. A pair without a row, such
        // as meter_state port 0, gets no channel from it.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 0}, "reset_active_alarms"},
            {{"control_value", 1}, "set_temperature"},
            {{"control_value", 2}, "pump_mode"},
            {{"control_value", 3}, "fan_speed"},
            {{"control_electricity", 0}, "start_stop"},
            {{"meter_state", 1}, "system_state"},
            {{"meter_state", 2}, "current_task_number"},
            {{"meter_temperature", 1}, "current_supply_air_temp"},
            {{"meter_temperature", 2}, "current_outdoor_air_temp"},
            {{"meter_temperature", 3}, "current_return_water_temp"},
            {{"meter_temperature", 4}, "current_temp_before_rekuperator"},
            {{"meter_temperature", 5}, "current_temp_after_rekuperator"},
        };
        chooseChannels(channel_map);
        // Has to follow chooseChannels, because the ping channel is taken from the channels chosen
        // there.
        finish("ATLAS");
    }
};

}  // namespace brelund
