// Shuft air-handling unit controller: one template channel per (io type, port), or the alarm io, which folds
// every alarm channel into the highest and the lowest active alarm code of a reading period.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/map.h"

namespace brelund {

// Works in two modes fixed at construction. An ordinary io gets one channel from the table and
// hands its readings to the base class; an alarm io is set up from m_errors, and processValue
// merges its readings into element 0 of the cell's three arrays, with 0 meaning no alarm. readCode
// turns what is already stored there into an int before it is compared.
class shuft : public Modbus {
  public:
    // Alarm channel -> alarm code.
    static const std::unordered_map<std::string, int> m_errors;

    struct Key {
        std::string type;
        int port;
        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    struct KeyHasher {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string>{}(key.type) ^
                   static_cast<std::size_t>(static_cast<uint64_t>(static_cast<int64_t>(key.port)) << 1);
        }
    };

    shuft(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Must be tested before the table, which has no meter_state rows for ports 0 and 1 and
        // would send them to the throw.
        if (isAlarmIo()) {
            detail::fillAlarmChannels(*this, m_errors);
        } else {
            // A port without a row, such as meter_value 9, is rejected below. The text with a bar
            // in control_value 2 is one channel name, not two.
            static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
                {{"control_value", 1}, "Supply fan speed setpoint"},
                {{"control_value", 2},
                 "Temperature regulator setpoint | Temperature regulator setpoint in winter mode"},
                {{"control_value", 3}, "Temperature controller setpoint in summer mode"},
                {{"control_value", 4}, "Extract fan setpoint speed"},
                {{"control_value", 5}, "Reset alarms"},
                {{"control_electricity", 1}, "Operating mode"},
                {{"control_electricity", 2}, "Manual switching season"},
                {{"meter_temperature", 0}, "Supply air temperature"},
                {{"meter_value", 0}, "Fan speed control"},
                {{"meter_value", 1}, "Supply fan speed control"},
                {{"meter_value", 2}, "Exhaust fan speed control"},
                {{"meter_value", 3}, "Fresh air damper control"},
                {{"meter_value", 4}, "Rotary heat exchanger actuator control"},
                {{"meter_value", 5}, "Damper control on the bypass of the recuperator"},
                {{"meter_value", 6}, "Damper control of the recuperator valve"},
                {{"meter_value", 7}, "Humidification control"},
                {{"meter_value", 8}, "Control of auxiliary heater output"},
                {{"meter_value", 10}, "Current state of the installation 0-Off, 1-On"},
                {{"meter_value", 11}, "Current mode 0-Winter, 1-Summer"},
                {{"meter_state", 100}, "Cr_Dmp.Sv Air damper"},
                {{"meter_state", 101}, "Recuperator Damper"},
                {{"meter_state", 102}, "Heated air damper"},
                {{"meter_state", 200}, "Electric heater power supply"},
                {{"meter_state", 201}, "Electric heater stage 1"},
                {{"meter_state", 202}, "El. heater stage 2"},
                {{"meter_state", 203}, "El. heater stage 3"},
                {{"meter_state", 204}, "Electrical heater stage 4"},
                {{"meter_state", 205}, "Step 5 of el. heater"},
                {{"meter_state", 206}, "Step 6 of el. heater"},
                {{"meter_state", 207}, "Step 7 of el. heater"},
                {{"meter_state", 208}, "Step 8 of el. heater"},
                {{"meter_state", 220}, "Power supply for el. heater 2"},
                {{"meter_state", 221}, "Stage 1 of el. heater 2"},
                {{"meter_state", 222}, "Step 2 of el. heater 2"},
                {{"meter_state", 223}, "Step 3 of el. heater 2"},
                {{"meter_state", 224}, "Step 4 of el. heater 2"},
                {{"meter_state", 225}, "Step 5 of el. heater 2"},
                {{"meter_state", 226}, "Step 6 heater 2"},
                {{"meter_state", 227}, "Step 7 heater 2"},
                {{"meter_state", 228}, "Step 8 of el. heater 2"},
                {{"meter_state", 240}, "Auxiliary heater power supply"},
                {{"meter_state", 241}, "Auxiliary electric heater stage 1"},
                {{"meter_state", 242}, "Stage 2 auxiliary electric heater"},
                {{"meter_state", 243}, "Stage 3 auxiliary heater"},
                {{"meter_state", 244}, "Stage 4 auxiliary heater"},
                {{"meter_state", 245}, "Stage 5 auxiliary heater"},
                {{"meter_state", 246}, "Stage 6 auxiliary heater"},
            };
            std::string channel;
            auto row = channel_map.find(Key{ioType, port});
            if (row != channel_map.end()) {
                channel = row->second;
            } else if (ioType == "meter_temperature") {
                // The only meter_temperature row is port 0 and it names this same channel, so
                // every port of that type ends with the same result.
                static const std::string kFallback = "Supply air temperature";
                channel = kFallback;
            } else {
                // The replace handler swaps invalid UTF-8 for a substitute character, so dumping a
                // damaged io does not throw an encoding error in place of this one.
                throw std::runtime_error(
                    fmt::format("Конфигурация \"{}\" не поддерживается",
                                io.dump(-1, ' ', false, json::error_handler_t::replace)));
            }
            channels.emplace(channel, "value");
            pingChannel = channel;
        }
        ShrinkDeviceTemplate();
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        // The end iterator stands for two cases at once: an io that is not a state io, and a state
        // channel without an alarm code, such as a damper. Both go to the base handling.
        auto row = ioType == "meter_state" ? m_errors.find(channel) : m_errors.end();
        if (row == m_errors.end()) {
            IoInfo::processValue(frame, channel, avg, max, min);
            return;
        }
        json& entry = frame[cell];
        // When the cell has no avg yet, all three arrays are seeded with 0, so the merging below
        // has an element 0 to compare with and a quiet period reports 0.
        if (!entry.contains("avg")) {
            entry["max"].push_back(0);
            entry["avg"].push_back(0);
            entry["min"].push_back(0);
        }
        // NaN compares unequal to 0, so a NaN reading counts as active.
        const int code = max != 0 || avg != 0 || min != 0 ? row->second : 0;
        // Each figure is merged only when it is itself nonzero. For E05, code 105, with max 1, avg
        // 0.2 and min 0, the max and avg elements rise to at least 105 while min is left alone.
        if (max != 0) {
            json& highest = entry["max"][0];
            highest = std::max(readCode(highest), code);
        }
        if (avg != 0) {
            json& highest = entry["avg"][0];
            highest = std::max(readCode(highest), code);
        }
        if (min != 0) {
            // The lowest code wins here, but 0 means none and has to be replaced first, or it
            // would win every comparison. E05 then E01 gives 105, then 101; a later E114 leaves
            // 101.
            json& lowest = entry["min"][0];
            const int current = readCode(lowest);
            lowest = current == 0 ? code : std::min(current, code);
        }
    }

  private:
    // The cast turns a negative port into a huge number, so one comparison accepts just 0 and 1.
    bool isAlarmIo() const { return ioType == "meter_state" && static_cast<uint32_t>(port) <= 1; }

    // An alarm array element as an int; a number out of int range is clamped rather than wrapped.
    static int readCode(const json& value) {
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isnan(d)) {
                return 0;
            }
            // Converting a double outside the int range is undefined, so the clamp comes before
            // the cast: 3e9 becomes 2147483647, and so does infinity.
            return static_cast<int>(std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()),
                                               double(std::numeric_limits<int>::max())));
        }
        // Has to precede the integer test, which also holds for unsigned values. Read as int64_t,
        // the largest uint64_t would turn into -1 and stay -1 instead of clamping to the int
        // maximum.
        if (value.is_number_unsigned()) {
            return static_cast<int>(
                std::min<uint64_t>(value.get<uint64_t>(), std::numeric_limits<int>::max()));
        }
        if (value.is_number_integer()) {
            return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max()));
        }
        return value.get<int>();  // the JSON library's type error for anything but a number
    }
};

}  // namespace brelund
