// Load time, resident memory and per-reading cost of a large installation, each against its floor:
// - the floor: the JSON library parsing each distinct template text the installation uses, once;
// - the cold load in a fresh process (this program started again), as a ratio to the floor taken in another
//   fresh process of the same run, and its peak resident memory against the parsed templates plus one copy
//   of each distinct text (parsed size by the counting allocator below);
// - the same load again with the cache warm, per io, for the whole installation and for each device type;
// - one STRUNA+ object with the cache warm, as a ratio to one byte comparison of its template text;
// - processValue per reading, for the default rule and for the costliest decoding io of the installation.
//
// The large installation is built from the sample installation's devices: every device except the STRUNA+
// ones copied until, with the STRUNA+ gauges, there are about 2,000 ios, plus 64 STRUNA+ gauges (channels 1
// to 64 of one slave) cycling through the sample's STRUNA+ devices and their ios.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "talvexor/map.h"
#include "talvexor/p7helper/p7helper.h"
#include "talvexor/preprocessors/preprocess_sens_lin.h"

namespace brelund {
class TemplateCacheCleanupGuard {};
}  // namespace brelund

// ---------------------------------------------------------------------------------------------------------
// Counting allocator: the heap bytes (usable size plus the allocator's size word) of every block, while
// counting is on. Replacing the global operators here also counts what the library allocates.
// ---------------------------------------------------------------------------------------------------------
namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heapBytes{0};

void countBlock(void* block, int64_t sign) {
    if (block != nullptr && g_counting.load(std::memory_order_relaxed)) {
        const auto bytes = static_cast<int64_t>(malloc_usable_size(block) + sizeof(std::size_t));
        g_heapBytes.fetch_add(sign * bytes, std::memory_order_relaxed);
    }
}

// Heap bytes that the work done by f leaves allocated.
template <typename F>
int64_t heapBytesLeftBy(F&& f) {
    const int64_t before = g_heapBytes.load();
    g_counting = true;
    f();
    g_counting = false;
    return g_heapBytes.load() - before;
}

}  // namespace

// Not inlined, so that the compiler does not pair malloc() and free() with the operators it sees called.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    countBlock(block, 1);
    return block;
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    countBlock(block, -1);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ::operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    ::operator delete(block);
}

namespace {

using Clock = std::chrono::steady_clock;
using Objects = brelund::IoObjectMap<brelund::IoInfo>;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------------------
// Process memory
// ---------------------------------------------------------------------------------------------------------

// A "kB" field of /proc/self/status (VmRSS, VmHWM), or -1.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Starts VmHWM again from the current resident size, so that it shows the peak of what follows.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ---------------------------------------------------------------------------------------------------------
// The installation
// ---------------------------------------------------------------------------------------------------------

constexpr std::size_t kTargetIos = 2000;
constexpr int kGauges = 64;
constexpr int kGaugeSlave = 30;

std::string samplePath() {
    const char* path = std::getenv("TALVEXOR_BENCH_SAMPLE");
    return path != nullptr ? path : TALVEXOR_EXAMPLES "/installation.json";
}

json readJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return json::parse(in);
}

std::set<std::string> registeredKeys() {
    std::set<std::string> keys;
    for (const auto& entry : GetFactoryMap<brelund::IoInfo>()) {
        keys.insert(entry.first);
    }
    return keys;
}

bool isStruna(const std::string& key) {
    return key.rfind("STRUNA_", 0) == 0;
}

// Device copies get their own device and io ids; everything else stays as the sample has it.
json renamed(json device, const std::string& suffix) {
    if (device.contains("id") && device["id"].is_string()) {
        device["id"] = device["id"].get<std::string>() + suffix;
    }
    for (json& io : device["ios"]) {
        io["id"] = io["id"].get<std::string>() + suffix;
    }
    return device;
}

