/*
 * Turns a JSON configuration into device objects keyed by io id, and holds the behaviour those
 * objects inherit. parseIoStructure walks ports, devices and ios, finds the device type in a
 * factory table and calls the builder stored there. For template-based devices the builder passes
 * an embedded text to the class, whose Serial base takes the parsed form from a process-wide cache
 * guarded by one mutex. A device constructor must fill its channel map before
 * ShrinkDeviceTemplate, which copies out what the io needs and gives up the object's hold on the
 * cached template.
 */
#include "map.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "p7helper/p7helper.h"
#include "talvexor/templates/embedded_templates.h"

// Device classes
#include "talvexor/devices/controllers/atlas.h"
#include "talvexor/devices/controllers/carel_mpxpro.h"
#include "talvexor/devices/controllers/carel_universal.h"
#include "talvexor/devices/controllers/danfoss_mcx_nevatom.h"
#include "talvexor/devices/controllers/electrotest.h"
#include "talvexor/devices/controllers/eliwell_idplus974.h"
#include "talvexor/devices/controllers/lkds_ob.h"
#include "talvexor/devices/controllers/ph_cl.h"
#include "talvexor/devices/controllers/pixel_v2.h"
#include "talvexor/devices/controllers/sch_m168_rio.h"
#include "talvexor/devices/controllers/sch_m172.h"
#include "talvexor/devices/controllers/shuft.h"
#include "talvexor/devices/controllers/syberia5.h"
#include "talvexor/devices/controllers/system_air.h"
#include "talvexor/devices/controllers/vertro.h"
#include "talvexor/devices/controllers/wheil_orion_ht.h"
#include "talvexor/devices/controllers/zentek.h"
#include "talvexor/devices/meters/mercury230.h"
#include "talvexor/devices/meters/sdm630mvst.h"
#include "talvexor/devices/meters/wb_map6s.h"
#include "talvexor/devices/meters/wb_map6s_smart.h"
#include "talvexor/devices/meters/wb_mapXe.h"
#include "talvexor/devices/meters/wb_mapXh.h"
#include "talvexor/devices/sens/sens_ga.h"
#include "talvexor/devices/sens/sens_lin.h"
#include "talvexor/devices/struna/struna_dd1.h"
#include "talvexor/devices/struna/struna_dpuc.h"
#include "talvexor/devices/struna/struna_dut.h"
#include "talvexor/devices/struna/struna_dzo.h"
#include "talvexor/devices/struna/struna_ppp.h"
#include "talvexor/devices/wb/mio.h"
#include "talvexor/devices/wb/wb_ir.h"
#include "talvexor/devices/wb/wb_m1w2.h"
#include "talvexor/devices/wb/wb_mai11_simple.h"
#include "talvexor/devices/wb/wb_mao4.h"
#include "talvexor/devices/wb/wb_mcmx.h"
#include "talvexor/devices/wb/wb_mrX.h"
#include "talvexor/devices/wb/wb_msw.h"
#include "talvexor/devices/wb/wb_msw_v3.h"
#include "talvexor/devices/wb_gpio/wbio_di_hvd_16.h"
#include "talvexor/devices/zigbee/bl_kutz_3.h"
#include "talvexor/devices/zigbee/llkzmk11lm.h"
#include "talvexor/devices/zigbee/sjcgq11lm.h"
#include "talvexor/devices/zigbee/ts011f_plug_1.h"
#include "talvexor/devices/zigbee/wsdcgq01lm.h"

namespace brelund {

namespace {

constexpr const char* kUnit = "map.cpp";

// JSON written into trace lines; a text that is not valid UTF-8 must not make the report itself fail.
std::string traceDump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts booleans and numbers: true is port 1 and 3.9 is port 3. A number outside the 32-bit
// range throws with the value in the text, instead of wrapping round to some other port.
int32_t readPort(const json& value) {
    const auto outOfRange = [&value]() {
        return std::runtime_error(fmt::format("io port {} is out of range", traceDump(value)));
    };
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case json::value_t::number_integer: {
            const int64_t n = value.get<int64_t>();
            if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
                throw outOfRange();
            }
            return static_cast<int32_t>(n);
        }
        // The JSON parser stores non-negative whole numbers as unsigned, so an ordinary port from
        // a parsed text arrives here and needs only the upper bound.
        case json::value_t::number_unsigned: {
            const uint64_t n = value.get<uint64_t>();
            if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                throw outOfRange();
            }
            return static_cast<int32_t>(n);
        }
        case json::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            // The condition is written as a negation so that NaN, which fails both comparisons, is
            // refused as well. The check must precede the cast, which is undefined for a double
            // outside the target range.
            if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())) {
                throw outOfRange();
            }
            return static_cast<int32_t>(d);
        }
        default:
            return value.get<int32_t>();  // the JSON library's type error
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Device object model
// ---------------------------------------------------------------------------------------------------------

IoInfo::IoInfo(const json& io) {
    // An io that is not an object gets the defaults here, but it still fails at the "id" read
    // below. An id is therefore required, while a missing type becomes "unknown" and a missing
    // port 0.
    auto type = io.is_object() ? io.find("type") : io.end();
    ioType = type != io.end() ? type->get<std::string>() : "unknown";
    auto portValue = io.is_object() ? io.find("port") : io.end();
    port = portValue != io.end() ? readPort(*portValue) : 0;
    ioId = io.at("id").get<std::string>();
}

IoInfo::~IoInfo() = default;

double IoInfo::postprocessingValue(const std::string&, const std::string&, double value) const {
    return value;
}

