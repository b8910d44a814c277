// The (io type, port) key of the controllers' channel tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace brelund {
namespace detail {

struct IoKey {
    std::string type;
    int port = 0;

    bool operator==(const IoKey& other) const { return type == other.type && port == other.port; }
};

struct IoKeyHasher {
    std::size_t operator()(const IoKey& key) const {
        // Sign-extended, then shifted as an unsigned value, so a negative port is no undefined shift.
        const uint64_t port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
        return std::hash<std::string>{}(key.type) ^ static_cast<std::size_t>(port << 1);
    }
};

}  // namespace detail
}  // namespace brelund
