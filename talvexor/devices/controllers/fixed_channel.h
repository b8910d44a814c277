// Controllers whose io is one fixed template channel chosen by io type and port.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "talvexor/map.h"

namespace brelund {
namespace detail {

struct FixedChannelRow {
    std::string_view type;
    std::optional<int> port;  // empty: every port
    std::string_view channel;
};

// The first row of the io's type and port becomes its one channel, fed to "value". An io without a row has no
// channel and is rejected under deviceKey, since there is nothing to ping.
template <std::size_t N>
void useFixedChannel(Serial& object, const FixedChannelRow (&rows)[N], std::string_view deviceKey) {
    object.channels.clear();
    for (const FixedChannelRow& row : rows) {
        if (object.ioType == row.type && (!row.port || *row.port == object.port)) {
            object.channels.emplace(std::string(row.channel), "value");
            break;
        }
    }
    setPingToFirstChannel(object, deviceKey);
    object.ShrinkDeviceTemplate();
}

}  // namespace detail
}  // namespace brelund