// Adds one value to each of the three arrays of the output cell. Channels mapped to the same cell
// append to the same arrays, so three phases that share "AP energy" leave three elements in each.
// An unmapped channel throws before the frame is touched.
void IoInfo::processValue(json& frame, const std::string& channel, double avg, double max, double min) const {
    const std::string cell = getServerCellName(channel);
    json& entry = frame[cell];
    // Each array is taken before its value is computed, so a failing override leaves that array null.
    json& maxArray = entry["max"];
    maxArray.push_back(json(postprocessingValue(cell, channel, max)));
    json& avgArray = entry["avg"];
    avgArray.push_back(json(postprocessingValue(cell, channel, avg)));
    json& minArray = entry["min"];
    minArray.push_back(json(postprocessingValue(cell, channel, min)));
}

// The base answer suits a cell fed by one channel. A class that maps several channels to one cell
// overrides it, as bl_kutz_3 does with its phase count.
int IoInfo::getTargetSize(const std::string&, int) const {
    return 1;
}

std::string IoInfo::getServerCellName(const std::string& channel) const {
    auto it = channels.find(channel);
    if (it == channels.end()) {
        throw std::runtime_error(fmt::format("Key by topic \"{}\" not found!", channel));
    }
    return it->second;
}

// Can be called repeatedly: a cell that already exists keeps its content, and a null frame becomes
// an object first.
void IoInfo::initFrame(json& frame, const std::string& cell) const {
    if (frame.is_null()) {
        frame = json::object();
    }
    if (!frame.contains(cell)) {
        frame[cell] = json::object();
    }
}

// Built from mqttDevice, not name, so the "virtual_" prefix of a Serial object never enters the
// topic. Device "abc_5" with ping channel "K1" gives /devices/abc_5/controls/K1/meta/error.
std::string IoInfo::getPingTopic() const {
    return fmt::format("/devices/{}/controls/{}/meta/error", mqttDevice, pingChannel);
}

ChannelMap IoInfo::getCells() const {
    return channels;
}

// Returns the channel names, which are the map's keys, and not the output cells they lead to.
// Sorting makes the result independent of the map's own order.
std::vector<std::string> IoInfo::getSortedCells() const {
    std::vector<std::string> names;
    names.reserve(channels.size());
    for (const auto& entry : channels) {
        names.push_back(entry.first);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The address must be a JSON string; a missing or numeric one throws and the io is not built. It
// also serves as the display name and the MQTT device. The device type comes from the class, not
// from the configuration.
ZigBeeIoInfo::ZigBeeIoInfo(const json& device, const json& io, const std::string& modelKey) : IoInfo(io) {
    sourceKind = 2;
    deviceType = modelKey;
    address = device.at("address").get<std::string>();
    name = address;
    mqttDevice = address;
}

// The device's "id" plays the part of the address here, and also names the MQTT device.
RemoteSource::RemoteSource(const json& device, const json& io) : IoInfo(io) {
    sourceKind = 3;
    deviceType = device.at("type").get<std::string>();
    address = device.at("id").get<std::string>();
    name = address;
    mqttDevice = address;
}

// Name, address and MQTT device are one fixed text, so modules are told apart by channel name
// alone, as wbio_di_hvd_16 does with its EXT prefix.
WbGpio::WbGpio(const json& device, const json& io) : IoInfo(io) {
    sourceKind = 4;
    deviceType = device.at("type").get<std::string>();
    name = "wb-gpio";
    mqttDevice = name;
    address = name;
}

// The io id is itself the channel name, so the map has an entry and begin() can be read without a
// check.
neighbours_default::neighbours_default(const json& device, const json& io) : RemoteSource(device, io) {
    channels.emplace(ioId, "value");
    pingChannel = channels.begin()->first;
}

// Must run after the channels are chosen. Throwing on an empty map is how a device class rejects
// an io type or port it does not support; parseIoStructure reports the error and goes on with the
// next io. The key is used only in the message.
void detail::setPingToFirstChannel(IoInfo& object, std::string_view deviceKey) {
    if (object.channels.empty()) {
        throw std::runtime_error(
            fmt::format("{}: unsupported io type '{}' port {}", deviceKey, object.ioType, object.port));
    }
    object.pingChannel = object.channels.begin()->first;
}

// ---------------------------------------------------------------------------------------------------------
// Template cache and the serial base
// ---------------------------------------------------------------------------------------------------------

void TemplateCacheEntry::buildIndexes() {
    // Without a "device" object holding a "channels" array the index stays null, and readers of
    // the entry must allow for that.
    if (!root.is_object()) {
        return;
    }
    auto device = root.find("device");
    if (device == root.end() || !device->is_object()) {
        return;
    }
    auto channels = device->find("channels");
    if (channels == device->end() || !channels->is_array()) {
        return;
    }
    auto index = std::make_unique<json_utils::JsonIndex>();
    // The index points into root's own array. After this call root must not be replaced or
    // changed, or the pointer would refer to freed or moved elements.
    index->array = &*channels;
    index->keyField = "name";
    index->build();
    channelsByName = std::move(index);
}

namespace {

using TemplateCache = std::unordered_map<std::string, std::shared_ptr<const TemplateCacheEntry>>;

// The hash of each embedded template text, keyed by the address of the library's one copy of it (a string
// that lives and stays unchanged until the process ends). Guarded by the template cache mutex.
std::unordered_map<const std::string*, std::size_t>& embeddedTextHashes() {
    static std::unordered_map<const std::string*, std::size_t> hashes;
    return hashes;
}

// Hashing happens before the lock is taken, so a long text does not hold up other threads. The
// hasher must be the cache's own, because findCached uses the result to predict the cache's
// bucket.
void rememberEmbeddedTextHash(const std::string& text) {
    const std::size_t hash = TemplateCache::hasher{}(text);
    std::lock_guard<std::mutex> lock(detail::templateCacheMutex());
    embeddedTextHashes().emplace(&text, hash);
}

// The cached entry for text, or null; the caller holds the cache mutex. Hashing a text costs more than
// comparing it, and the STRUNA+ template is megabytes long, so for an embedded text the bucket its known
// hash selects is searched first: the standard library places a key in bucket hash % bucket_count(). A hit
// there is a key equal to the text; any miss goes on to the ordinary lookup.
std::shared_ptr<const TemplateCacheEntry> findCached(const TemplateCache& cache, const std::string& text) {
    const auto& hashes = embeddedTextHashes();
    auto known = hashes.find(&text);
    if (known != hashes.end() && cache.bucket_count() > 0) {
        // The full hash is stored and the bucket worked out on each call, since the bucket count
        // changes when the cache grows. The check above keeps the remainder from dividing by zero.
        const std::size_t bucket = known->second % cache.bucket_count();
        for (auto it = cache.begin(bucket); it != cache.end(bucket); ++it) {
            if (it->first == text) {
                return it->second;
            }
        }
    }
    auto it = cache.find(text);
    return it != cache.end() ? it->second : nullptr;
}

// The shared entry for a template text: parsed once per process, outside the lock; the first stored wins.
std::shared_ptr<const TemplateCacheEntry> acquireTemplate(const std::string& text) {
    auto& cache = detail::templateCacheStorage();
    std::mutex& mutex = detail::templateCacheMutex();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto cached = findCached(cache, text)) {
            return cached;
        }
    }
    // Two threads that miss at the same time may both parse the text. That costs work but does no
    // harm, as only one result is stored and both callers receive that one.
    auto entry = std::make_shared<TemplateCacheEntry>();
    try {
        // The last argument leaves comment support off, so a comment inside a template text is a
        // parse error.
        entry->root = json::parse(text, nullptr, true, false);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(
            fmt::format("Error: Failed to parse JSON template, size={} bytes: {}", text.size(), e.what()));
    }
    // The index has to be complete before the entry is stored: from then on other threads read it
    // as const, without the lock.
    entry->buildIndexes();
    std::lock_guard<std::mutex> lock(mutex);
    // try_emplace leaves an existing entry in place, so the returned pointer may belong to another
    // thread's parse and not to the entry made here.
    return cache.try_emplace(text, std::move(entry)).first->second;
}

}  // namespace

