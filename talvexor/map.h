// talvexor core: the device object model, the template cache, the JSON helpers, the factory registry and
// the io-description loader. This is the header a host includes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace brelund {

// The host's guard object; the library only passes a reference to it along.
class TemplateCacheCleanupGuard;

// ---------------------------------------------------------------------------------------------------------
// JSON helpers
// ---------------------------------------------------------------------------------------------------------
namespace json_utils {

// The channel keys that decide whether two template channels of one name are the same channel.
inline const std::vector<const char*>& significantChannelCompareKeys() {
    static const std::vector<const char*> keys{"name",
                                               "address",
                                               "reg_type",
                                               "type",
                                               "format",
                                               "word_order",
                                               "byte_order",
                                               "scale",
                                               "offset",
                                               "round_to",
                                               "precision",
                                               "units",
                                               "enum",
                                               "error_value",
                                               "min",
                                               "max",
                                               "string_data_size",
                                               "write_address",
                                               "on_value",
                                               "off_value",
                                               "default",
                                               "unsupported_value",
                                               "shift",
                                               "consists_of",
                                               "response_header",
                                               "read_rate_limit_ms"};
    return keys;
}

inline json significantChannelView(const json& channel) {
    json view = json::object();
    if (!channel.is_object()) {
        return view;
    }
    for (const char* key : significantChannelCompareKeys()) {
        auto it = channel.find(key);
        if (it != channel.end()) {
            view[key] = *it;
        }
    }
    return view;
}

// The same as significantChannelView(a) == significantChannelView(b), without building either view.
inline bool sameSignificantContent(const json& a, const json& b) {
    for (const char* key : significantChannelCompareKeys()) {
        const json* x = nullptr;
        const json* y = nullptr;
        if (a.is_object()) {
            auto it = a.find(key);
            x = it != a.end() ? &*it : nullptr;
        }
        if (b.is_object()) {
            auto it = b.find(key);
            y = it != b.end() ? &*it : nullptr;
        }
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) {
            return false;
        }
    }
    return true;
}

// JSON written into error texts; a text in the value that is not valid UTF-8 must not replace the error.
inline std::string messageDump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

inline std::string duplicateChannelMessage(const std::string& name, const json& first,
                                           const json& conflicting) {
    json keys = json::array();
    for (const char* key : significantChannelCompareKeys()) {
        keys.push_back(key);
    }
    return "Duplicate channel name '" + name +
           "' with different significant content. Compared keys: " + keys.dump() +
           ". First significant view: " + messageDump(significantChannelView(first)) +
           ". Conflicting significant view: " + messageDump(significantChannelView(conflicting)) +
           ". First item: " + messageDump(first) + ". Conflicting item: " + messageDump(conflicting);
}

// Index of a JSON array by the string value of one member of its elements. The array is not owned.
struct JsonIndex {
    const json* array = nullptr;
    std::string keyField;
    std::unordered_map<std::string, std::vector<const json*>> index;

    void build() {
        if (array == nullptr) {
            throw std::invalid_argument("JsonIndex: array pointer is null");
        }
        if (!array->is_array()) {
            throw std::invalid_argument("JsonIndex: input json must be an array");
        }
        index.reserve(array->size());
        for (const json& element : *array) {
            if (!element.is_object()) {
                continue;
            }
            auto it = element.find(keyField);
            if (it != element.end() && it->is_string()) {
                index[it->get_ref<const std::string&>()].push_back(&element);
            }
        }
    }

    // The element indexed under key, or null. Repeats must agree: on their significant channel view when the
    // index is by "name", on their whole content otherwise.
    const json* find(const std::string& key) const {
        auto it = index.find(key);
        if (it == index.end() || it->second.empty()) {
            return nullptr;
        }
        const std::vector<const json*>& items = it->second;
        const json& first = *items.front();
        if (items.size() == 1) {
            return &first;
        }
        const bool byName = keyField == "name";
        for (std::size_t i = 1; i < items.size(); ++i) {
            const json& other = *items[i];
            if (byName) {
                if (!sameSignificantContent(first, other)) {
                    throw std::runtime_error(duplicateChannelMessage(key, first, other));
                }
            } else if (first != other) {
                throw std::runtime_error("JsonIndex: duplicate key '" + key + "' by index field '" +
                                         keyField + "' with different content. First item: " +
                                         messageDump(first) + ". Conflicting item: " + messageDump(other));
            }
        }
        return &first;
    }
};

