// Building one STRUNA+ object with the template cache warm, next to one byte comparison and one hash of the
// 7.75 MB template text: the cache lookup every object makes. What is left over is the object's own work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>

#include "talvexor/devices/struna/struna_ppp.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"

namespace {

const std::string& strunaText() {
    static const std::string text(reinterpret_cast<const char*>(config_struna_plus_json),
                                  config_struna_plus_json_len);
    return text;
}

const json kDevice = {{"type", "STRUNA_PPP"}, {"id", "tank"}, {"address", "7_3"}};

void buildObjects(benchmark::State& state, const json& io) {
    const std::string& text = strunaText();
    brelund::struna_ppp warm(kDevice, io, text);
    for (auto _ : state) {
        brelund::struna_ppp object(kDevice, io, text);
        benchmark::DoNotOptimize(object.deviceTemplate);
    }
}

// One value channel.
void BM_StrunaValueObject(benchmark::State& state) {
    buildObjects(state, {{"id", "level"}, {"type", "meter_value"}, {"port", 0}});
}
BENCHMARK(BM_StrunaValueObject)->Unit(benchmark::kMicrosecond);

// Six error channels, the most a STRUNA_PPP io selects.
void BM_StrunaErrorObject(benchmark::State& state) {
    buildObjects(state, {{"id", "alarms"}, {"type", "meter_state_array"}, {"port", 10}});
}
BENCHMARK(BM_StrunaErrorObject)->Unit(benchmark::kMicrosecond);

// The object's own part: the inline template from the cached root through the name index.
void BM_StrunaInlineTemplate(benchmark::State& state) {
    const std::string& text = strunaText();
    brelund::struna_ppp warm(kDevice, {{"id", "alarms"}, {"type", "meter_state_array"}, {"port", 10}}, text);
    std::shared_ptr<const brelund::TemplateCacheEntry> entry;
    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        entry = brelund::detail::templateCacheStorage().at(text);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(brelund::struna_detail::buildInlineTemplateFromSelectedChannels(
            "STRUNA_PPP", entry->root, warm.channels, 7, entry->channelsByName.get()));
    }
}
BENCHMARK(BM_StrunaInlineTemplate)->Unit(benchmark::kMicrosecond);

void BM_StrunaTextCompare(benchmark::State& state) {
    const std::string& text = strunaText();
    const std::string copy = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(text.data(), copy.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrunaTextCompare)->Unit(benchmark::kMicrosecond);

void BM_StrunaTextHash(benchmark::State& state) {
    const std::string& text = strunaText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::hash<std::string>{}(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrunaTextHash)->Unit(benchmark::kMicrosecond);

// As above with the cache holding more texts than the standard map searches by comparison alone (a load of
// every template kind): the lookup hashes the text first. Registered last, as it leaves the cache so.
void BM_StrunaValueObjectFullCache(benchmark::State& state) {
    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        auto& cache = brelund::detail::templateCacheStorage();
        for (int i = 0; cache.size() < 45; ++i) {
            cache.emplace("other template " + std::to_string(i),
                          std::make_shared<brelund::TemplateCacheEntry>());
        }
    }
    buildObjects(state, {{"id", "level"}, {"type", "meter_value"}, {"port", 0}});
}
BENCHMARK(BM_StrunaValueObjectFullCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