// Reads the bus address, attaches the shared template and builds the names from both. The full
// template stays reachable through templateCache until finalizeDeviceTemplate, so derived
// constructors can still consult it.
Serial::Serial(const json& device, const json& io, const std::string& templateText) : IoInfo(io) {
    sourceKind = 1;

    // A bad address never fails the object: it is traced and becomes "0".
    auto readAddress = [&device]() -> std::string {
        // Modbus gives single devices the addresses 1 to 247 and keeps 0 for broadcast. The
        // generic parameter lets signed and unsigned values be compared in their own type, without
        // narrowing first.
        const auto onBus = [](auto n) { return n >= 1 && n <= 247; };
        try {
            const json& value = device.at("address");
            switch (value.type()) {
                case json::value_t::number_integer: {
                    const int64_t n = value.get<int64_t>();
                    return onBus(n) ? std::to_string(n) : "0";
                }
                case json::value_t::number_unsigned: {
                    const uint64_t n = value.get<uint64_t>();
                    return onBus(n) ? std::to_string(n) : "0";
                }
                case json::value_t::number_float: {
                    const double d = value.get<double>();
                    // The range is checked before the cast, and the fraction is cut off: 247.9
                    // becomes 247, while 248.0 becomes "0".
                    return d >= 1.0 && d < 248.0 ? std::to_string(static_cast<int>(d)) : "0";
                }
                default: {
                    // std::stoi reads leading digits, so "012" gives 12. Text with no digits
                    // throws invalid_argument, caught first below. A missing address, a value that
                    // is neither number nor string, or a number too large for int ends in the
                    // general handler.
                    const int n = std::stoi(value.get<std::string>());
                    return onBus(n) ? std::to_string(n) : "0";
                }
            }
        } catch (const std::invalid_argument& e) {
            P7::detail::trace(4, 282, kUnit, "operator()", "Parse structure error! Check address of %s. %s",
                              traceDump(device).c_str(), e.what());
        } catch (...) {
            P7::detail::trace(4, 285, kUnit, "operator()", "Parse structure error! Check address of %s",
                              traceDump(device).c_str());
        }
        return "0";
    };
    address = readAddress();

    const json parameters = device.value("parameters", json::object());

    templateCache = acquireTemplate(templateText);
    const json& root = templateCache->root;
    // The test must come before the bracket access below: on a const JSON object, operator[] with
    // a missing key is undefined behaviour and not an exception.
    if (!root.is_object() || !root.contains("device_type")) {
        throw std::runtime_error("Serial template has no \"device_type\"");
    }
    // The type comes from the template, not from the device's configured "type" key.
    deviceType = root["device_type"].get<std::string>();
    auto templateDevice = root.find("device");
    if (templateDevice == root.end() || !templateDevice->is_object() || !templateDevice->contains("id")) {
        throw std::runtime_error("Serial template has no \"device\" object with an \"id\"");
    }
    const std::string id = templateDevice->at("id").get<std::string>();

    const bool virtualData = parameters.value("has_virtual_data", false);
    // Only name carries the virtual prefix. With id "abc" and address "5" a virtual device is
    // named "virtual_abc_5", while mqttDevice is "abc_5" in both cases.
    name = fmt::format(virtualData ? "virtual_{}_{}" : "{}_{}", id, address);
    mqttDevice = fmt::format("{}_{}", id, address);
}

