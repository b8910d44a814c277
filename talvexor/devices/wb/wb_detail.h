// Helpers shared by the WB module classes: the device-type key for error texts.
#pragma once

#include <string>

#include "talvexor/map.h"

namespace brelund {
namespace wb_detail {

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
