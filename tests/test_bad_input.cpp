// Bad input across the library: each row is one device with one fault, loaded beside a sound device. The
// faulty io is either skipped with its trace line or, for a fault in the shape of the description, the load
// ends with the JSON library's error; the sound ios are built either way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "talvexor/map.h"
#include "trace_capture.h"

namespace brelund {
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

brelund::TemplateCacheCleanupGuard guard;

enum class Outcome { Built, Skipped, Shape };

struct Row {
    const char* what;
    json device;  // holds one io, id "bad"
    Outcome outcome;
    int traceLine;  // for Skipped: 574, 588 or 601
};

json withIo(json device, json io) {
    device["ios"] = json::array({std::move(io)});
    return device;
}

json io(json extra = json::object()) {
    json out = {{"id", "bad"}, {"type", "meter_temperature"}, {"port", 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

const json kSound = {{"type", "NEIGHBOURS_DEFAULT"},
                     {"id", "ctrl"},
                     {"ios", json::array({{{"id", "sound 1"}}, {{"id", "sound 2"}, {"store", true}}})}};

std::string invalidUtf8() {
    return std::string("bad \xff\xfe text");
}

std::vector<Row> rows() {
    const json msw = {{"type", "BL_MS"}, {"id", "msw"}, {"address", 12}};
    const json zigbee = {{"type", "WSDCGQ01LM"}, {"id", "z"}, {"address", "0x00158d00"}};
    const json gpio = {{"type", "DI_HVD_16"}, {"id", "g"}, {"address", 2}};
    const std::string longText(100000, 'x');
    auto with = [](json device, const char* key, json value) {
        device[key] = std::move(value);
        return device;
    };
    return {
        // The io's own fields.
        {"io type a number", withIo(msw, io({{"type", 5}})), Outcome::Shape, 0},
        {"io port a text", withIo(msw, io({{"port", "0"}})), Outcome::Skipped, 574},
        {"io port null", withIo(msw, io({{"port", nullptr}})), Outcome::Skipped, 574},
        {"io port huge", withIo(msw, io({{"port", 1e300}})), Outcome::Skipped, 588},
        {"io port beyond int", withIo(msw, io({{"port", 4294967296LL}})), Outcome::Skipped, 588},
        {"io port negative", withIo(msw, io({{"port", -2147483648LL}})), Outcome::Built, 0},
        {"io without id", withIo(msw, json{{"type", "meter_temperature"}}), Outcome::Skipped, 574},
        {"io id a number", withIo(msw, io({{"id", 5}})), Outcome::Shape, 0},
        {"io id very long", withIo(msw, io({{"id", longText}})), Outcome::Built, 0},
        {"io id not UTF-8", withIo(msw, io({{"id", invalidUtf8()}})), Outcome::Built, 0},
        {"io a text", withIo(msw, "io"), Outcome::Shape, 0},
        {"io store a text", withIo(msw, io({{"store", "true"}})), Outcome::Shape, 0},
        {"io parameters a text", withIo(msw, io({{"parameters", "x"}})), Outcome::Skipped, 574},
        {"correction a text", withIo(msw, io({{"parameters", {{"temperature_correction", "1"}}}})),
         Outcome::Skipped, 588},
        {"correction huge", withIo(msw, io({{"parameters", {{"temperature_correction", 1e300}}}})),
         Outcome::Skipped, 588},
        {"scale a text", withIo(msw, io({{"parameters", {{"scale", "2"}}}})), Outcome::Skipped, 574},
        // The device's fields.
        {"device type a number", withIo(with(msw, "type", 12), io()), Outcome::Shape, 0},
        {"device type unknown", withIo(with(msw, "type", "BL_MS\xff"), io()), Outcome::Built, 0},
        {"address a text of letters", withIo(with(msw, "address", "abc"), io()), Outcome::Built, 0},
        {"address an object", withIo(with(msw, "address", json::object()), io()), Outcome::Built, 0},
        {"address very long", withIo(with(msw, "address", longText), io()), Outcome::Built, 0},
        {"address not UTF-8", withIo(with(msw, "address", invalidUtf8()), io()), Outcome::Built, 0},
        {"address huge", withIo(with(msw, "address", 1e300), io()), Outcome::Built, 0},
        {"device parameters null", withIo(with(msw, "parameters", nullptr), io()), Outcome::Skipped, 574},
        {"virtual flag a number", withIo(with(msw, "parameters", {{"has_virtual_data", 1}}), io()),
         Outcome::Skipped, 574},
        {"device id a number, io fails", withIo(with(msw, "id", 3), io({{"port", "x"}})), Outcome::Shape, 0},
        {"device id a number, io sound", withIo(with(msw, "id", 3), io()), Outcome::Built, 0},
        {"device a list", json::array({io()}), Outcome::Shape, 0},
        {"ios a number", with(msw, "ios", 3), Outcome::Shape, 0},
        {"zigbee address a number", withIo(with(zigbee, "address", 7), io()), Outcome::Skipped, 574},
        {"zigbee without address", withIo(json{{"type", "WSDCGQ01LM"}}, io()), Outcome::Skipped, 574},
        {"gpio address huge", withIo(with(gpio, "address", 4294967298LL), io({{"port", 1}})), Outcome::Built,
         0},
        {"gpio port outside", withIo(gpio, io({{"port", 99}})), Outcome::Built, 0},
        {"remote id a number", withIo(json{{"type", "NEIGHBOURS_DEFAULT"}, {"id", 5}}, io()), Outcome::Shape,
         0},
    };
}

std::size_t builtCount(const brelund::IoObjectMap<brelund::IoInfo>& objects, const char* id) {
    return objects.count(id);
}

}  // namespace

TEST(BadInput, EachFaultCostsOnlyItsIo) {
    TraceCapture capture;
    for (const Row& row : rows()) {
        capture.clear();
        const json cfg = {{"ports", json::array({{{"devices", json::array({kSound, row.device, kSound})}}})}};
        SCOPED_TRACE(row.what);
        if (row.outcome == Outcome::Shape) {
            EXPECT_THROW(brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false), json::exception);
            continue;
        }
        auto objects = brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false);
        EXPECT_EQ(builtCount(objects, "sound 1"), 1u);
        EXPECT_EQ(builtCount(objects, "sound 2"), 1u);
        std::vector<TraceLine> errors;
        for (const TraceLine& line : capture.lines()) {
            if (line.function == "parseIoStructure") {
                errors.push_back(line);
            }
        }
        if (row.outcome == Outcome::Built) {
            EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].message);
            continue;
        }
        EXPECT_EQ(objects.size(), 2u);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].line, row.traceLine) << errors[0].message;
        EXPECT_EQ(errors[0].level, 4);
    }
}

TEST(BadInput, ReadingsOfEveryKind) {
    const json cfg = {{"ports", json::array({{{"devices", json::array({kSound})}}})}};
    auto objects = brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false);
    const double readings[] = {0, -1, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()};
    for (const auto& entry : objects) {
        json frame;
        for (double r : readings) {
            entry.second->processValue(frame, entry.first, r, r, r);
        }
        EXPECT_EQ(frame["value"]["avg"].size(), std::size(readings));
        // Non-finite readings are kept as they came; the JSON text shows them as null.
        EXPECT_NO_THROW(frame.dump());
    }
}
