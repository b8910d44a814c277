// SmartHVAC M172 air-handling unit controller: one template channel per io, readings scaled linearly.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "talvexor/map.h"

namespace brelund {

// Binds one io to one template channel and converts its readings. The constructor looks up the
// channel by io type and port and takes the linear conversion from the io's parameters;
// processValue then folds state readings to 0 or 1, passes each figure through postprocessingValue
// and appends it to the frame.
class sch_m172 : public Modbus {
  public:
    // Both fields must match for a row to be found: port 1 alone names a different channel under
    // control_value, meter_state and meter_temperature.
    struct Key {
        std::string type;
        int port;

        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    struct KeyHasher {
        // Equal keys give equal hashes because the same two fields feed both this and operator==.
        // Different keys may share a hash; that costs an extra comparison, not a wrong row.
        std::size_t operator()(const Key& key) const {
            // Widening through int64_t keeps the sign, and the move to unsigned makes the shift
            // below well defined for negative ports too: port 3 contributes 6, port -1 contributes
            // all ones but the lowest bit.
            const uint64_t port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
            return std::hash<std::string>()(key.type) ^ static_cast<std::size_t>(port << 1);
        }
    };

    double offset = 0.0;
    double scale = 1.0;

    // The body reads ioType and port, so it relies on the base constructor having set them first.
    sch_m172(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Built once and shared by every instance. Ports 1 to 11 of meter_state and meter_value
        // name the same channels, yet the results differ: meter_state 4 reports the cooler output
        // as on or off, meter_value 4 as a number. From port 12 on the two lists part ways. Keys
        // must stay unique, since the map keeps only one row per key.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 1}, "supply_air_temperature_setpoint"},
            {{"control_value", 2}, "supply_fan_1_speed_setpoint"},
            {{"control_value", 3}, "extract_fan_1_speed_setpoint"},
            {{"control_value", 4}, "humidity_setpoint"},
            {{"control_value", 5}, "control_mode"},
            {{"control_value", 6}, "weekly_timer_enabled"},
            {{"control_value", 7}, "season_change_temperature"},
            {{"control_value", 8}, "ahu_autostart_enabled"},
            {{"control_value", 9}, "supply_fan_1_2_speed_setpoint"},
            {{"control_value", 10}, "extract_fan_1_2_speed_setpoint"},
            {{"control_value", 11}, "season_change_mode"},
            {{"control_value", 12}, "supply_fan_rotation_mode"},
            {{"control_value", 13}, "supply_fan_rotation_priority"},
            {{"control_value", 14}, "extract_fan_rotation_mode"},
            {{"control_value", 15}, "extract_fan_rotation_priority"},

            {{"control_electricity", 1}, "ahu_start"},
            {{"control_electricity", 2}, "ahu_stop"},
            {{"control_electricity", 3}, "manual_season_setpoint"},
            {{"control_electricity", 4}, "exhaust_system_2_start"},
            {{"control_electricity", 5}, "exhaust_system_2_stop"},

            {{"meter_state", 0}, "ahu_state"},
            {{"meter_state", 1}, "supply_damper_state"},
            {{"meter_state", 2}, "extract_damper_state"},
            {{"meter_state", 3}, "water_heater_current_output"},
            {{"meter_state", 4}, "cooler_current_output"},
            {{"meter_state", 5}, "recuperator_current_output"},
            {{"meter_state", 6}, "electric_heater_current_output"},
            {{"meter_state", 7}, "recirculation_damper_position"},
            {{"meter_state", 8}, "humidifier_current_output"},
            {{"meter_state", 9}, "dehumidification_current_output"},
            {{"meter_state", 10}, "water_reheater_current_output"},
            {{"meter_state", 11}, "electric_reheater_current_output"},
            {{"meter_state", 12}, "water_heating_circuit_pump_1_state"},
            {{"meter_state", 13}, "supply_fan_1_state"},
            {{"meter_state", 14}, "extract_fan_1_state"},
            {{"meter_state", 15}, "humidifier_pump_state"},
            {{"meter_state", 16}, "supply_fan_1_2_state"},
            {{"meter_state", 17}, "extract_fan_1_2_state"},
            {{"meter_state", 18}, "weekly_timer_enabled"},
            {{"meter_state", 19}, "current_season"},
            {{"meter_state", 20}, "recuperator_bypass_state"},
            {{"meter_state", 21}, "water_heating_circuit_pump_1_2_state"},
            {{"meter_state", 22}, "water_reheater_pump_1_state"},
            {{"meter_state", 23}, "water_reheater_pump_1_2_state"},
            {{"meter_state", 24}, "cooler_stage_1_state"},
            {{"meter_state", 25}, "cooler_stage_2_state"},
            {{"meter_state", 26}, "cooler_stage_3_state"},
            {{"meter_state", 27}, "cooler_stage_4_state"},
            {{"meter_state", 28}, "supply_fan_1_damper_state"},
            {{"meter_state", 29}, "supply_fan_1_2_damper_state"},
            {{"meter_state", 30}, "extract_fan_1_damper_state"},
            {{"meter_state", 31}, "extract_fan_1_2_damper_state"},
            {{"meter_state", 32}, "exhaust_system_2_state"},
            {{"meter_state", 33}, "glycol_recuperator_pump_1_state"},
            {{"meter_state", 34}, "glycol_recuperator_pump_1_2_state"},

            {{"meter_value", 1}, "supply_damper_state"},
            {{"meter_value", 2}, "extract_damper_state"},
            {{"meter_value", 3}, "water_heater_current_output"},
            {{"meter_value", 4}, "cooler_current_output"},
            {{"meter_value", 5}, "recuperator_current_output"},
            {{"meter_value", 6}, "electric_heater_current_output"},
            {{"meter_value", 7}, "recirculation_damper_position"},
            {{"meter_value", 8}, "humidifier_current_output"},
            {{"meter_value", 9}, "dehumidification_current_output"},
            {{"meter_value", 10}, "water_reheater_current_output"},
            {{"meter_value", 11}, "electric_reheater_current_output"},
            {{"meter_value", 12}, "supply_fan_1_current_frequency"},
            {{"meter_value", 13}, "extract_fan_1_current_frequency"},
            {{"meter_value", 14}, "supply_fan_1_current_speed_setpoint"},
            {{"meter_value", 15}, "extract_fan_1_current_speed_setpoint"},
            {{"meter_value", 16}, "electric_heater_active_stages"},
            {{"meter_value", 17}, "supply_duct_pressure"},
            {{"meter_value", 18}, "extract_duct_pressure"},
            {{"meter_value", 19}, "supply_fan_1_2_current_speed_setpoint"},
            {{"meter_value", 20}, "extract_fan_1_2_current_speed_setpoint"},
            {{"meter_value", 21}, "supply_fan_1_2_current_frequency"},
            {{"meter_value", 22}, "extract_fan_1_2_current_frequency"},
            {{"meter_value", 23}, "recuperator_current_mode"},
            {{"meter_value", 24}, "control_mode"},
            {{"meter_value", 25}, "temperature_cascade_current_setpoint"},
            {{"meter_value", 26}, "humidity_cascade_current_setpoint"},

            {{"meter_temperature", 1}, "outdoor_air_temperature"},
            {{"meter_temperature", 2}, "water_heater_return_temperature"},
            {{"meter_temperature", 3}, "supply_air_temperature_1"},
            {{"meter_temperature", 4}, "room_or_extract_air_temperature"},
            {{"meter_temperature", 5}, "extract_air_temperature_after_recuperator"},
            {{"meter_temperature", 6}, "supply_air_temperature_2"},
            {{"meter_temperature", 7}, "water_preheater_return_temperature"},
            {{"meter_temperature", 8}, "supply_air_temperature_after_recuperator"},
            {{"meter_temperature", 9}, "extract_air_temperature_before_recuperator"},
            {{"meter_temperature", 10}, "glycol_recuperator_return_temperature"},
            {{"meter_temperature", 11}, "water_reheater_return_temperature"},

            {{"meter_humidity", 1}, "room_or_extract_air_humidity"},
            {{"meter_humidity", 2}, "duct_humidity"},
        };