// Throws once the cache share has been released, so it works only before the template is
// finalized. The reference points into the shared entry, which this object keeps alive through
// templateCache.
const json& Serial::getCachedTemplateRoot() const {
    if (!templateCache) {
        throw std::runtime_error("Serial template cache is not initialized");
    }
    return templateCache->root;
}

// Null has two meanings: the share was released, or the template has no channel array to index.
const json_utils::JsonIndex* Serial::getDeviceChannelsIndexByName() const {
    return templateCache ? templateCache->channelsByName.get() : nullptr;
}

// Drops this object's share only. The cache holds its own, so the parsed template stays available
// to later ios.
void Serial::releaseTemplateCache() {
    templateCache.reset();
}

json Serial::getTemplate() const {
    return deviceTemplate;
}

// The new template must already be a complete copy, because the share in the cached one is given
// up here. The argument is left as JSON null, not in an unspecified moved-from state.
void Serial::finalizeDeviceTemplate(json&& finalTemplate) {
    deviceTemplate = std::move(finalTemplate);
    finalTemplate = nullptr;
    releaseTemplateCache();
}

// Merges two sources: the cached template and whatever the object has already put in
// deviceTemplate, which wins where both have a key. The channel list is cut to the mapped names,
// and "groups" of the device is dropped. If the cached template has no device object, the
// top-level keys alone are returned.
json Serial::BuildShrunkDeviceTemplateFromCache() const {
    json out;
    const json& root = getCachedTemplateRoot();
    if (root.is_object()) {
        auto type = root.find("device_type");
        if (type != root.end()) {
            out["device_type"] = *type;
        }
    }
    const json* ownDevice = nullptr;
    if (deviceTemplate.is_object()) {
        for (auto it = deviceTemplate.begin(); it != deviceTemplate.end(); ++it) {
            if (it.key() != "device") {
                // These keys are copied after "device_type" was taken from the cached template, so
                // an own "device_type" replaces it. "device" is held back, as it is merged key by
                // key below.
                out[it.key()] = it.value();
            }
        }
        auto own = deviceTemplate.find("device");
        if (own != deviceTemplate.end() && own->is_object()) {
            ownDevice = &*own;
        }
    }
    if (!root.is_object()) {
        return out;
    }
    auto rootDevice = root.find("device");
    if (rootDevice == root.end() || !rootDevice->is_object()) {
        return out;
    }

    json dev;
    const auto copySettings = [&dev](const json& from) {
        for (auto it = from.begin(); it != from.end(); ++it) {
            if (it.key() != "channels" && it.key() != "groups") {
                dev[it.key()] = it.value();
            }
        }
    };
    // Order matters: the cached settings go in first, and the object's own settings are copied
    // over them.
    copySettings(*rootDevice);
    const json* ownChannels = nullptr;
    if (ownDevice != nullptr) {
        copySettings(*ownDevice);
        auto own = ownDevice->find("channels");
        if (own != ownDevice->end() && own->is_array()) {
            ownChannels = &*own;
        }
    }

    json chosen = json::array();
    const auto chooseMapped = [this, &chosen](const json& list) {
        for (const json& channel : list) {
            if (!channel.is_object()) {
                continue;
            }
            auto name = channel.find("name");
            if (name != channel.end() && name->is_string() &&
                channels.count(name->get_ref<const std::string&>()) != 0) {
                chosen.push_back(channel);
            }
        }
    };
    // An own channel list replaces the cached one completely, even if it is empty. Otherwise the
    // index finds each mapped name directly, which avoids a scan of a long template, and the last
    // branch covers a template without an index.
    if (ownChannels != nullptr) {
        chooseMapped(*ownChannels);
    } else if (const json_utils::JsonIndex* index = getDeviceChannelsIndexByName()) {
        for (const auto& entry : channels) {
            // A mapped name that the template does not contain is skipped without an error.
            if (const json* channel = index->find(entry.first)) {
                chosen.push_back(*channel);
            }
        }
    } else {
        auto list = rootDevice->find("channels");
        if (list != rootDevice->end() && list->is_array()) {
            chooseMapped(*list);
        }
    }
    // Sorting gives the same output whichever of the three ways above supplied the channels.
    json_utils::sortChannelsByName(chosen);
    dev["channels"] = std::move(chosen);
    out["device"] = std::move(dev);
    return out;
}

// Call it once, after the channel map is complete. Channels added later would be missing from the
// template, and a second call throws because the cache share is gone.
void Serial::ShrinkDeviceTemplate() {
    finalizeDeviceTemplate(BuildShrunkDeviceTemplateFromCache());
}

