// Helpers shared by the energy-meter classes: io parameters, line positions and register-init items.
#pragma once

#include <string>
#include <string_view>

#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"

namespace brelund {
namespace meter_detail {

// The io's "parameters", an empty object when the io has none.
inline json ioParameters(const json& io) {
    return io.value("parameters", json::object());
}

// The "turns_count" of the io's parameters when it is a number other than 0; any other value sets no turns.
inline const json* turnsCount(const json& params) {
    if (!params.is_object()) {
        return nullptr;
    }
    auto it = params.find("turns_count");
    if (it == params.end() || !it->is_number() || it->get<double>() == 0.0) {
        return nullptr;
    }
    return &*it;
}

inline json turnsValue(const json& turns) {
    return json(detail::toInt(turns));
}

// The lines one io covers: a single line, numbered by the port across groups of three, or all three phases
// of the group that the port numbers.
struct Lines {
    int group;
    int firstPhase;
    int lastPhase;
};

// Integer form of group = ceil(port / 3) and phase = port % 3 (3 in place of 0), which cannot overflow.
inline Lines ioLines(int phaseCount, int port) {
    if (phaseCount == 3) {
        return {port, 1, 3};
    }
    const int rest = port % 3;
    const int phase = rest == 0 ? 3 : rest;
    return {port / 3 + (rest > 0 ? 1 : 0), phase, phase};
}

// The WB-MAP model by the number in its device-type key: 12 or 3 channels.
inline int mapChannelCount(const json& device) {
    const std::string type = device.at("type").get<std::string>();
    const int n = extractNumber(type);
    if (n != 12 && n != 3) {
        throw std::runtime_error(fmt::format("Unknown device type: \"{}\"", type));
    }
    return n;
}

// Channel names of the 12-channel model carry the group; those of the 3-channel model do not.
inline std::string mapPrefix(int channelCount, int group) {
    return channelCount == 12 ? fmt::format("Ch {} ", group) : std::string();
}

// The current-transformer turns of every line of the io, one item per line.
inline void appendMapTurns(json& items, const json& params, const Lines& lines) {
    const json* turns = turnsCount(params);
    if (turns == nullptr) {
        return;
    }
    for (int phase = lines.firstPhase; phase <= lines.lastPhase; ++phase) {
        items.push_back({{"title", fmt::format("Ch {} L{} Turns", lines.group, phase)},
                         {"value", turnsValue(*turns)},
                         {"address", fmt::format("0x{}46{}", lines.group, phase - 1)}});
    }
}

// The WB-MAP6S template for the device's firmware: the second-firmware text for "version" 2, else the one
// the factory entry passed. A device without "parameters" counts as version 1.
inline std::string map6sTemplate(const json& device, const std::string& templateText) {
    const json parameters = device.value("parameters", json::object());
    if (detail::intParameter(parameters, "version", 1) == 2) {
        return std::string(reinterpret_cast<const char*>(config_map6s_fw2_json), config_map6s_fw2_json_len);
    }
    return templateText;
}

// The WB-MAP6S register-init list: the turns of the io's line. Lines 1 to 3 and 4 to 6 form the groups 1
// and 2, their phases counted down from index 2; a port outside 1 to 6 names no line and writes no turns.
inline json map6sInitList(const json& io, const std::string& ioType, int port) {
    json items = json::array();
    if (ioType == "meter_device_health" || port < 1 || port > 6) {
        return items;
    }
    const int group = port <= 3 ? 1 : 2;
    const int phaseIndex = 2 - (port - 1) % 3;
    const json params = ioParameters(io);
    if (const json* turns = turnsCount(params)) {
        items.push_back({{"title", fmt::format("Ch {}", port)},
                         {"value", turnsValue(*turns)},
                         {"address", fmt::format("0x{}46{}", group, phaseIndex)}});
    }
    return items;
}

// The service channels of a meter's health io; the ping channel is the first of them.
inline void installHealth(IoInfo& object, std::string_view deviceKey) {
    object.channels.emplace("Serial", "Serial");
    object.channels.emplace("Uptime", "Uptime");
    object.channels.emplace("Supply voltage", "Voltage");
    detail::setPingToFirstChannel(object, deviceKey);
}

}  // namespace meter_detail
}  // namespace brelund
