// SCH M168 RIO air-handling controller: one template channel per io, or the alarm io.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/devices/controllers/alarm_io_controller.h"
#include "talvexor/devices/controllers/io_key.h"
#include "talvexor/map.h"

namespace brelund {

// Settles the io's channel at construction, from the table or by the on/off rule, and leaves
// everything after that to the base class.
class sch_m168_rio : public AlarmIoController<sch_m168_rio> {
  public:
    using Key = detail::IoKey;
    using KeyHasher = detail::IoKeyHasher;

    // Only declared here; the single definition, with codes 50 to 59, lives in the .cpp file.
    static const CodeTable m_errors;

    sch_m168_rio(const json& device, const json& io, const std::string& templateText)
        : AlarmIoController(device, io, templateText) {
        // Built on the first construction and shared by every instance. Type and port together
        // pick a row, so port 3 is fan_P for meter_state but fan_V for meter_value, and a channel
        // renamed in the template may need changing in two rows.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 1}, "Tprit_Задание"},
            {{"control_value", 2}, "PID_heat"},
            {{"control_value", 3}, "PID_cold"},
            {{"control_value", 4}, "PID_recup"},
            {{"control_value", 5}, "mbs_Slave3_Hz"},
            {{"control_value", 6}, "mbs_Slave4_Hz"},
            {{"control_value", 7}, "Termostat_Reset"},
            {{"meter_state", 0}, "MAIN_OnOff"},
            {{"meter_state", 1}, "Pump"},
            {{"meter_state", 2}, "Rekup"},
            {{"meter_state", 3}, "fan_P"},
            {{"meter_state", 4}, "fan_V"},
            {{"meter_value", 1}, "fan_P"},
            {{"meter_value", 2}, "fan_P_damper"},
            {{"meter_value", 3}, "fan_V"},
            {{"meter_value", 4}, "fan_V_damper"},
            {{"meter_value", 5}, "PID_heat"},
            {{"meter_value", 6}, "PID_cold"},
            {{"meter_value", 7}, "PID_recup"},
            {{"meter_value", 8}, "mbs_Slave3_Hz"},
            {{"meter_value", 9}, "mbs_Slave4_Hz"},
            {{"meter_temperature", 1}, "Tnar"},
            {{"meter_temperature", 2}, "Tobr"},
            {{"meter_temperature", 3}, "Tprit"},
            {{"meter_temperature", 4}, "Tvit_1"},
            {{"meter_temperature", 5}, "Tvit_2"},
        };
        // The table has no control_electricity rows, so this case must be caught before the
        // lookup. The assignment also replaces whatever channels held before.
        if (ioType == "control_electricity") {
            // The unit has one on/off switch, whatever port the io names.
            channels = {{"MAIN_OnOff", "value"}};
        } else {
            chooseChannels(channel_map);
        }
        // Runs after either branch, when the choice of channels is settled.
        finish("SCH_M168_RIO");
    }
};

}  // namespace brelund