// Equivalent to replacing "//.*?\n" with "\n" and then "/\*.*?\*/" with nothing (ECMAScript, where "."
// stops at line feeds and carriage returns), written as a scanner so that long lines cannot exhaust the
// stack of a backtracking matcher.
std::string Serial::removeComments(const std::string& text) const {
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::string pass;
    pass.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            std::size_t end = i + 2;
            while (end < text.size() && !isBreak(text[end])) {
                ++end;
            }
            // The match needs a line feed directly after the scanned stretch and keeps it: "a
            // //b", line feed, "c" becomes "a ", line feed, "c". Line numbers therefore stay the
            // same.
            if (end < text.size() && text[end] == '\n') {
                pass += '\n';
                i = end + 1;
                continue;
            }
            // No line feed ends this line, so no "//" on it starts a match.
            pass.append(text, i, end - i);
            i = end;
            continue;
        }
        pass += text[i++];
    }
    std::string out;
    out.reserve(pass.size());
    for (std::size_t i = 0; i < pass.size();) {
        if (pass.compare(i, 2, "/*") == 0) {
            std::size_t end = i + 2;
            while (end < pass.size() && !isBreak(pass[end]) && pass.compare(end, 2, "*/") != 0) {
                ++end;
            }
            if (end < pass.size() && pass.compare(end, 2, "*/") == 0) {
                i = end + 2;
                continue;
            }
        }
        out += pass[i++];
    }
    return out;
}

// The anchored form "^BL_\D+(\d+)\D*$": "BL_", at least one non-digit, one run of digits, then no digit.
int extractNumber(const std::string& deviceType) {
    // BL_PC_16 gives 16 and BL_EM_12_E gives 12. BL_6 gives -1, as no letter stands before the
    // digit, and BL_A1B2 gives -1 for its second run of digits.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (deviceType.compare(0, 3, "BL_") != 0) {
        return -1;
    }
    std::size_t i = 3;
    const std::size_t lettersStart = i;
    while (i < deviceType.size() && !isDigit(deviceType[i])) {
        ++i;
    }
    if (i == lettersStart || i == deviceType.size()) {
        return -1;
    }
    const std::size_t digitsStart = i;
    while (i < deviceType.size() && isDigit(deviceType[i])) {
        ++i;
    }
    const std::size_t digitsEnd = i;
    for (; i < deviceType.size(); ++i) {
        if (isDigit(deviceType[i])) {
            return -1;
        }
    }
    // The run holds digits only, so a conversion can fail just by being too large for int, which
    // throws std::out_of_range.
    return std::stoi(deviceType.substr(digitsStart, digitsEnd - digitsStart));
}

// ---------------------------------------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------------------------------------

namespace {

// A member of an object, or null when absent; a value that is not an object fails with the JSON library's
// type error, as reading a member of it would.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        // at() throws for any value that is not an object, so the return below it only completes
        // the function.
        static_cast<void>(object.at(key));
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Object values in key order, array elements in order, null as nothing, any other value as itself.
template <typename F>
void walk(const json& value, F&& visit) {
    // An object is taken as a collection of elements, its keys ignored. A single port written
    // straight under "ports" as {"devices": [...]} would have its array visited as if that were
    // the port, and member would then throw.
    if (value.is_object() || value.is_array()) {
        for (const json& element : value) {
            visit(element);
        }
    } else if (!value.is_null()) {
        visit(value);
    }
}

// The reads of the report may throw (a non-string id or type); such an error reaches the caller.
void reportFailedIo(IP7_Trace* trace, uint16_t line, const json& device, const json& io,
                    const char* message) {
    // Without a trace nothing is read either, so the reads below cannot throw in that case.
    if (trace == nullptr) {
        return;
    }
    const std::string deviceType = device.value("type", std::string("<unknown>"));
    const std::string deviceId = device.value("id", std::string("<unknown>"));
    const json* address = device.is_object() ? member(device, "address") : nullptr;
    const std::string addressText = address ? traceDump(*address) : "<missing>";
    const std::string ioId = io.value("id", std::string("<unknown>"));
    const std::string ioType = io.value("type", std::string("<unknown>"));
    const json* port = io.is_object() ? member(io, "port") : nullptr;
    const std::string portText = port ? traceDump(*port) : "<missing>";
    const std::string ioText = traceDump(io);
    // A null message stands for an exception that carried no readable text.
    if (message != nullptr) {
        trace->Trace(
            0, EP7TRACE_LEVEL_ERROR, nullptr, line, kUnit, "parseIoStructure",
            "Unable to parse IO. device type=%s id=%s address=%s, io id=%s type=%s port=%s: %s. io=%s",
            deviceType.c_str(), deviceId.c_str(), addressText.c_str(), ioId.c_str(), ioType.c_str(),
            portText.c_str(), message, ioText.c_str());
    } else {
        trace->Trace(0, EP7TRACE_LEVEL_ERROR, nullptr, line, kUnit, "parseIoStructure",
                     "Unable to parse IO by unknown exception. device type=%s id=%s address=%s, io id=%s "
                     "type=%s port=%s. io=%s",
                     deviceType.c_str(), deviceId.c_str(), addressText.c_str(), ioId.c_str(), ioType.c_str(),
                     portText.c_str(), ioText.c_str());
    }
}

}  // namespace