// Validates a channel list, drops exact repeats (by significant view) and orders it by name, bytewise.
// A list that is not an array is left alone; a throw leaves the list untouched.
inline void sortChannelsByName(json& channels) {
    if (!channels.is_array()) {
        return;
    }
    struct SortItem {
        const std::string* name;
        std::size_t position;
    };
    std::vector<SortItem> items;
    items.reserve(channels.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(channels.size() * 2);
    bool dropped = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const json& element = channels[i];
        const json* name = nullptr;
        if (element.is_object()) {
            auto it = element.find("name");
            if (it != element.end() && it->is_string()) {
                name = &*it;
            }
        }
        if (name == nullptr) {
            throw std::runtime_error("channel item must contain string field 'name'. Item: " +
                                     messageDump(element));
        }
        const std::string& text = name->get_ref<const std::string&>();
        auto [pos, inserted] = seen.emplace(text, i);
        if (inserted) {
            items.push_back({&text, i});
            continue;
        }
        const json& first = channels[pos->second];
        if (!sameSignificantContent(first, element)) {
            throw std::runtime_error(duplicateChannelMessage(text, first, element));
        }
        dropped = true;
    }
    if (items.size() < 2 && !dropped) {
        return;
    }
    std::sort(items.begin(), items.end(),
              [](const SortItem& a, const SortItem& b) { return a.name->compare(*b.name) < 0; });
    json sorted = json::array();
    json::array_t& out = sorted.get_ref<json::array_t&>();
    out.reserve(items.size());
    // Nothing below can throw once the space is reserved, so the elements are moved, not copied.
    json::array_t& in = channels.get_ref<json::array_t&>();
    for (const SortItem& item : items) {
        out.push_back(std::move(in[item.position]));
    }
    channels = std::move(sorted);
}

}  // namespace json_utils

// ---------------------------------------------------------------------------------------------------------
// Device object model
// ---------------------------------------------------------------------------------------------------------

// Who the io's device is.
struct DeviceInfo {
    int32_t sourceKind = 0;  // 0 not set, 1 serial bus, 2 ZigBee, 3 remote source, 4 GPIO extension module
    std::string name;        // instance name
    std::string ioType;
    int32_t port = 0;
    std::string mqttDevice;  // device segment of the io's topics
    std::string address;     // bus address as text
    std::string spare;
};

using ChannelMap = std::unordered_map<std::string, std::string>;

// Base of every device object: one per io.
class IoInfo : public DeviceInfo {
  public:
    ChannelMap channels;      // device channel -> server cell
    std::string pingChannel;  // the channel whose error meta topic is the ping topic
    std::string deviceType;
    json initList;  // register-init items; null until a device class writes it
    std::string ioId;
    bool hasInlineTemplate = false;

    explicit IoInfo(const json& io);

    virtual double postprocessingValue(const std::string& cell, const std::string& channel,
                                       double value) const;
    virtual void processValue(json& frame, const std::string& channel, double avg, double max,
                              double min) const;
    virtual int getTargetSize(const std::string& cell, int count) const;
    virtual ~IoInfo();

    std::string getServerCellName(const std::string& channel) const;
    void initFrame(json& frame, const std::string& cell) const;
    std::string getPingTopic() const;
    ChannelMap getCells() const;
    std::vector<std::string> getSortedCells() const;
};

// ZigBee devices: names from the device's "address", device type from the class's model key.
class ZigBeeIoInfo : public IoInfo {
  public:
    ZigBeeIoInfo(const json& device, const json& io, const std::string& modelKey);
};

// Values from remote sources: names from the device's "id".
class RemoteSource : public IoInfo {
  public:
    RemoteSource(const json& device, const json& io);
};

// Inputs of the GPIO extension module.
class WbGpio : public IoInfo {
  public:
    WbGpio(const json& device, const json& io);
};

// A value of a remote source: the io's own id is its only channel.
class neighbours_default : public RemoteSource {
  public:
    neighbours_default(const json& device, const json& io);
};

