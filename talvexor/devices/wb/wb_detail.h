// Helpers shared by the WB module classes: integer io parameters read without undefined conversions, and
// the device-type key for error texts.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "talvexor/map.h"

namespace brelund {
namespace wb_detail {

// A JSON number as int: a fraction cut off toward zero, NaN 0, beyond the range of int its nearest end.
// Booleans read as 1 and 0; any other kind fails with the JSON library's type error.
inline int toInt(const json& value) {
    constexpr int64_t lowest = std::numeric_limits<int>::min();
    constexpr int64_t highest = std::numeric_limits<int>::max();
    switch (value.type()) {
        case json::value_t::number_integer: {
            const int64_t n = value.get<int64_t>();
            return static_cast<int>(n < lowest ? lowest : (n > highest ? highest : n));
        }
        case json::value_t::number_unsigned: {
            const uint64_t n = value.get<uint64_t>();
            return n > static_cast<uint64_t>(highest) ? static_cast<int>(highest) : static_cast<int>(n);
        }
        case json::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            if (std::isnan(d)) {
                return 0;
            }
            if (d <= static_cast<double>(lowest)) {
                return static_cast<int>(lowest);
            }
            if (d >= static_cast<double>(highest)) {
                return static_cast<int>(highest);
            }
            return static_cast<int>(d);
        }
        default:
            return value.get<int>();
    }
}

// params[key] as int, or fallback when absent; params that are not an object fail as the JSON library's
// value() does.
inline int intParameter(const json& params, const char* key, int fallback) {
    if (!params.is_object()) {
        return params.value(key, fallback);
    }
    auto it = params.find(key);
    return it == params.end() ? fallback : toInt(*it);
}

// The device's "type", which names the key in error texts: empty when absent, other kinds than a string as
// their JSON text, so that a report never fails on it.
inline std::string deviceKey(const json& device) {
    if (!device.is_object()) {
        return std::string();
    }
    auto type = device.find("type");
    if (type == device.end()) {
        return std::string();
    }
    return type->is_string() ? type->get<std::string>()
                             : type->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace wb_detail
}  // namespace brelund
