// Zentek air-handling controller: one template channel per io, or the alarm io.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/devices/controllers/alarm_io_controller.h"
#include "talvexor/devices/controllers/io_key.h"
#include "talvexor/map.h"

namespace brelund {

// Supplies the controller's own data, the error table and the channel map, and leaves the work on
// them to the base, which receives this class as its template argument. There is no alarm branch
// and no override of value handling here, unlike in a controller that derives from Modbus
// directly.
class zentek : public AlarmIoController<zentek> {
  public:
    using Key = detail::IoKey;
    using KeyHasher = detail::IoKeyHasher;

    // Public and static, so code outside the class, the base template included, can read it
    // without an instance.
    static const CodeTable m_errors;

    zentek(const json& device, const json& io, const std::string& templateText)
        : AlarmIoController(device, io, templateText) {
        // Built on the first construction and shared by later ones. Type and port together form
        // the key, so the same port may recur under another type. The control types count from 0
        // and the meter types from 1. Fan speeds follow a pattern: supply fan n is control_value
        // port 4 + n and exhaust fan n is port 9 + n, so exhaust fan 3 is port 12.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 0}, "error_reset"},
            {{"control_value", 1}, "winter_summer_transition"},
            {{"control_value", 2}, "channel_temp_setting"},
            {{"control_value", 3}, "channel_temp_setting_2"},
            {{"control_value", 4}, "winter_summer_transition_temp_setting"},
            {{"control_value", 5}, "supply_fan_1_speed"},
            {{"control_value", 6}, "supply_fan_2_speed"},
            {{"control_value", 7}, "supply_fan_3_speed"},
            {{"control_value", 8}, "supply_fan_4_speed"},
            {{"control_value", 9}, "supply_fan_5_speed"},
            {{"control_value", 10}, "exhaust_fan_1_speed"},
            {{"control_value", 11}, "exhaust_fan_2_speed"},
            {{"control_value", 12}, "exhaust_fan_3_speed"},
            {{"control_value", 13}, "exhaust_fan_4_speed"},
            {{"control_value", 14}, "exhaust_fan_5_speed"},
            {{"control_electricity", 0}, "on_off_mode"},
            {{"meter_state", 1}, "supply_fan_1_running"},
            {{"meter_state", 2}, "supply_fan_2_status"},
            {{"meter_value", 1}, "supply_fan_performance"},
            {{"meter_value", 2}, "exhaust_fan_performance"},
            {{"meter_value", 3}, "water_heater_performance"},
            {{"meter_value", 4}, "electric_heater_performance"},
            {{"meter_value", 5}, "freon_cooler_performance"},
            {{"meter_value", 6}, "recuperator_performance"},
            {{"meter_value", 7}, "water_cooler_performance"},
            {{"meter_value", 8}, "recirculation_performance"},
            {{"meter_value", 9}, "humidifier_performance"},
            {{"meter_value", 10}, "recuperator_efficiency"},
            {{"meter_temperature", 1}, "supply_air_temp"},
            {{"meter_temperature", 2}, "supply_air_temp_2"},
            {{"meter_temperature", 3}, "outside_air_temp"},
            {{"meter_temperature", 4}, "return_water_temp"},
            {{"meter_temperature", 5}, "room_air_temp"},
            {{"meter_temperature", 6}, "exhaust_air_temp"},
            {{"meter_humidity", 1}, "humidity"},
            {{"meter_co2", 1}, "co_concentration"},
        };
        // Has to come before finish, and the map is passed in because it is local to this
        // constructor.
        chooseChannels(channel_map);
        finish("ZENTEK");
    }
};

}  // namespace brelund