struct Installation {
    json description;
    std::size_t ios = 0;
    std::map<std::string, std::size_t> iosByKey;
    std::vector<std::string> keysWithoutSample;  // registry keys the sample has no device of
    std::vector<json> strunaSamples;             // the sample's STRUNA+ devices
};

Installation buildInstallation() {
    const json sample = readJsonFile(samplePath());
    const std::set<std::string> keys = registeredKeys();
    std::vector<json> others;
    Installation result;
    std::size_t otherIos = 0;
    std::set<std::string> seen;
    for (const json& port : sample.at("ports")) {
        for (const json& device : port.at("devices")) {
            const std::string key = device.at("type").get<std::string>();
            if (keys.count(key) == 0) {
                continue;
            }
            seen.insert(key);
            if (isStruna(key)) {
                result.strunaSamples.push_back(device);
            } else {
                otherIos += device.at("ios").size();
                others.push_back(device);
            }
        }
    }
    for (const std::string& key : keys) {
        if (seen.count(key) == 0) {
            result.keysWithoutSample.push_back(key);
        }
    }

    json ports = json::array();
    const auto addDevice = [&](json& devices, json device) {
        const std::string key = device["type"].get<std::string>();
        result.ios += device["ios"].size();
        result.iosByKey[key] += device["ios"].size();
        devices.push_back(std::move(device));
    };
    json gauges = json::array();
    for (int g = 0; g < kGauges && !result.strunaSamples.empty(); ++g) {
        json device = renamed(result.strunaSamples[g % result.strunaSamples.size()], fmt::format("_g{}", g));
        device["address"] = fmt::format("{}_{}", kGaugeSlave, g + 1);
        addDevice(gauges, std::move(device));
    }
    const std::size_t strunaIos = result.ios;
    const std::size_t copies =
        otherIos == 0 ? 0
                      : std::max<std::size_t>(1, (kTargetIos - std::min(kTargetIos, strunaIos)) / otherIos);
    for (std::size_t copy = 0; copy < copies; ++copy) {
        json devices = json::array();
        for (const json& device : others) {
            addDevice(devices, renamed(device, fmt::format("_r{}", copy)));
        }
        ports.push_back({{"path", fmt::format("/dev/ttyBENCH{}", copy)}, {"devices", std::move(devices)}});
    }
    ports.push_back({{"path", "/dev/ttyBENCH-struna"}, {"devices", std::move(gauges)}});
    result.description = {{"ports", std::move(ports)}};
    bool changed = false;
    brelund::preprocessors::sens_lin::process(result.description, changed);
    return result;
}

// The devices of one key only.
json onlyKey(const json& description, const std::string& key) {
    json devices = json::array();
    for (const json& port : description["ports"]) {
        for (const json& device : port["devices"]) {
            if (device["type"] == key) {
                devices.push_back(device);
            }
        }
    }
    return {{"ports", json::array({{{"devices", std::move(devices)}}})}};
}

Objects load(const json& description) {
    brelund::TemplateCacheCleanupGuard guard;
    return brelund::parseIoStructure<brelund::IoInfo>(description, guard, false);
}

void initTrace() {
    P7::detail::loggerInitFrom(nullptr, "bench", "/P7.Sink=Null");
}

std::vector<std::string> cachedTexts() {
    std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
    std::vector<std::string> texts;
    for (const auto& entry : brelund::detail::templateCacheStorage()) {
        texts.push_back(entry.first);
    }
    return texts;
}

// ---------------------------------------------------------------------------------------------------------
// Fresh processes: this program run again with --bench-child, printing "name=value" pairs on one line.
// ---------------------------------------------------------------------------------------------------------