// Two kinds of failure are kept apart. An error while one io is built is reported and the walk
// goes on; an error in the structure around it, such as a device that is not an object, leaves the
// function and no result is returned. The guard parameter is not used inside: it makes the caller
// have one in existence during the call.
template <typename T>
IoObjectMap<T> parseIoStructure(const json& cfg, TemplateCacheCleanupGuard&, bool onlyStored) {
    IP7_Trace* trace = P7::getTrace();
    IoObjectMap<T> result;
    const json* ports = member(cfg, "ports");
    if (ports == nullptr) {
        return result;
    }
    walk(*ports, [&](const json& port) {
        const json* devices = member(port, "devices");
        if (devices == nullptr) {
            return;
        }
        walk(*devices, [&](const json& device) {
            const json* type = member(device, "type");
            if (type == nullptr) {
                return;
            }
            const std::string deviceType = type->get<std::string>();
            // The table is a copy owned by this scope. The iterator found in it is used by the
            // inner walk, so the table must live until that walk ends.
            const FactoryMap<T> table = GetFactoryMap<T>();
            auto entry = table.find(deviceType);
            // An unlisted type is passed over without a report. Narrow families depend on this: a
            // load for ZigBeeIoInfo meets Modbus devices in the same configuration and simply
            // skips them.
            if (entry == table.end()) {
                return;
            }
            const json* ios = member(device, "ios");
            if (ios == nullptr) {
                return;
            }
            walk(*ios, [&](const json& io) {
                const json* store = member(io, "store");
                // A missing "store" counts as false. The flag is read even when onlyStored is off,
                // and a value that is not a boolean throws outside the try block, which ends the
                // whole load.
                const bool stored = store != nullptr && store->get<bool>();
                if (onlyStored && !stored) {
                    return;
                }
                try {
                    // Reading the id first means an io without one is reported before any device
                    // object is built.
                    const json& id = io.at("id");
                    std::unique_ptr<T> object = entry->second(device, io);
                    // A later io with an id already present is dropped; the first one stays.
                    result.try_emplace(id.get<std::string>(), std::move(object));
                } catch (const json::exception& e) {
                    reportFailedIo(trace, 574, device, io, e.what());
                } catch (const std::runtime_error& e) {
                    reportFailedIo(trace, 588, device, io, e.what());
                } catch (...) {
                    // Reached by exceptions of neither kind above, for example std::out_of_range
                    // from std::stoi in extractNumber, which is a std::logic_error.
                    reportFailedIo(trace, 601, device, io, nullptr);
                }
            });
        });
    });
    return result;
}

// The template is defined in a source file, so each family that other sources load needs an
// explicit instantiation here, along with a GetFactoryMap specialization.
template IoObjectMap<IoInfo> parseIoStructure<IoInfo>(const json&, TemplateCacheCleanupGuard&, bool);
template IoObjectMap<Modbus> parseIoStructure<Modbus>(const json&, TemplateCacheCleanupGuard&, bool);
template IoObjectMap<Mercury> parseIoStructure<Mercury>(const json&, TemplateCacheCleanupGuard&, bool);
template IoObjectMap<ZigBeeIoInfo> parseIoStructure<ZigBeeIoInfo>(const json&, TemplateCacheCleanupGuard&,
                                                                  bool);
template IoObjectMap<RemoteSource> parseIoStructure<RemoteSource>(const json&, TemplateCacheCleanupGuard&,
                                                                  bool);

// ---------------------------------------------------------------------------------------------------------
// Factory registry
// ---------------------------------------------------------------------------------------------------------

