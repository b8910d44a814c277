// Wheil Orion HT chiller controller: one template channel per io, the alarm io (port 0) and the state io
// (port 1). An io the controller does not have is rejected.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/devices/controllers/io_key.h"
#include "talvexor/map.h"

namespace brelund {

// The constructor settles which channels the io has, and the two overrides later choose between
// array and single-value handling from the same ioType and port. The constructor's port branches,
// isArrayIo and the table choice in processValue therefore have to change together when an array
// port is added.
class wheil_orion_ht : public Modbus {
  public:
    using Key = detail::IoKey;
    using KeyHasher = detail::IoKeyHasher;

    // Serves port 0, as m_states serves port 1; both are shared by all instances.
    static const CodeTable m_errors;
    static const CodeTable m_states;

    // Depends on the base constructor having set ioType and port. An unsupported io leaves by
    // exception, so no object exists without a matching channel set.
    wheil_orion_ht(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_state_array") {
            if (port == 0) {
                detail::fillAlarmChannels(*this, m_errors);
            } else if (port == 1) {
                detail::fillAlarmChannels(*this, m_states);
            } else {
                throw std::runtime_error(fmt::format("meter_state_array: неподдерживаемый port={}", port));
            }
        } else {
            // Built once, when the first single-value io is constructed, then reused. The key
            // needs both fields, since port 1 occurs under five different types. Ports start at 1
            // here, so port 0 of these types is rejected.
            static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
                {{"control_electricity", 1}, "unit_onoff_bms"},
                {{"control_electricity", 2}, "unit_onoff_local"},
                {{"control_state", 1}, "bms_control_enable"},
                {{"control_state", 2}, "perf_request_flag"},
                {{"control_state", 3}, "alarm_reset"},
                {{"control_state", 4}, "schedule_enable"},
                {{"control_state", 5}, "schedule_mode_second_sp"},
                {{"control_value", 1}, "perf_request_0_1000"},
                {{"control_value", 2}, "setpoint_cooling"},
                {{"control_value", 3}, "cond_fan_inv_speed_min_pct"},
                {{"control_value", 4}, "cond_fan_inv_speed_max_pct"},
                {{"meter_temperature", 1}, "pid_water_temp"},
                {{"meter_temperature", 2}, "water_temp_out"},
                {{"meter_temperature", 3}, "water_temp_in"},
                {{"meter_temperature", 4}, "current_setpoint"},
                {{"meter_temperature", 5}, "outdoor_air_temp"},
                {{"meter_value", 1}, "machine_state"},
                {{"meter_value", 2}, "dx_power_request_pct"},
                {{"meter_value", 3}, "requested_capacity_by_control_0_1000"},
                {{"meter_value", 4}, "running_consumer_pumps_qty"},
                {{"meter_value", 5}, "delivered_capacity_0_1000"},
                {{"meter_value", 6}, "freecooling_control_0_1000"},
                {{"meter_value", 7}, "pump1_ao_0_1000"},
                {{"meter_value", 8}, "pump2_ao_0_1000"},
                {{"meter_value", 9}, "pump3_ao_0_1000"},
                {{"meter_value", 10}, "freecooling_pct"},
            };
            auto row = channel_map.find(Key{ioType, port});
            if (row == channel_map.end()) {
                throw std::runtime_error(
                    fmt::format("Конфигурация \"type='{}', port={}\" не поддерживается", ioType, port));
            }
            // Replaces the whole channel set with one entry. For meter_temperature on port 2 that
            // is water_temp_out, mapped to the cell "value", and the same channel becomes the ping
            // channel.
            channels = {{row->second, "value"}};
            pingChannel = row->second;
        }
        // Comes last, once either branch has settled the channels.
        ShrinkDeviceTemplate();
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        if (isArrayIo()) {
            // isArrayIo lets only ports 0 and 1 through, so comparing with 0 is enough to pick the
            // table the constructor used.
            detail::processAlarmValue(*this, frame, channel, avg, max, min, port == 0 ? m_errors : m_states);
            return;
        }
        // The qualified name calls the base version directly; an unqualified call would come back
        // to this override and recurse without end.
        IoInfo::processValue(frame, channel, avg, max, min);
    }

    // An array io keeps the size n it is given, while a single-value io has size 1 whatever n is.
    // The cell name plays no part.
    int getTargetSize(const std::string&, int n) const override { return isArrayIo() ? n : 1; }

  private:
    // Ports 0 and 1; as an unsigned number a negative port is far beyond them.
    bool isArrayIo() const { return ioType == "meter_state_array" && static_cast<uint32_t>(port) <= 1; }
};

}  // namespace brelund
