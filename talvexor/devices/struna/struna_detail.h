// What the STRUNA+ level-gauge classes share: the "N_M" device address (slave id and STRUNA channel number),
// the inline template cut from the 64-channel STRUNA+ template, and `GaugeBase`, the whole mechanism of a
// class over its own key and tables. Inline, so that every unit that builds these objects sees one
// definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/map.h"

namespace brelund {
namespace struna_detail {

// Longer texts are rejected before matching: the backtracking matcher must not see unbounded input.
constexpr std::size_t kMaxAddressLength = 64;

// The key of the classes' channel tables: (io type, port).
struct Key {
    std::string type;
    int port = 0;

    bool operator==(const Key& other) const { return type == other.type && port == other.port; }
};

struct KeyHasher {
    std::size_t operator()(const Key& key) const {
        const auto port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
        return std::hash<std::string>{}(key.type) ^ static_cast<std::size_t>(port << 1);
    }
};

// Device JSON in an error text; a text that is not valid UTF-8 must not turn the report into another error.
inline std::string dumpForMessage(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The device's "address" as (slave id N, STRUNA channel number M).
inline std::pair<int, int> parseNmAddressStrict(const json& device, const std::string& typeName) {
    try {
        if (!device.is_object()) {
            throw std::runtime_error("address must be a string in format N_M");
        }
        auto member = device.find("address");
        if (member == device.end() || !member->is_string()) {
            throw std::runtime_error("address must be a string in format N_M");
        }
        const std::string text = member->get<std::string>();
        const auto mismatch = [&text]() {
            return std::runtime_error(fmt::format("address='{}' does not match N_M", text));
        };
        if (text.size() > kMaxAddressLength) {
            throw mismatch();
        }
        static const std::regex kRe(R"(^\s*(\d{1,3})\D+(\d{1,2})\s*$)", std::regex::ECMAScript);
        std::smatch match;
        if (!std::regex_match(text, match, kRe)) {
            throw mismatch();
        }
        const int slaveId = std::stoi(match[1].str());
        const int channel = std::stoi(match[2].str());
        if (slaveId < 1 || slaveId > 247) {
            throw std::runtime_error(fmt::format("modbus slave id must be in range 1..247, got {}", slaveId));
        }
        if (channel < 1 || channel > 64) {
            throw std::runtime_error(fmt::format("STRUNA channel must be in range 1..64, got {}", channel));
        }
        return {slaveId, channel};
    } catch (const std::exception& e) {
        throw std::runtime_error(
            fmt::format("{}: failed to parse device.address as 'N_M'. err='{}'. device={}", typeName,
                        e.what(), dumpForMessage(device)));
    }
}

// The device as the Modbus base reads it: the plain slave id as its "address".
inline json makeModbusDevice(const json& device, const std::string& typeName) {
    const int slaveId = parseNmAddressStrict(device, typeName).first;
    json copy = device;
    copy["address"] = slaveId;
    return copy;
}

// The source template cut down to the channels of the channel map, each switched on, sorted by name. With an
// index this is one lookup per channel; the source's channel array is walked only when there is no index.
inline json buildInlineTemplateFromSelectedChannels(const std::string& typeName, const json& source,
                                                    const ChannelMap& channelMap, int slaveId,
                                                    const json_utils::JsonIndex* index) {
    if (channelMap.empty()) {
        throw std::runtime_error(
            fmt::format("{}: cannot build inline template for empty channel map", typeName));
    }
    const json* sourceDevice = nullptr;
    const json* sourceChannels = nullptr;
    if (source.is_object()) {
        auto device = source.find("device");
        if (device != source.end() && device->is_object()) {
            auto list = device->find("channels");
            if (list != device->end() && list->is_array()) {
                sourceDevice = &*device;
                sourceChannels = &*list;
            }
        }
    }
    if (sourceChannels == nullptr) {
        // The source may be megabytes of text; it is not written into the message.
        throw std::runtime_error(
            fmt::format("{}: source template does not contain device.channels", typeName));
    }

    json result;
    auto deviceType = source.find("device_type");
    if (deviceType != source.end()) {
        result["device_type"] = *deviceType;
    }
    json outDevice = json::object();
    for (auto it = sourceDevice->begin(); it != sourceDevice->end(); ++it) {
        if (it.key() != "channels" && it.key() != "groups") {
            outDevice[it.key()] = it.value();
        }
    }
    outDevice["id"] = fmt::format("struna_plus_inline_{}", slaveId);
    outDevice["name"] = "STRUNA+";

    json selected = json::array();
    std::unordered_set<std::string> found;
    const auto take = [&selected, &found](const json& channel, const std::string& name) {
        json copy = channel;
        copy["enabled"] = true;
        selected.push_back(std::move(copy));
        found.insert(name);
    };
    if (index != nullptr) {
        for (const auto& entry : channelMap) {
            if (const json* channel = index->find(entry.first)) {
                take(*channel, entry.first);
            }
        }
    } else {
        for (const json& channel : *sourceChannels) {
            if (!channel.is_object()) {
                continue;
            }
            auto name = channel.find("name");
            if (name != channel.end() && name->is_string() &&
                channelMap.count(name->get_ref<const std::string&>()) != 0) {
                take(channel, name->get_ref<const std::string&>());
            }
        }
    }
    json_utils::sortChannelsByName(selected);

    if (found.size() != channelMap.size()) {
        std::string missing;
        for (const auto& entry : channelMap) {
            if (found.count(entry.first) == 0) {
                missing += (missing.empty() ? "" : ", ") + entry.first;
            }
        }
        throw std::runtime_error(fmt::format(
            "{}: failed to find selected channels in source template. missing=[{}]", typeName, missing));
    }
    for (const json& channel : selected) {
        if (!channel.is_object() || !channel.contains("name") || !channel.contains("reg_type") ||
            !channel.contains("address") || !channel.contains("type")) {
            throw std::runtime_error(fmt::format("{}: incomplete inline channel description. channel={}",
                                                 typeName, dumpForMessage(channel)));
        }
    }
    outDevice["channels"] = std::move(selected);
    result["device"] = std::move(outDevice);
    return result;
}

// Adds a non-zero error code to one array of a value frame, unless a number of that value is already there.
inline void addUniqueErrorCode(json& array, int code) {
    detail::pushUniqueCode(array, code);
}

// ---------------------------------------------------------------------------------------------------------
// Steps every STRUNA+ class takes, with its own key in the messages
// ---------------------------------------------------------------------------------------------------------

inline std::string channelPrefix(int channel) {
    return fmt::format("CH{:02}", channel);
}

inline std::runtime_error unsupported(const std::string& typeName, const IoInfo& object) {
    return std::runtime_error(
        fmt::format("{}: unsupported type='{}', port={}", typeName, object.ioType, object.port));
}

// A value io: its one channel.
inline void selectValueChannel(IoInfo& object, const std::string& prefix, const std::string& suffix) {
    object.channels.clear();
    object.channels.emplace(fmt::format("{} {}", prefix, suffix), "value");
}

// An error io: one channel per row of the error table, each with its code.
inline void selectErrorChannels(IoInfo& object, CodeTable& errorCodes, const std::string& errorBase,
                                const CodeTable& errorTable) {
    object.channels.clear();
    errorCodes.clear();
    for (const auto& row : errorTable) {
        std::string channel = fmt::format("{} {}", errorBase, row.first);
        object.channels.emplace(channel, "value");
        errorCodes.emplace(std::move(channel), row.second);
    }
}

// Ping channel, inline template and the names after the slave id, once the channels are chosen.
inline void finishObject(Serial& object, const std::string& typeName, int slaveId) {
    if (object.channels.empty()) {
        throw std::runtime_error(fmt::format("{}: channel map is empty", typeName));
    }
    object.pingChannel = object.channels.begin()->first;
    object.finalizeDeviceTemplate(
        buildInlineTemplateFromSelectedChannels(typeName, object.getCachedTemplateRoot(), object.channels,
                                                slaveId, object.getDeviceChannelsIndexByName()));
    const std::string name = fmt::format("struna_plus_inline_{}", slaveId);
    object.mqttDevice = name;
    object.name = name;
    object.deviceType = "STRUNA+";
    object.hasInlineTemplate = true;
}

inline bool isErrorIo(const IoInfo& object) {
    return object.ioType == "meter_state_array";
}

// Measured values pass unchanged; an error io collects the codes of its active error channels.
inline void processValue(const IoInfo& object, const CodeTable& errorCodes, json& frame,
                         const std::string& channel, double avg, double max, double min) {
    if (!isErrorIo(object)) {
        object.IoInfo::processValue(frame, channel, avg, max, min);
        return;
    }
    detail::processAlarmValue(object, frame, channel, avg, max, min, errorCodes);
}

inline int getTargetSize(const IoInfo& object, int n) {
    return isErrorIo(object) ? n : 1;
}

// Where the channels of an error io come from: the base name after the channel prefix and the error table;
// no table for a port that carries no errors.
struct ErrorSource {
    std::string_view baseName;
    const CodeTable* errors = nullptr;
};

// Every STRUNA+ class derives from GaugeBase<itself> and states only what is its own: its device-type key,
// its value table `m_channel_map` and its error tables. The error io takes its base name by port from
// `m_error_base_map` over the one table `m_errors`; a class with another layout declares its own
// `errorSource(port)`, which hides the one here.
template <class Gauge>
class GaugeBase : public Modbus {
  public:
    CodeTable errorCodes;  // error channel -> code, for the error io
    int channelNumber = 0;

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        struna_detail::processValue(*this, errorCodes, frame, channel, avg, max, min);
    }

    int getTargetSize(const std::string&, int n) const override {
        return struna_detail::getTargetSize(*this, n);
    }

  protected:
    GaugeBase(const char* key, const json& device, const json& io, const std::string& templateText)
        : Modbus(makeModbusDevice(device, key), io, templateText) {
        const auto [slaveId, channel] = parseNmAddressStrict(device, key);
        channelNumber = channel;
        const std::string prefix = channelPrefix(channel);
        if (!isErrorIo(*this)) {
            auto row = Gauge::m_channel_map.find(typename Gauge::Key{ioType, port});
            if (row == Gauge::m_channel_map.end()) {
                throw unsupported(key, *this);
            }
            selectValueChannel(*this, prefix, row->second);
        } else {
            const ErrorSource source = Gauge::errorSource(port);
            if (source.errors == nullptr) {
                throw unsupported(key, *this);
            }
            selectErrorChannels(*this, errorCodes, fmt::format("{} {}", prefix, source.baseName),
                                *source.errors);
        }
        finishObject(*this, key, slaveId);
    }

    static ErrorSource errorSource(int port) {
        auto row = Gauge::m_error_base_map.find(port);
        return row == Gauge::m_error_base_map.end() ? ErrorSource{}
                                                    : ErrorSource{row->second, &Gauge::m_errors};
    }
};

}  // namespace struna_detail
}  // namespace brelund