namespace {

template <typename T>
using Rows = std::vector<std::pair<std::string, FactoryFunction<T>>>;

// The text of one embedded template, copied out of the library's data on first use. Every entry built from
// the template shares this one copy (the large templates would otherwise be held once per table).
template <const unsigned char* Data, const uint32_t* Length>
const std::string& embeddedTemplate() {
    // A function-local static is set up once, even with several threads, and keeps its address,
    // which embeddedTextHashes uses as its key. The length is passed explicitly, so the data needs
    // no terminating zero.
    static const std::string text(reinterpret_cast<const char*>(Data), *Length);
    // The comma expression makes the hash registration part of a static's initialization, so it
    // runs once, after text exists and before any caller receives it.
    static const bool hashed = (rememberEmbeddedTextHash(text), true);
    static_cast<void>(hashed);
    return text;
}

// The template text is fixed by the template arguments, so each table row gets its own plain
// function with the common factory signature.
template <typename T, typename C, const unsigned char* Data, const uint32_t* Length>
std::unique_ptr<T> buildFromTemplate(const json& device, const json& io) {
    const std::string& serial_template = embeddedTemplate<Data, Length>();
    return std::make_unique<C>(device, io, serial_template);
}

// A meter whose template depends on the firmware "version" of the device's "parameters".
template <typename T, typename C, const unsigned char* Data, const uint32_t* Length,
          const unsigned char* Data2, const uint32_t* Length2>
std::unique_ptr<T> buildByFirmware(const json& device, const json& io) {
    const std::string& serial_template = embeddedTemplate<Data, Length>();
    const json parameters = device.value("parameters", json::object());
    const json version = parameters.value("version", json(1));
    // The version as an integer, as the JSON library converts: fraction cut off, true 1, false 0.
    const double v = version.is_boolean() ? (version.get<bool>() ? 1.0 : 0.0) : version.get<double>();
    // The range test amounts to "cut to an integer, equals 2": 2 and 2.7 pick the second template,
    // while 1, 3 and a missing version pick the first. Comparing doubles avoids casting a value
    // that may not fit an int.
    const bool secondFirmware = v >= 2.0 && v < 3.0;
    return std::make_unique<C>(device, io,
                               secondFirmware ? embeddedTemplate<Data2, Length2>() : serial_template);
}

// The base test is made at compile time, so for an unrelated family the builder is not
// instantiated at all; its conversion from a C pointer to a T pointer would not compile.
template <typename T, typename C, const unsigned char* Data, const uint32_t* Length>
void templateRow(Rows<T>& rows, const char* key) {
    if constexpr (std::is_base_of_v<T, C>) {
        rows.emplace_back(key, &buildFromTemplate<T, C, Data, Length>);
    }
}

// Works like templateRow, but the builder receives both texts and chooses between them for each
// device.
template <typename T, typename C, const unsigned char* Data, const uint32_t* Length,
          const unsigned char* Data2, const uint32_t* Length2>
void firmwareRow(Rows<T>& rows, const char* key) {
    if constexpr (std::is_base_of_v<T, C>) {
        rows.emplace_back(key, &buildByFirmware<T, C, Data, Length, Data2, Length2>);
    }
}

// For classes that take no template text. The lambda captures nothing; it only gives the
// constructor call the factory signature.
template <typename T, typename C>
void twoArgumentRow(Rows<T>& rows, const char* key) {
    if constexpr (std::is_base_of_v<T, C>) {
        rows.emplace_back(key, [](const json& device, const json& io) -> std::unique_ptr<T> {
            return std::make_unique<C>(device, io);
        });
    }
}

// Every device-type key, in the order each table inserts them; a row joins every table whose family its
// class belongs to.
template <typename T>
Rows<T> keyTable() {
    // The key strings are compared exactly with a device's configured "type". One class may stand
    // under several keys with different texts, as wb_mrX does, so adding a model of known
    // behaviour can take just a row.
    Rows<T> r;
    templateRow<T, carel_mpxpro, config_carel_mpxpro_json, &config_carel_mpxpro_json_len>(r, "CAREL_MPXPRO");
    templateRow<T, sdm630mvst, config_sdm630mct_json, &config_sdm630mct_json_len>(r, "EASTRON_SDM630_MCT");
    templateRow<T, electrotest, config_electrotest_json, &config_electrotest_json_len>(r, "ELECTROTEST");
    templateRow<T, eliwell_idplus974, config_eliwell_id_plus_974_json, &config_eliwell_id_plus_974_json_len>(
        r, "ELIWELL_ID_Plus_974");
    firmwareRow<T, wb_map12h, config_map12h_json, &config_map12h_json_len, config_map12h_fw2_json,
                &config_map12h_fw2_json_len>(r, "BL_EM_12");
    templateRow<T, wb_mapXe, config_map12e_fw2_json, &config_map12e_fw2_json_len>(r, "BL_EM_12_E");
    firmwareRow<T, wb_map3h, config_map3h_json, &config_map3h_json_len, config_map3h_fw2_json,
                &config_map3h_fw2_json_len>(r, "BL_EM_3");
    templateRow<T, wb_mapXe, config_map3e_fw2_json, &config_map3e_fw2_json_len>(r, "BL_EM_3_E");
    templateRow<T, wb_map6s, config_map6s_json, &config_map6s_json_len>(r, "BL_EM_6S");
    // Shares its text with the row above but not its class, so the parsed template is shared while
    // the behaviour differs.
    templateRow<T, wb_map6s_smart, config_map6s_json, &config_map6s_json_len>(r, "BL_EM_6S_SMART");
    templateRow<T, wb_ir, config_wb_mir_json, &config_wb_mir_json_len>(r, "BL_IR");
    templateRow<T, wb_ir, config_wb_mir_v2_json, &config_wb_mir_v2_json_len>(r, "BL_IR_v2");
    templateRow<T, wb_mao4, config_wb_mao4_json, &config_wb_mao4_json_len>(r, "BL_MAO_4");
    templateRow<T, wb_mrX, config_wb_mrm2_mini_json, &config_wb_mrm2_mini_json_len>(r, "BL_MRM_2m");
    templateRow<T, wb_mrX, config_wb_mr3_json, &config_wb_mr3_json_len>(r, "BL_MR_3");
    templateRow<T, wb_mrX, config_wb_mr6c_json, &config_wb_mr6c_json_len>(r, "BL_MR_6");
    templateRow<T, wb_mrX, config_wb_mr6c_nc_json, &config_wb_mr6c_nc_json_len>(r, "BL_MR_6_NC");
    templateRow<T, wb_msw, config_wb_msw2_json, &config_wb_msw2_json_len>(r, "BL_MS");
    templateRow<T, wb_msw_v3, config_wb_msw_v3_json, &config_wb_msw_v3_json_len>(r, "BL_MS_v3");
    templateRow<T, wb_mcmx, config_wb_mcm16_json, &config_wb_mcm16_json_len>(r, "BL_PC_16");
    templateRow<T, wb_mcmx, config_wb_mcm8_json, &config_wb_mcm8_json_len>(r, "BL_PC_8");
    templateRow<T, wb_m1w2, config_wb_m1w2_json, &config_wb_m1w2_json_len>(r, "BL_T_2");
    templateRow<T, shuft, config_shuft_json, &config_shuft_json_len>(r, "SHUFT");
    templateRow<T, carel_universal, config_carel_micro_aria_json, &config_carel_micro_aria_json_len>(r,
                                                                                                     "ARIA");
    templateRow<T, carel_universal, config_carel_c_pco_mini_din_json, &config_carel_c_pco_mini_din_json_len>(
        r, "C_PCO");
    templateRow<T, vertro, config_vertro_json, &config_vertro_json_len>(r, "VERTRO");
    templateRow<T, wb_mai11_simple, config_wb_mai11_simple_json, &config_wb_mai11_simple_json_len>(
        r, "BL_MAI11");
    templateRow<T, pixel_v2, config_pixel_v2_json, &config_pixel_v2_json_len>(r, "PIXEL");
    templateRow<T, syberia5, config_syberia5_json, &config_syberia5_json_len>(r, "GTC5");
    templateRow<T, ph_cl, config_ph_cl_json, &config_ph_cl_json_len>(r, "BL_PH_CL");
    templateRow<T, lkds_ob, config_lkds_ob_json, &config_lkds_ob_json_len>(r, "LKDS_OB");
    templateRow<T, danfoss_mcx_nevatom, config_danfoss_mcx_nevatom_json,
                &config_danfoss_mcx_nevatom_json_len>(r, "DANFOSS");
    templateRow<T, sch_m168_rio, config_sch_m168_rio_json, &config_sch_m168_rio_json_len>(r, "SCH_M168_RIO");
    templateRow<T, sch_m172, config_sch_m172_json, &config_sch_m172_json_len>(r, "SCH_M172");
    templateRow<T, system_air, config_system_air_json, &config_system_air_json_len>(r, "SYS_AIR");
    templateRow<T, zentek, config_zentek_json, &config_zentek_json_len>(r, "ZENTEK");
    templateRow<T, atlas, config_atlas_json, &config_atlas_json_len>(r, "ATLAS");
    templateRow<T, sens_ga, config_sens_ga_json, &config_sens_ga_json_len>(r, "SENS_GA");
    templateRow<T, sens_lin, config_sens_lin_json, &config_sens_lin_json_len>(r, "SENS_LIN");
    // The five STRUNA rows name the same data, so they use one string copy and one cache entry for
    // the large template.
    templateRow<T, struna_ppp, config_struna_plus_json, &config_struna_plus_json_len>(r, "STRUNA_PPP");
    templateRow<T, struna_dut, config_struna_plus_json, &config_struna_plus_json_len>(r, "STRUNA_DUT");
    templateRow<T, struna_dpuc, config_struna_plus_json, &config_struna_plus_json_len>(r, "STRUNA_DPUC");
    templateRow<T, struna_dd1, config_struna_plus_json, &config_struna_plus_json_len>(r, "STRUNA_DD1");
    templateRow<T, struna_dzo, config_struna_plus_json, &config_struna_plus_json_len>(r, "STRUNA_DZO");
    templateRow<T, wheil_orion_ht, config_wheil_orion_ht_json, &config_wheil_orion_ht_json_len>(
        r, "WHEIL_ORION_HT");
    templateRow<T, mio, config_mio_json, &config_mio_json_len>(r, "BL_MIO");
    twoArgumentRow<T, llkzmk11lm>(r, "LLKZMK11LM");
    twoArgumentRow<T, wsdcgq01lm>(r, "WSDCGQ01LM");
    twoArgumentRow<T, sjcgq11lm>(r, "SJCGQ11LM");
    twoArgumentRow<T, ts011f_plug_1>(r, "TS011F_PLUG_1");
    twoArgumentRow<T, bl_kutz_3>(r, "BL_KUTz_3");
    twoArgumentRow<T, neighbours_default>(r, "NEIGHBOURS_DEFAULT");
    twoArgumentRow<T, wbio_di_hvd_16>(r, "DI_HVD_16");
    templateRow<T, mercury230, config_mercury230_json, &config_mercury230_json_len>(r, "MERCURY230");
    return r;
}

// Moves the rows into the lookup table. If a key occurred twice, emplace would keep the first row,
// so the order in keyTable would decide.
template <typename T>
FactoryMap<T> buildTable() {
    Rows<T> rows = keyTable<T>();
    FactoryMap<T> table;
    table.reserve(rows.size());
    for (auto& row : rows) {
        table.emplace(std::move(row.first), std::move(row.second));
    }
    return table;
}

}  // namespace

}  // namespace brelund

