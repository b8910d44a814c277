/*
 * Checks the walk of a JSON description from ports through devices to ios, which returns the built
 * objects keyed by id. The helpers remote and description supply the nesting, so a test spells out
 * only the part it varies. Errors in the shape of the description are thrown to the caller, while
 * an io that cannot be built is normally traced and skipped. Tests that inspect the trace create a
 * TraceCapture and clear it before parsing. The last test runs the fuzz seeds through the same
 * function to see which device types they build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "talvexor/map.h"
#include "trace_capture.h"

using brelund::IoInfo;
using brelund::parseIoStructure;

namespace brelund {
// Has no state; the tests need an object of this type just to pass as the second argument of
// parseIoStructure. That also lets the threads in ConcurrentLoadsOfOneDescription share one
// instance.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

brelund::TemplateCacheCleanupGuard guard;

// Makes one device of a known type. The ios value goes in unchanged, so callers can also pass
// null, a scalar or an object to test odd shapes.
json remote(const std::string& id, json ios) {
    return {{"type", "NEIGHBOURS_DEFAULT"}, {"id", id}, {"ios", std::move(ios)}};
}

json description(json devices) {
    return {{"ports", json::array({{{"devices", std::move(devices)}}})}};
}

std::vector<std::string> ids(const brelund::IoObjectMap<IoInfo>& result) {
    std::vector<std::string> out;
    for (const auto& entry : result) {
        out.push_back(entry.first);
    }
    // Sorting keeps the expected lists independent of the order in which the map yields its
    // entries.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Loader, EmptyShapesContributeNothing) {
    TraceCapture capture;
    capture.clear();
    // Missing, null and empty levels end the walk without an error. The last two types differ from
    // the known one by letter case and by a trailing space, so types must match exactly.
    const json shapes[] = {
        json::object(),
        {{"ports", nullptr}},
        {{"ports", json::array()}},
        {{"ports", json::array({{{"devices", nullptr}}})}},
        {{"ports", json::array({json::object()})}},
        description(json::array({remote("c", nullptr)})),
        description(json::array({{{"id", "no type"}, {"ios", json::array({{{"id", "x"}}})}}})),
        description(json::array({{{"type", "NEIGHBOURS_DEFAULT"}, {"id", "no ios"}}})),
        // Unknown types are skipped before their ios are read, however malformed.
        description(json::array({{{"type", "UNKNOWN"}, {"ios", 5}}})),
        description(json::array({{{"type", "neighbours_default"}, {"ios", json::array({{{"id", "x"}}})}}})),
        description(json::array({{{"type", "NEIGHBOURS_DEFAULT "}, {"ios", json::array({{{"id", "x"}}})}}})),
    };
    for (const json& cfg : shapes) {
        EXPECT_TRUE(parseIoStructure<IoInfo>(cfg, guard, false).empty()) << cfg.dump();
    }
    // These shapes are also passed over silently: none of them may leave a trace line.
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Loader, WalksObjectsInKeyOrderAndArraysInOrder) {
    // Duplicate ids show the walk order: the first one walked stays.
    const json cfg = {{"ports",
                       {{"p2", {{"devices", {{"d", remote("second", {{"x", {{"id", "shared"}}}})}}}}},
                        {"p1",
                         {{"devices",
                           {{"b", remote("first", json::array({{{"id", "shared"}}, {{"id", "own"}}}))},
                            {"a", remote("zero", nullptr)}}}}}}}};
    auto result = parseIoStructure<IoInfo>(cfg, guard, false);
    EXPECT_EQ(ids(result), (std::vector<std::string>{"own", "shared"}));
    // A built object takes its device's id as name, which tells who supplied "shared". Objects are
    // walked by sorted key, so p1 comes before p2 although p2 is written first. Within p1, device
    // "a" has null ios and adds nothing, then "b" supplies "shared". The later one from p2 is
    // dropped.
    EXPECT_EQ(result.at("shared")->name, "first");

    // A scalar io list is walked as one element (which then must be an object).
    EXPECT_THROW(parseIoStructure<IoInfo>(description(json::array({remote("c", 5)})), guard, false),
                 json::type_error);
}

TEST(Loader, OnlyStored) {
    const json cfg = description(json::array({remote(
        "c",
        json::array({{{"id", "a"}, {"store", true}}, {{"id", "b"}, {"store", false}}, {{"id", "c"}}}))}));
    // An io without a store field counts as not stored, so "c" is left out together with "b". With
    // the flag off, all three are built.
    EXPECT_EQ(ids(parseIoStructure<IoInfo>(cfg, guard, true)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(parseIoStructure<IoInfo>(cfg, guard, false)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Loader, ShapeErrorsReachTheHost) {
    TraceCapture capture;
    capture.clear();
    const json bad[] = {
        json::array(),
        json(5),
        {{"ports", json::array({5})}},
        {{"ports", json::array({{{"devices", json::array({"device"})}}})}},
        description(json::array({{{"type", 5}, {"ios", json::array()}}})),
        description(json::array({remote("c", json::array({5}))})),
        description(json::array({remote("c", json::array({{{"id", "a"}, {"store", "yes"}}}))})),
        description(json::array({remote("c", json::array({{{"id", "a"}, {"store", 1}}}))})),
    };
    // Both flag values must throw. The last two entries hold a store that is not a boolean, so
    // that field is read and type-checked even when no filtering is asked for.
    for (const json& cfg : bad) {
        EXPECT_THROW(parseIoStructure<IoInfo>(cfg, guard, false), json::exception) << cfg.dump();
        EXPECT_THROW(parseIoStructure<IoInfo>(cfg, guard, true), json::exception) << cfg.dump();
    }
    // A failing io whose report cannot read its own id or type, or its device's id; an io that is not
    // built is not read at all.
    const json unreadable[] = {
        description(json::array({remote("c", json::array({{{"id", 7}}}))})),
        description(json::array({remote("c", json::array({{{"id", "a"}, {"type", 7}}}))})),
        description(json::array(
            {{{"type", "NEIGHBOURS_DEFAULT"}, {"id", 7}, {"ios", json::array({{{"id", "a"}}})}}})),
    };
    for (const json& cfg : unreadable) {
        EXPECT_THROW(parseIoStructure<IoInfo>(cfg, guard, false), json::type_error) << cfg.dump();
        // None of these ios has a store field, so asking for stored ones passes over them before
        // their unreadable values matter.
        EXPECT_TRUE(parseIoStructure<IoInfo>(cfg, guard, true).empty()) << cfg.dump();
    }
}

TEST(Loader, FailedIosAreTracedAndSkipped) {
    TraceCapture capture;
    capture.clear();
    const json ios = json::array({
        {{"type", "meter_temperature"}, {"port", 1}},  // no id: the JSON library's error
        {{"id", "text port"}, {"port", "1"}},          // port as text
        {{"id", "huge port"}, {"port", 1e12}},         // refused port: a runtime error
        {{"id", "good"}, {"type", "meter_temperature"}},
    });
    const json device = {{"type", "NEIGHBOURS_DEFAULT"}, {"id", "ctrl"}, {"address", "a1"}, {"ios", ios}};
    auto result = parseIoStructure<IoInfo>(description(json::array({device})), guard, false);
    // The good io comes last, so its presence shows that the walk continues after each of the
    // three failures.
    EXPECT_EQ(ids(result), (std::vector<std::string>{"good"}));

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, 4);
        EXPECT_EQ(line.unit, "map.cpp");
        EXPECT_EQ(line.function, "parseIoStructure");
    }
    EXPECT_EQ(lines[0].line, 574);
    // Device type and ids are printed as plain text, while address and port are printed as JSON,
    // hence the quotes around a1. A missing field appears as <unknown>.
    EXPECT_EQ(lines[0].message,
              "Unable to parse IO. device type=NEIGHBOURS_DEFAULT id=ctrl address=\"a1\", io id=<unknown> "
              "type=meter_temperature port=1: [json.exception.out_of_range.403] key 'id' not found. io=" +
                  ios[0].dump());
    EXPECT_EQ(lines[1].line, 574);
    // Only the beginning is compared, up to the library's error code, so the rest of the library's
    // wording is left open.
    EXPECT_EQ(
        lines[1].message.rfind("Unable to parse IO. device type=NEIGHBOURS_DEFAULT id=ctrl address=\"a1\", "
                               "io id=text port type=<unknown> port=\"1\": [json.exception.type_error.302]",
                               0),
        0u)
        << lines[1].message;
    EXPECT_EQ(lines[2].line, 588);
    // The port was given as 1e12, a floating-point value, so its JSON form is 1000000000000.0 with
    // the decimal part kept.
    EXPECT_EQ(lines[2].message,
              "Unable to parse IO. device type=NEIGHBOURS_DEFAULT id=ctrl address=\"a1\", io "
              "id=huge port type=<unknown> port=1000000000000.0: io port 1000000000000.0 is out "
              "of range. io=" +
                  ios[2].dump());
}

TEST(Loader, WithoutTraceFailuresAreSkippedQuietly) {
    releaseLogger();
    // The test means something only when no trace exists, so it stops here if one is still
    // registered. The io without an id must then be skipped without anything to report to.
    ASSERT_EQ(P7::getTrace(), nullptr);
    const json cfg = description(json::array({remote("c", json::array({{{"port", "x"}}, {{"id", "ok"}}}))}));
    EXPECT_EQ(ids(parseIoStructure<IoInfo>(cfg, guard, false)), (std::vector<std::string>{"ok"}));
}

TEST(Loader, FamiliesSeeOnlyTheirKeys) {
    const json cfg = description(json::array({remote("c", json::array({{{"id", "r"}}}))}));
    // The same device type is known to the IoInfo and RemoteSource families but not to the other
    // three. Those treat it as an unknown type and return an empty result, not an error.
    EXPECT_EQ(parseIoStructure<brelund::RemoteSource>(cfg, guard, false).size(), 1u);
    EXPECT_TRUE(parseIoStructure<brelund::ZigBeeIoInfo>(cfg, guard, false).empty());
    EXPECT_TRUE(parseIoStructure<brelund::Modbus>(cfg, guard, false).empty());
    EXPECT_TRUE(parseIoStructure<brelund::Mercury>(cfg, guard, false).empty());
}

TEST(Loader, ConcurrentLoadsOfOneDescription) {
    json ios = json::array();
    for (int i = 0; i < 200; ++i) {
        // Even numbers are stored, so 100 of the 200 ios pass the filter.
        ios.push_back({{"id", fmt::format("io{}", i)}, {"store", i % 2 == 0}});
    }
    const json cfg = description(json::array({remote("c", ios)}));
    std::vector<std::size_t> sizes(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < sizes.size(); ++t) {
        // Each thread writes only its own element of a vector that is already at full size, so no
        // lock is needed for the results. The index is captured by value because the loop keeps
        // changing it. Even threads ask for stored ios and odd ones for all, while sharing one
        // description.
        threads.emplace_back([&, t] { sizes[t] = parseIoStructure<IoInfo>(cfg, guard, t % 2 == 0).size(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t t = 0; t < sizes.size(); ++t) {
        EXPECT_EQ(sizes[t], t % 2 == 0 ? 100u : 200u);
    }
}

// The loader's fuzz seeds are kept small; together they must still build an object of every device type, or
// the fuzzer starts without any path into that type's class.
TEST(Loader, FuzzSeedsBuildEveryDeviceType) {
    // Two steps up from the test data path lead to the folder that holds fuzz: a/b/data gives a,
    // then a/fuzz/corpus/loader. A trailing slash on the data path would use up one of the steps.
    const std::filesystem::path corpus =
        std::filesystem::path(TALVEXOR_TEST_DATA).parent_path().parent_path() / "fuzz" / "corpus" / "loader";
    std::set<std::string> built;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().filename().string());
        std::ifstream in(file.path());
        const json seed = json::parse(in);
        for (const json& port : seed.at("ports")) {
            for (const json& device : port.at("devices")) {
                // Parsing each device alone, with the port's other fields kept, ties a non-empty
                // result to that device's type. Parsed together, one working device would hide
                // another that builds nothing.
                json alone = port;
                alone["devices"] = json::array({device});
                if (!parseIoStructure<IoInfo>({{"ports", json::array({alone})}}, guard, false).empty()) {
                    built.insert(device.at("type").get<std::string>());
                }
            }
        }
    }
    const auto keys = GetFactoryMap<IoInfo>();
    // Registering a new device type means raising this count and adding a seed that builds it.
    EXPECT_EQ(keys.size(), 54u);
    std::vector<std::string> missing;
    for (const auto& entry : keys) {
        // Missing types are gathered first, so one failure message names them all.
        if (built.count(entry.first) == 0) {
            missing.push_back(entry.first);
        }
    }
    EXPECT_TRUE(missing.empty()) << "no seed builds " << json(missing).dump();
}