// How many objects of the load were built from the longest cached text, and what one comparison of that text
// with a copy of it takes (the median of a few): all but the first of those objects compared it on lookup.
std::pair<std::size_t, double> largestTextCompares(const Objects& objects) {
    std::string text;
    json deviceType;
    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        for (const auto& [key, cached] : brelund::detail::templateCacheStorage()) {
            if (key.size() > text.size()) {
                text = key;
                deviceType = cached->root.value("device_type", json());
            }
        }
    }
    std::size_t built = 0;
    for (const auto& [id, object] : objects) {
        const auto* serial = dynamic_cast<const brelund::Serial*>(object.get());
        if (serial != nullptr && serial->deviceTemplate.value("device_type", json()) == deviceType) {
            ++built;
        }
    }
    const std::string copy = text;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(text == copy);
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return {built > 0 ? built - 1 : 0, times[times.size() / 2]};
}

int childLoad() {
    initTrace();
    const Installation installation = buildInstallation();
    resetPeakRss();
    const long before = statusKb("VmRSS");
    const Clock::time_point start = Clock::now();
    Objects objects = load(installation.description);
    const double seconds = secondsSince(start);
    const long peak = statusKb("VmHWM");
    const long after = statusKb("VmRSS");
    const auto [compares, compareSeconds] = largestTextCompares(objects);
    std::printf(
        "seconds=%.9f objects=%zu ios=%zu rss_before_kb=%ld peak_kb=%ld rss_after_kb=%ld compares=%zu "
        "compare_seconds=%.9f\n",
        seconds, objects.size(), installation.ios, before, peak, after, compares, compareSeconds);
    return 0;
}

void writeTexts(const std::string& path, const std::vector<std::string>& texts) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& text : texts) {
        out << text.size() << '\n' << text;
    }
}

std::vector<std::string> readTexts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<std::string> texts;
    for (std::size_t size; in >> size;) {
        in.get();
        std::string text(size, '\0');
        in.read(text.data(), static_cast<std::streamsize>(size));
        texts.push_back(std::move(text));
    }
    return texts;
}

int childFloor(const std::string& textsPath) {
    const std::vector<std::string> texts = readTexts(textsPath);
    std::vector<json> parsed;
    parsed.reserve(texts.size());
    resetPeakRss();
    const long before = statusKb("VmRSS");
    const Clock::time_point start = Clock::now();
    for (const std::string& text : texts) {
        parsed.push_back(json::parse(text, nullptr, true, false));
    }
    const double seconds = secondsSince(start);
    std::printf("seconds=%.9f texts=%zu rss_before_kb=%ld peak_kb=%ld\n", seconds, parsed.size(), before,
                statusKb("VmHWM"));
    return 0;
}

std::string selfPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::map<std::string, double> runChild(const std::string& mode, const std::string& argument) {
    const std::string command =
        shellQuoted(selfPath()) + " --bench-child=" + mode + " " + shellQuoted(argument);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start " + command);
    }
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pclose(pipe) != 0) {
        throw std::runtime_error("child failed: " + command);
    }
    std::map<std::string, double> values;
    std::istringstream fields(output);
    for (std::string field; fields >> field;) {
        const auto equals = field.find('=');
        if (equals != std::string::npos) {
            values[field.substr(0, equals)] = std::strtod(field.c_str() + equals + 1, nullptr);
        }
    }
    return values;
}

// ---------------------------------------------------------------------------------------------------------
// The warm process: the installation loaded once, the texts it uses and their parsed size.
// ---------------------------------------------------------------------------------------------------------

struct Warm {
    Installation installation;
    Objects objects;
    std::vector<std::string> texts;
    std::size_t textBytes = 0;
    int64_t parsedBytes = 0;    // counting allocator: the parse of each distinct text
    int64_t loadHeapBytes = 0;  // counting allocator: what the first load left allocated
    int64_t objectsBytes = 0;   // of that, the objects of the result
    std::string textsPath;