namespace detail {

// The first channel that iteration over the channel map yields, as the ping channel. A map without channels
// means the io asks for something the class does not serve.
void setPingToFirstChannel(IoInfo& object, std::string_view deviceKey);

// A reading as an unsigned 32-bit word: truncated toward zero, NaN and negatives 0, beyond range the largest.
inline uint32_t toUint32(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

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

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Serial base and the device-template cache
// ---------------------------------------------------------------------------------------------------------

// A parsed template with an index of its device channels by "name"; never changed once built.
struct TemplateCacheEntry {
    json root;
    std::unique_ptr<json_utils::JsonIndex> channelsByName;

    void buildIndexes();
};

namespace detail {

inline std::unordered_map<std::string, std::shared_ptr<const TemplateCacheEntry>>& templateCacheStorage() {
    static std::unordered_map<std::string, std::shared_ptr<const TemplateCacheEntry>> cache;
    return cache;
}

inline std::mutex& templateCacheMutex() {
    static std::mutex cache_mutex;
    return cache_mutex;
}

}  // namespace detail

class Serial : public IoInfo {
  public:
    json deviceTemplate;  // the device's own template, set once by finalizeDeviceTemplate
    std::shared_ptr<const TemplateCacheEntry> templateCache;

    Serial(const json& device, const json& io, const std::string& templateText);

    const json& getCachedTemplateRoot() const;
    const json_utils::JsonIndex* getDeviceChannelsIndexByName() const;
    void releaseTemplateCache();

    json getTemplate() const;
    void finalizeDeviceTemplate(json&& deviceTemplate);
    json BuildShrunkDeviceTemplateFromCache() const;
    void ShrinkDeviceTemplate();
    std::string removeComments(const std::string& text) const;
};

class Modbus : public Serial {
  public:
    Modbus(const json& device, const json& io, const std::string& templateText)
        : Serial(device, io, templateText) {}
};

class Mercury : public Serial {
  public:
    Mercury(const json& device, const json& io, const std::string& templateText)
        : Serial(device, io, templateText) {}
};

// The number after the maker prefix and the model letters of a device-type key ("BL_EM_12" -> 12), or -1.
int extractNumber(const std::string& deviceType);

// ---------------------------------------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------------------------------------
template <typename T>
using IoObjectMap = std::unordered_map<std::string, std::unique_ptr<T>>;

// Builds one device object per io of the description (only ios with "store" true when onlyStored).
template <typename T>
IoObjectMap<T> parseIoStructure(const json& cfg, TemplateCacheCleanupGuard& guard, bool onlyStored);

}  // namespace brelund

// ---------------------------------------------------------------------------------------------------------
// Factory registry: device-type key -> constructor, one table per family.
// ---------------------------------------------------------------------------------------------------------
template <typename T>
using FactoryFunction = std::function<std::unique_ptr<T>(const json& device, const json& io)>;

template <typename T>
using FactoryMap = std::unordered_map<std::string, FactoryFunction<T>>;

template <typename T>
FactoryMap<T> GetFactoryMap();

template <>
FactoryMap<brelund::IoInfo> GetFactoryMap<brelund::IoInfo>();
template <>
FactoryMap<brelund::Serial> GetFactoryMap<brelund::Serial>();
template <>
FactoryMap<brelund::Modbus> GetFactoryMap<brelund::Modbus>();
template <>
FactoryMap<brelund::Mercury> GetFactoryMap<brelund::Mercury>();
template <>
FactoryMap<brelund::ZigBeeIoInfo> GetFactoryMap<brelund::ZigBeeIoInfo>();
template <>
FactoryMap<brelund::RemoteSource> GetFactoryMap<brelund::RemoteSource>();

namespace brelund {
extern template IoObjectMap<IoInfo> parseIoStructure<IoInfo>(const json&, TemplateCacheCleanupGuard&, bool);
extern template IoObjectMap<Modbus> parseIoStructure<Modbus>(const json&, TemplateCacheCleanupGuard&, bool);
extern template IoObjectMap<Mercury> parseIoStructure<Mercury>(const json&, TemplateCacheCleanupGuard&, bool);
extern template IoObjectMap<ZigBeeIoInfo> parseIoStructure<ZigBeeIoInfo>(const json&,
                                                                         TemplateCacheCleanupGuard&, bool);
extern template IoObjectMap<RemoteSource> parseIoStructure<RemoteSource>(const json&,
                                                                         TemplateCacheCleanupGuard&, bool);
}  // namespace brelund
