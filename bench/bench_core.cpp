// Core costs on a generated template of 30,000 channels: building and shrinking one object with the cache
// warm, against a plain walk of the channel array and against the text comparison the cache lookup makes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "talvexor/map.h"

namespace {

// Generates one JSON template text on the first call and keeps it in a function-local static, so
// later calls return the same string. The benchmarks pass it to mapped, whose constructor selects
// three channels and shrinks on request, or read it directly. Each does its setup before the timed
// loop, so generating the text is not measured.
const std::string& largeTemplate() {
    static const std::string text = [] {
        json channels = json::array();
        for (int i = 0; i < 30000; ++i) {
            channels.push_back({{"name", fmt::format("CH{:05} Value", i)},
                                {"reg_type", "input"},
                                {"address", i},
                                {"format", "float"},
                                {"enabled", false}});
        }
        json root = {
            {"device_type", "large"},
            {"device",
             {{"name", "Large"}, {"id", "large"}, {"max_read_registers", 42}, {"channels", channels}}}};
        return root.dump();
    }();
    return text;
}

class mapped : public brelund::Modbus {
  public:
    mapped(const json& device, const json& io, const std::string& text, bool shrink)
        : Modbus(device, io, text) {
        // These must match generated names exactly: {:05} pads index 7 to CH00007, and 29999 is
        // the last index the generator reaches.
        for (const char* name : {"CH00007 Value", "CH12345 Value", "CH29999 Value"}) {
            channels.emplace(name, "value");
        }
        // begin() can be dereferenced because the loop above has just added entries.
        pingChannel = channels.begin()->first;
        if (shrink) {
            ShrinkDeviceTemplate();
        }
    }
};

const json kDevice = {{"address", 5}};
const json kIo = {{"id", "io"}, {"type", "meter_value"}};

void BM_BuildAndShrink(benchmark::State& state) {
    const std::string& text = largeTemplate();
    // Lives through the whole loop, so even the first timed construction is not the first one for
    // this text.
    mapped warm(kDevice, kIo, text, true);
    for (auto _ : state) {
        // Destroyed at the end of each pass, so the timing includes its destruction.
        mapped object(kDevice, kIo, text, true);
        benchmark::DoNotOptimize(object.deviceTemplate);
    }
}
BENCHMARK(BM_BuildAndShrink);

void BM_BuildWithoutShrink(benchmark::State& state) {
    const std::string& text = largeTemplate();
    mapped warm(kDevice, kIo, text, false);
    for (auto _ : state) {
        mapped object(kDevice, kIo, text, false);
        benchmark::DoNotOptimize(object.templateCache);
    }
}
BENCHMARK(BM_BuildWithoutShrink);

// What a shrink would cost if it walked the template's channels instead of using the index.
void BM_WalkChannelArray(benchmark::State& state) {
    const std::string& text = largeTemplate();
    mapped object(kDevice, kIo, text, false);
    const json& list = object.getCachedTemplateRoot()["device"]["channels"];
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const json& channel : list) {
            // get_ref borrows the name instead of copying a string per channel. operator[] on a
            // const channel requires the key to exist.
            hits += object.channels.count(channel["name"].get_ref<const std::string&>());
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_WalkChannelArray);

void BM_CompareTemplateText(benchmark::State& state) {
    const std::string& text = largeTemplate();
    // A separate buffer with equal content, so memcmp has to go through the full length.
    const std::string copy = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(text.data(), copy.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompareTemplateText);

}  // namespace

BENCHMARK_MAIN();