    Warm() {
        initTrace();
        installation = buildInstallation();
        loadHeapBytes = heapBytesLeftBy([this] { objects = load(installation.description); });
        objectsBytes = -heapBytesLeftBy([this] { Objects dropped = std::move(objects); });
        objects = load(installation.description);
        texts = cachedTexts();
        for (const std::string& text : texts) {
            textBytes += text.size();
            json parsed;
            parsedBytes += heapBytesLeftBy([&] { parsed = json::parse(text, nullptr, true, false); });
            heapBytesLeftBy([&] { parsed = nullptr; });
        }
        char path[] = "/tmp/talvexor-bench-texts-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            throw std::runtime_error("cannot create a temporary file");
        }
        close(fd);
        textsPath = path;
        writeTexts(textsPath, texts);
    }
    ~Warm() { std::remove(textsPath.c_str()); }
};

Warm& warm() {
    static Warm state;
    return state;
}

constexpr double kMB = 1024.0 * 1024.0;

// ---------------------------------------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------------------------------------

void BM_Floor(benchmark::State& state) {
    const Warm& w = warm();
    for (auto _ : state) {
        for (const std::string& text : w.texts) {
            json parsed = json::parse(text, nullptr, true, false);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.counters["texts"] = static_cast<double>(w.texts.size());
    state.counters["text_MB"] = static_cast<double>(w.textBytes) / kMB;
}

// Each iteration starts two fresh processes: the floor, then the cold load; the time is the load's.
void BM_ColdLoad(benchmark::State& state) {
    const Warm& w = warm();
    double floorSeconds = 0;
    double loadSeconds = 0;
    double compareSeconds = 0;  // the comparisons of the longest text that the load's lookups made
    double peakKb = 0;
    double afterKb = 0;
    double parsedRssKb = 0;
    double objects = 0;
    for (auto _ : state) {
        std::map<std::string, double> floor;
        std::map<std::string, double> cold;
        try {
            floor = runChild("floor", w.textsPath);
            cold = runChild("load", samplePath());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        floorSeconds += floor.at("seconds");
        loadSeconds += cold.at("seconds");
        compareSeconds += cold.at("compares") * cold.at("compare_seconds");
        peakKb = std::max(peakKb, cold.at("peak_kb") - cold.at("rss_before_kb"));
        afterKb = cold.at("rss_after_kb") - cold.at("rss_before_kb");
        parsedRssKb = floor.at("peak_kb") - floor.at("rss_before_kb");
        objects = cold.at("objects");
        state.SetIterationTime(cold.at("seconds"));
    }
    const double n = static_cast<double>(state.iterations());
    const double reference = static_cast<double>(w.parsedBytes + static_cast<int64_t>(w.textBytes)) / kMB;
    state.counters["ios"] = static_cast<double>(w.installation.ios);
    state.counters["objects"] = objects;
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["x_floor"] = loadSeconds / floorSeconds;
    state.counters["est_compares_ms"] = compareSeconds / n * 1e3;
    state.counters["peak_MB"] = peakKb / 1024.0;
    state.counters["after_MB"] = afterKb / 1024.0;
    state.counters["parsed_MB"] = static_cast<double>(w.parsedBytes) / kMB;
    state.counters["parsed_rss_MB"] = parsedRssKb / 1024.0;
    state.counters["ref_MB"] = reference;
    state.counters["x_ref"] = peakKb / 1024.0 / reference;
}

// What the first load of this process left on the heap, by the counting allocator, against the parsed
// templates; the time is that of one load with the cache warm.
void BM_HeapAfterLoad(benchmark::State& state) {
    const Warm& w = warm();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.loadHeapBytes);
    }
    state.counters["heap_MB"] = static_cast<double>(w.loadHeapBytes) / kMB;
    state.counters["objects_MB"] = static_cast<double>(w.objectsBytes) / kMB;
    state.counters["parsed_MB"] = static_cast<double>(w.parsedBytes) / kMB;
    state.counters["text_MB"] = static_cast<double>(w.textBytes) / kMB;
}

// Out of line, so that a profiler can single out the warm loads (callgrind --toggle-collect=*loadAgain*).
[[gnu::noinline]] Objects loadAgain(const json& description) {
    return load(description);
}

// The load again with the cache warm; the result is destroyed outside the timed part.
void warmLoad(benchmark::State& state, const json& description, std::size_t ios) {
    warm();
    std::size_t objects = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Objects result = loadAgain(description);
        state.SetIterationTime(secondsSince(start));
        objects = result.size();
    }
    state.counters["ios"] = static_cast<double>(ios);
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["per_io"] =
        benchmark::Counter(static_cast<double>(ios),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One STRUNA+ object through its factory entry, timed apart from one comparison of its template text with
// a copy of it (the comparison the cache lookup makes), the two interleaved.
void strunaObject(benchmark::State& state, const json& sampleDevice) {
    warm();
    json device = sampleDevice;
    device["address"] = fmt::format("{}_{}", kGaugeSlave, 1);
    const json io = device["ios"].at(0);
    const FactoryMap<brelund::IoInfo> table = GetFactoryMap<brelund::IoInfo>();
    const auto& entry = table.at(device["type"].get<std::string>());
    // Its template text: the cached one whose "device_type" the object's own template carries.
    const std::unique_ptr<brelund::IoInfo> probe = entry(device, io);
    const auto* serial = dynamic_cast<const brelund::Serial*>(probe.get());
    const json deviceType = serial != nullptr ? serial->getTemplate().value("device_type", json()) : json();
    std::string text;
    std::size_t cacheEntries = 0;
    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        for (const auto& [key, cached] : brelund::detail::templateCacheStorage()) {
            if (cached->root.value("device_type", json()) == deviceType) {
                text = key;
            }
        }
        cacheEntries = brelund::detail::templateCacheStorage().size();
    }
    if (text.empty()) {
        state.SkipWithError("the object's template text is not in the cache");
        return;
    }
    const std::string copy = text;
    double objectSeconds = 0;
    double compareSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        std::unique_ptr<brelund::IoInfo> object = entry(device, io);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        objectSeconds += seconds;
        object.reset();
        start = Clock::now();
        benchmark::DoNotOptimize(text == copy);
        compareSeconds += secondsSince(start);
    }
    state.SetLabel(io["type"].get<std::string>() + " port " + io.value("port", json(0)).dump());
    state.counters["text_MB"] = static_cast<double>(text.size()) / kMB;
    state.counters["cache_entries"] = static_cast<double>(cacheEntries);
    state.counters["compare_us"] = compareSeconds / static_cast<double>(state.iterations()) * 1e6;
    state.counters["x_compare"] = objectSeconds / compareSeconds;
}

