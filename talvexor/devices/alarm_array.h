// Alarm ios: many alarm channels of one controller gathered into one io whose value arrays hold the codes of
// the active alarms instead of readings.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/map.h"

namespace brelund {

using CodeTable = std::unordered_map<std::string, int>;

namespace detail {

// Appends a non-zero code unless an element of equal value is already there (7, 7u and 7.0 are equal).
inline void pushUniqueCode(json& array, int code) {
    if (code == 0) {
        return;
    }
    if (array.is_array()) {
        const json wanted(code);
        for (const json& element : array) {
            if (element == wanted) {
                return;
            }
        }
    }
    array.push_back(json(code));
}

// The alarm io's channel map: every text of the code table -> "value"; the ping channel is its first channel.
inline void fillAlarmChannels(IoInfo& object, const CodeTable& table) {
    object.channels.clear();
    for (const auto& row : table) {
        object.channels.emplace(row.first, "value");
    }
    if (!object.channels.empty()) {
        object.pingChannel = object.channels.begin()->first;
    }
}

// One reading period of one alarm channel: any non-zero (or NaN) reading adds the channel's code to all
// three arrays of its cell.
inline void processAlarmValue(const IoInfo& object, json& frame, const std::string& channel, double avg,
                              double max, double min, const CodeTable& table) {
    const std::string cell = object.getServerCellName(channel);
    object.initFrame(frame, cell);
    json& entry = frame[cell];
    if (!entry.contains("avg")) {
        entry["max"] = json::array();
        entry["avg"] = json::array();
        entry["min"] = json::array();
    }
    if (max != 0 || min != 0 || avg != 0) {
        auto row = table.find(channel);
        if (row == table.end()) {
            throw std::runtime_error(fmt::format("Не найден топик \"{}\"", channel));
        }
        pushUniqueCode(entry["max"], row->second);
        pushUniqueCode(entry["avg"], row->second);
        pushUniqueCode(entry["min"], row->second);
    }
}

}  // namespace detail
}  // namespace brelund
