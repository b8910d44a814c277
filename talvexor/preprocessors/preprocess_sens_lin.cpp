#include "preprocess_sens_lin.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

namespace brelund::preprocessors::sens_lin {

namespace {

constexpr int kMaxSlaveId = 247;
constexpr int kMaxIndex = 255;
// The matcher recurses per character, so no text longer than an address can be is ever matched.
constexpr std::size_t kMaxAddressLength = 64;

// Array elements in order and object values in key order, as the loader walks them, so that every io it
// builds is numbered. Any other value holds nothing to number: the loader reports such a shape itself.
template <typename F>
void walk(json& value, F&& visit) {
    if (value.is_object() || value.is_array()) {
        for (json& element : value) {
            visit(element);
        }
    }
}

bool holdsInteger(const json& value, int expected) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() == static_cast<uint64_t>(expected);
    }
    return value.is_number_integer() && value.get<int64_t>() == expected;
}

void numberIo(json& io, int slave, std::map<int, int>& lastIndex, bool& changed) {
    if (!io.is_object() || !io.contains("parameters") || !io["parameters"].is_object()) {
        io["parameters"] = json::object();
        changed = true;
    }
    if (slave > kMaxSlaveId) {
        throw std::runtime_error(
            fmt::format("sens_lin: slave_id out of range (slave_id={}, allowed=0..{})", slave, kMaxSlaveId));
    }
    auto [counter, first] = lastIndex.try_emplace(slave, 0);
    if (!first && counter->second >= kMaxIndex) {
        throw std::runtime_error(
            fmt::format("sens_lin: index limit exceeded (slave_id={}, current={}, max={})", slave,
                        counter->second, kMaxIndex));
    }
    const int index = ++counter->second;
    // Anything but the integer itself is rewritten, a numeric text included: the device class reads a number.
    json& parameters = io["parameters"];
    auto current = parameters.find("index");
    if (current == parameters.end() || !holdsInteger(*current, index)) {
        parameters["index"] = index;
        changed = true;
    }
}

}  // namespace

namespace utils {

NxAddress parseNxAddressStrict(const json& device) {
    auto address = device.is_object() ? device.find("address") : device.end();
    if (address == device.end() || !address->is_string()) {
        throw std::runtime_error("SENS_LIN: device.address must be a string in form 'N_X'");
    }
    const std::string& text = address->get_ref<const std::string&>();
    static const std::regex kRe(R"(\s*(\d{1,3})\D+(\d{1,3})\s*)", std::regex::ECMAScript);
    std::smatch match;
    if (text.size() > kMaxAddressLength || !std::regex_match(text, match, kRe)) {
        throw std::runtime_error(fmt::format("SENS_LIN: device.address is not in N_X form: '{}'", text));
    }
    return {std::stoi(match.str(1)), std::stoi(match.str(2))};
}

}  // namespace utils

void process(json& cfg, bool& changed) {
    if (!cfg.is_object()) {
        return;
    }
    auto ports = cfg.find("ports");
    if (ports == cfg.end()) {
        return;
    }
    std::map<int, int> lastIndex;  // slave id -> last index given, shared by all ports
    walk(*ports, [&](json& port) {
        if (!port.is_object()) {
            return;
        }
        auto devices = port.find("devices");
        if (devices == port.end()) {
            return;
        }
        walk(*devices, [&](json& device) {
            if (device.value("type", std::string()) != "SENS_LIN") {
                return;
            }
            const int slave = utils::parseNxAddressStrict(device).slave;
            auto ios = device.find("ios");
            if (ios == device.end()) {
                return;
            }
            walk(*ios, [&](json& io) { numberIo(io, slave, lastIndex, changed); });
        });
    });
}

}  // namespace brelund::preprocessors::sens_lin