        // An io without parameters gets an empty object, so each lookup below falls to its default
        // and readings pass through unscaled. A parameters entry that is present but is not an
        // object makes the next lookup throw.
        const json parameters = io.value("parameters", json::object());
        offset = parameters.value("offset", 0.0);
        // An absent scale and an explicit 1 look the same from here on. Scale 0.1 with
        // transformation 10 gives 0.1; scale 1 with transformation 10 gives 10. The two are
        // alternatives and are never multiplied together.
        const double scaleParameter = parameters.value("scale", 1.0);
        const double transformation = parameters.value("transformation", 1.0);
        // A "scale" left at 1 lets "transformation" act as the multiplier.
        scale = scaleParameter != 1.0 ? scaleParameter : transformation;

        auto row = channel_map.find(Key{ioType, port});
        if (row == channel_map.end()) {
            // Throwing here means that no object exists for a pair the table lacks; the message
            // carries both halves of the key.
            throw std::runtime_error("SMARTHVAC_M172: unsupported type='" + ioType +
                                     "', port=" + std::to_string(port));
        }
        channels.emplace(row->second, "value");
        pingChannel = row->second;
        ShrinkDeviceTemplate();
    }

    // With scale 0.1 and offset -5 a raw 250 becomes 25 and then 20. The two names are ignored, so
    // every channel and cell is converted alike, and NaN stays NaN.
    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        // A state io reports on or off: anything above zero is on, NaN is off.
        const bool state = ioType == "meter_state";
        // Folding happens before scaling, so a state io with scale 2 and offset 1 yields 3 for on
        // and 1 for off. A period that was on for a quarter of the time, with max 1, avg 0.25 and
        // min 0, becomes on, on, off.
        const auto reading = [state](double x) { return state ? (x > 0.0 ? 1.0 : 0.0) : x; };
        json& entry = frame[cell];
        // Each call adds one element to each array, so that equal indexes in max, avg and min
        // belong to the same call.
        entry["max"].push_back(json(postprocessingValue(cell, channel, reading(max))));
        entry["avg"].push_back(json(postprocessingValue(cell, channel, reading(avg))));
        entry["min"].push_back(json(postprocessingValue(cell, channel, reading(min))));
    }
};

}  // namespace brelund