// Readings for processValue: zero, one, a small and a full state word, in turn.
constexpr double kReadings[] = {0, 1, 255, 65535};
constexpr int kRounds = 8;

// One frame per iteration, fed kRounds readings of every channel of the io.
std::size_t feedFrame(const brelund::IoInfo& object, const std::vector<std::string>& channels) {
    json frame = json::object();
    std::size_t readings = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& channel : channels) {
            const double value = kReadings[readings % std::size(kReadings)];
            object.processValue(frame, channel, value, value, value);
            ++readings;
        }
    }
    benchmark::DoNotOptimize(frame);
    return readings;
}

std::vector<std::string> channelsOf(const brelund::IoInfo& object) {
    return object.getSortedCells();
}

void processValue(benchmark::State& state, const brelund::IoInfo& object) {
    const std::vector<std::string> channels = channelsOf(object);
    std::size_t readings = 0;
    for (auto _ : state) {
        readings += feedFrame(object, channels);
    }
    state.SetLabel(fmt::format("{} {} port {}, {} channel(s)", object.deviceType, object.ioType, object.port,
                               channels.size()));
    state.counters["per_reading"] = benchmark::Counter(
        static_cast<double>(readings), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The default rule: a remote-source value, whose class overrides nothing.
void BM_ProcessValueDefault(benchmark::State& state) {
    for (const auto& [id, object] : warm().objects) {
        if (object->deviceType == "NEIGHBOURS_DEFAULT") {
            processValue(state, *object);
            return;
        }
    }
    state.SkipWithError("no NEIGHBOURS_DEFAULT io in the installation");
}

// The io of the installation with the highest cost per reading, found by timing one io of each (device
// type, io type, port) first.
const brelund::IoInfo* heaviestIo() {
    static const brelund::IoInfo* heaviest = [] {
        std::map<std::tuple<std::string, std::string, int>, const brelund::IoInfo*> kinds;
        for (const auto& [id, object] : warm().objects) {
            kinds.emplace(std::make_tuple(object->deviceType, object->ioType, object->port), object.get());
        }
        const brelund::IoInfo* best = nullptr;
        double bestCost = 0;
        for (const auto& [kind, object] : kinds) {
            const std::vector<std::string> channels = channelsOf(*object);
            double cost = 1e300;
            try {
                for (int trial = 0; trial < 3; ++trial) {
                    std::size_t readings = 0;
                    const Clock::time_point start = Clock::now();
                    for (int i = 0; i < 20; ++i) {
                        readings += feedFrame(*object, channels);
                    }
                    cost = std::min(cost, secondsSince(start) / static_cast<double>(readings));
                }
            } catch (const std::exception&) {
                continue;
            }
            if (best == nullptr || cost > bestCost) {
                best = object;
                bestCost = cost;
            }
        }
        return best;
    }();
    return heaviest;
}

void BM_ProcessValueHeaviest(benchmark::State& state) {
    const brelund::IoInfo* object = heaviestIo();
    if (object == nullptr) {
        state.SkipWithError("no io takes readings");
        return;
    }
    processValue(state, *object);
}

void registerBenchmarks(const Installation& installation) {
    benchmark::RegisterBenchmark("BM_ColdLoad", BM_ColdLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Floor", BM_Floor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_HeapAfterLoad", BM_HeapAfterLoad)->Iterations(1);
    benchmark::RegisterBenchmark("BM_WarmLoad/all",
                                 [](benchmark::State& state) {
                                     warmLoad(state, warm().installation.description,
                                              warm().installation.ios);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const auto& [key, ios] : installation.iosByKey) {
        const std::string name = key;
        const std::size_t count = ios;
        benchmark::RegisterBenchmark(
            ("BM_WarmLoad/" + key).c_str(),
            [name, count](benchmark::State& state) {
                static std::map<std::string, json> descriptions;
                auto it = descriptions.find(name);
                if (it == descriptions.end()) {
                    it = descriptions.emplace(name, onlyKey(warm().installation.description, name)).first;
                }
                warmLoad(state, it->second, count);
            })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const json& device : installation.strunaSamples) {
        benchmark::RegisterBenchmark(("BM_StrunaObject/" + device["type"].get<std::string>()).c_str(),
                                     [device](benchmark::State& state) { strunaObject(state, device); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_ProcessValue/default", BM_ProcessValueDefault);
    benchmark::RegisterBenchmark("BM_ProcessValue/heaviest", BM_ProcessValueHeaviest);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string childFlag = "--bench-child=";
    if (argc == 3 && std::strncmp(argv[1], childFlag.c_str(), childFlag.size()) == 0) {
        const std::string mode = argv[1] + childFlag.size();
        try {
            if (mode == "load") {
                setenv("TALVEXOR_BENCH_SAMPLE", argv[2], 1);
                return childLoad();
            }
            if (mode == "floor") {
                return childFloor(argv[2]);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
            return 1;
        }
        return 2;
    }
    const Installation installation = buildInstallation();
    registerBenchmarks(installation);
    benchmark::AddCustomContext("sample", samplePath());
    benchmark::AddCustomContext("installation",
                                fmt::format("{} ios, {} STRUNA+ gauges", installation.ios,
                                            installation.strunaSamples.empty() ? 0 : kGauges));
    std::string missing;
    for (const std::string& key : installation.keysWithoutSample) {
        missing += (missing.empty() ? "" : " ") + key;
    }
    benchmark::AddCustomContext("keys without a sample device", missing.empty() ? "none" : missing);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