// The table is built on the first call and kept for the process; callers get a copy and cannot
// change the shared one. It stores only builders, so no template text is copied or parsed until a
// device is built. Each class in keyTable has IoInfo as a base, so this table holds all the rows.
template <>
FactoryMap<brelund::IoInfo> GetFactoryMap<brelund::IoInfo>() {
    static const FactoryMap<brelund::IoInfo> bl_converters_total = brelund::buildTable<brelund::IoInfo>();
    return bl_converters_total;
}

// Holds the classes based on Serial, which leaves out the ZigBee, remote and GPIO ones, as their
// bases derive from IoInfo directly.
template <>
FactoryMap<brelund::Serial> GetFactoryMap<brelund::Serial>() {
    static const FactoryMap<brelund::Serial> bl_converters_modbus = brelund::buildTable<brelund::Serial>();
    return bl_converters_modbus;
}

// The static has the same name as the one for Serial but is a separate object, limited to classes
// based on Modbus.
template <>
FactoryMap<brelund::Modbus> GetFactoryMap<brelund::Modbus>() {
    static const FactoryMap<brelund::Modbus> bl_converters_modbus = brelund::buildTable<brelund::Modbus>();
    return bl_converters_modbus;
}

// Only rows whose class has Mercury as a base pass the compile-time test for this table.
template <>
FactoryMap<brelund::Mercury> GetFactoryMap<brelund::Mercury>() {
    static const FactoryMap<brelund::Mercury> bl_converters_mercury = brelund::buildTable<brelund::Mercury>();
    return bl_converters_mercury;
}

// Takes in the sensors that reach ZigBeeIoInfo through ZigBeeSensor, because the base test also
// accepts indirect bases.
template <>
FactoryMap<brelund::ZigBeeIoInfo> GetFactoryMap<brelund::ZigBeeIoInfo>() {
    static const FactoryMap<brelund::ZigBeeIoInfo> bl_converters_zigbee =
        brelund::buildTable<brelund::ZigBeeIoInfo>();
    return bl_converters_zigbee;
}

// neighbours_default enters through its RemoteSource base. DI_HVD_16 does not, since WbGpio is a
// separate branch, so that key is found through the IoInfo table.
template <>
FactoryMap<brelund::RemoteSource> GetFactoryMap<brelund::RemoteSource>() {
    static const FactoryMap<brelund::RemoteSource> bl_converters_virtual =
        brelund::buildTable<brelund::RemoteSource>();
    return bl_converters_virtual;
}
