/*
 * Checks how a serial device object gets its address, names and template from a device description
 * and a template text, and how comments are cut from text. Parsed templates go into a shared cache
 * guarded by a mutex and stay there after an object lets go, so tests compare its size with an
 * earlier reading. An object holds its cached template from construction; once channels are
 * mapped, shrinking copies the matching ones into its own template and ends the hold. A successful
 * shrink therefore works once per object. Unreadable addresses leave a trace instead of throwing.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <thread>

#include "talvexor/map.h"
#include "trace_capture.h"

using brelund::Modbus;
using brelund::Serial;

namespace {

// The Twice entries differ only in group, which is no conflict; the Clash entries differ in
// address, which is one as soon as Clash is mapped. The Input entries are out of order so that
// sorting shows. Shrinking drops group, groups and hw.
const std::string kTemplate =
    R"({"device_type":"WB-MSW2","group":"g-wb-old","hw":[{"signature":"WBMSW2"}],)"
    R"("device":{"name":"WB-MSW2","id":"wb-msw2","max_read_registers":0,)"
    R"("response_timeout_ms":1,"frame_timeout_ms":12,"groups":[{"title":"g"}],)"
    R"("channels":[{"name":"Temperature","reg_type":"input","address":0},)"
    R"({"name":"Humidity","reg_type":"input","address":1},)"
    R"({"name":"CO2","reg_type":"input","address":8},)"
    R"({"name":"Input 2","address":12},{"name":"Input 10","address":20},)"
    R"({"name":"Input 1","address":11},)"
    R"({"name":"Twice","address":30,"group":"a"},{"name":"Twice","address":30,"group":"b"},)"
    R"({"name":"Clash","address":40},{"name":"Clash","address":41}]}})";

// A serial device class in miniature: maps the given channels, then shrinks.
class sample : public Modbus {
  public:
    sample(const json& device, const json& io, const std::string& text, std::vector<std::string> names = {},
           bool shrink = false)
        : Modbus(device, io, text) {
        // Mapping must come before the shrink, which keeps only channels whose names are mapped.
        for (const std::string& n : names) {
            channels.emplace(n, "value");
        }
        // When this is off, the object keeps its hold on the cached template, which many tests
        // below need.
        if (shrink) {
            ShrinkDeviceTemplate();
        }
    }
};

json io() {
    return {{"id", "io1"}, {"type", "meter_temperature"}, {"port", 0}};
}

std::size_t cacheSize() {
    // Threads share the storage, so even reading its size takes the mutex. std::mutex is not
    // recursive: calling this with the lock already held would be an error.
    std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
    return brelund::detail::templateCacheStorage().size();
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // The expected messages are not empty, so a missing exception fails the comparison.
    return "";
}

}  // namespace

TEST(Serial, AddressTable) {
    TraceCapture capture;
    capture.clear();
    const std::string elevenNines = "99999999999";
    struct Case {
        // Text is read up to the first character that does not fit: "12abc" gives 12 and "0x10"
        // gives 0. Numbers outside 1..247 become "0" without a trace. Text with no leading number
        // is traced as 282; other types, and text too large for an int, as 285.
        json address;
        std::string expected;
        int traceLine;  // 0: no trace
    } cases[] = {
        {1, "1", 0},
        {247, "247", 0},
        {"247", "247", 0},
        {0, "0", 0},
        {248, "0", 0},
        {-5, "0", 0},
        {"-5", "0", 0},
        {"0x10", "0", 0},
        {12.9, "12", 0},
        {"12.9", "12", 0},
        {"12abc", "12", 0},
        {" 12", "12", 0},
        {"12 ", "12", 0},
        {"+12", "12", 0},
        {1e300, "0", 0},
        {"", "0", 282},
        {"abc", "0", 282},
        {true, "0", 285},
        {nullptr, "0", 285},
        {json::object(), "0", 285},
        {elevenNines, "0", 285},
    };
    for (const Case& c : cases) {
        capture.clear();
        const json device = {{"type", "BL_MS"}, {"address", c.address}};
        sample s(device, io(), kTemplate);
        EXPECT_EQ(s.address, c.expected) << c.address.dump();
        // The name starts with the id from the template, not with the device's type.
        EXPECT_EQ(s.name, "wb-msw2_" + c.expected);
        const auto lines = capture.lines();
        if (c.traceLine == 0) {
            EXPECT_TRUE(lines.empty()) << c.address.dump();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.address.dump();
        EXPECT_EQ(lines[0].level, 4);
        EXPECT_EQ(lines[0].unit, "map.cpp");
        EXPECT_EQ(lines[0].line, c.traceLine);
        // This is the function name reported inside a lambda.
        EXPECT_EQ(lines[0].function, "operator()");
        if (c.traceLine == 282) {
            // The ending "stoi" is the what() text that libstdc++ gives when std::stoi finds no
            // number.
            EXPECT_EQ(lines[0].message,
                      "Parse structure error! Check address of " + device.dump() + ". stoi");
        } else {
            EXPECT_EQ(lines[0].message, "Parse structure error! Check address of " + device.dump());
        }
    }

    // No "address" at all.
    capture.clear();
    // A missing address takes the same path as one of the wrong type.
    sample missing({{"type", "BL_MS"}}, io(), kTemplate);
    EXPECT_EQ(missing.address, "0");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].line, 285);
}

TEST(Serial, NamesAndParameters) {
    const json plain = {{"address", 12}};
    sample a(plain, io(), kTemplate);
    EXPECT_EQ(a.sourceKind, 1);
    EXPECT_EQ(a.deviceType, "WB-MSW2");
    EXPECT_EQ(a.name, "wb-msw2_12");
    EXPECT_EQ(a.mqttDevice, "wb-msw2_12");
    // Until a shrink, the object has no template of its own, only its hold on the cached one.
    EXPECT_TRUE(a.deviceTemplate.is_null());
    EXPECT_NE(a.templateCache, nullptr);

    sample v({{"address", 12}, {"parameters", {{"has_virtual_data", true}}}}, io(), kTemplate);
    // The prefix goes on the name only; the MQTT device name stays as it was.
    EXPECT_EQ(v.name, "virtual_wb-msw2_12");
    EXPECT_EQ(v.mqttDevice, "wb-msw2_12");
    for (const json& parameters : {json{{"has_virtual_data", false}}, json::object()}) {
        sample s({{"address", 12}, {"parameters", parameters}}, io(), kTemplate);
        EXPECT_EQ(s.name, "wb-msw2_12");
    }
    // The flag must be a real boolean, and parameters that are present must be an object: null
    // fails here, while leaving parameters out is fine.
    for (const json& parameters : {json{{"has_virtual_data", 1}}, json(), json("x"), json::array()}) {
        EXPECT_THROW(sample({{"address", 12}, {"parameters", parameters}}, io(), kTemplate), json::type_error)
            << parameters.dump();
    }
    EXPECT_THROW(sample(json::array(), io(), kTemplate), json::type_error);
}

TEST(Serial, TemplateErrors) {
    // A trailing comma, a comment, a second value and an empty text: templates must be strict
    // JSON.
    const std::string bad_texts[] = {R"({"device_type":"X","device":{"id":"x","channels":[],}})",
                                     R"({"device_type":"X"} // note)", R"({"device_type":"X"} {})", ""};
    for (const std::string& bad : bad_texts) {
        const std::size_t before = cacheSize();
        const std::string message = errorOf([&] { sample({{"address", 1}}, io(), bad); });
        // rfind with position 0 tests for a prefix; the parser's own words follow it.
        EXPECT_EQ(message.rfind(
                      fmt::format("Error: Failed to parse JSON template, size={} bytes: ", bad.size()), 0),
                  0u)
            << message;
        EXPECT_EQ(cacheSize(), before);  // failures are not cached
    }
    EXPECT_EQ(errorOf([] {
                  sample({{"address", 1}}, io(), R"({"device":{"id":"x"}})");
              }),
              "Serial template has no \"device_type\"");
    EXPECT_EQ(errorOf([] {
                  sample({{"address", 1}}, io(), R"({"device_type":"X","device":{"name":"x"}})");
              }),
              "Serial template has no \"device\" object with an \"id\"");
    EXPECT_EQ(errorOf([] {
                  sample({{"address", 1}}, io(), R"([1,2])");
              }),
              "Serial template has no \"device_type\"");
    // A member that is present but of the wrong type raises nlohmann's type error, not the
    // messages above.
    EXPECT_THROW(sample({{"address", 1}}, io(), R"({"device_type":5,"device":{"id":"x"}})"),
                 json::type_error);
    EXPECT_THROW(sample({{"address", 1}}, io(), R"({"device_type":"X","device":{"id":7}})"),
                 json::type_error);
}

TEST(Serial, CacheIsSharedAndReleased) {
    // This text must not have been cached earlier in the same process, or the size below would not
    // grow by one.
    const std::string text = R"({"device_type":"T","device":{"id":"cache-test","channels":[{"name":"A"}]}})";
    const std::size_t before = cacheSize();
    sample a({{"address", 1}}, io(), text);
    // Passes a copy of the string, so sharing depends on the content and not on where the text is
    // stored.
    sample b({{"address", 2}}, io(), std::string(text));
    EXPECT_EQ(cacheSize(), before + 1);
    EXPECT_EQ(a.templateCache.get(), b.templateCache.get());
    EXPECT_EQ(&a.getCachedTemplateRoot(), &b.getCachedTemplateRoot());
    ASSERT_NE(a.getDeviceChannelsIndexByName(), nullptr);

    a.releaseTemplateCache();
    // A second release does nothing. Afterwards the index accessor returns null while the root
    // accessor throws, and the entry itself stays in the cache.
    a.releaseTemplateCache();
    EXPECT_EQ(a.getDeviceChannelsIndexByName(), nullptr);
    EXPECT_EQ(errorOf([&] { a.getCachedTemplateRoot(); }), "Serial template cache is not initialized");
    EXPECT_EQ(cacheSize(), before + 1);

    // No channel list: no index, and the shrink still works.
    sample noChannels({{"address", 1}}, io(), R"({"device_type":"T","device":{"id":"no-channels"}})");
    EXPECT_EQ(noChannels.getDeviceChannelsIndexByName(), nullptr);
    EXPECT_EQ(noChannels.BuildShrunkDeviceTemplateFromCache().dump(),
              R"({"device":{"channels":[],"id":"no-channels"},"device_type":"T"})");
}

TEST(Serial, ConcurrentBuildsShareOneEntry) {
    const std::string text =
        R"({"device_type":"T","device":{"id":"threads","channels":[{"name":"A"},{"name":"B"}]}})";
    const std::size_t before = cacheSize();
    // Sized up front, so each thread fills only its own slot.
    std::vector<std::unique_ptr<sample>> objects(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        threads.emplace_back([&objects, &text, i] {
            objects[i] = std::make_unique<sample>(json{{"address", 5}}, io(), text);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(cacheSize(), before + 1);
    for (const auto& o : objects) {
        EXPECT_EQ(o->templateCache.get(), objects[0]->templateCache.get());
        EXPECT_EQ(o->name, "threads_5");
    }
}

TEST(Shrink, KeepsMappedChannelsSortedAndDeviceSettings) {
    // "Missing" is not in the template and is left out without an error. Names sort as text, so
    // "Input 10" comes before "Input 2", and the first of the two Twice entries is kept.
    sample s({{"address", 3}}, io(), kTemplate, {"Input 2", "Input 10", "Input 1", "Missing", "Twice"}, true);
    EXPECT_EQ(s.templateCache, nullptr);
    EXPECT_EQ(
        s.getTemplate().dump(),
        R"({"device":{"channels":[{"address":11,"name":"Input 1"},{"address":20,"name":"Input 10"},)"
        R"({"address":12,"name":"Input 2"},{"address":30,"group":"a","name":"Twice"}],"frame_timeout_ms":12,)"
        R"("id":"wb-msw2","max_read_registers":0,"name":"WB-MSW2","response_timeout_ms":1},)"
        R"("device_type":"WB-MSW2"})");
    // The first shrink gave up the cached template, so a second has nothing to work from.
    EXPECT_EQ(errorOf([&] { s.ShrinkDeviceTemplate(); }), "Serial template cache is not initialized");

    // A new object from the same text still finds the cached entry.
    sample t({{"address", 3}}, io(), kTemplate, {"Temperature"}, true);
    EXPECT_EQ(t.getTemplate()["device"]["channels"].dump(),
              R"([{"address":0,"name":"Temperature","reg_type":"input"}])");

    sample none({{"address", 3}}, io(), kTemplate, {"Nothing"}, true);
    EXPECT_EQ(none.getTemplate()["device"]["channels"], json::array());
}

TEST(Shrink, ConflictingRepeatFailsAndLeavesObject) {
    sample s({{"address", 3}}, io(), kTemplate, {"Clash"});
    const std::string message = errorOf([&] { s.ShrinkDeviceTemplate(); });
    EXPECT_EQ(message.rfind("Duplicate channel name 'Clash' with different significant content.", 0), 0u);
    // The failed shrink has changed nothing: no template was set and the cache is still held.
    EXPECT_TRUE(s.deviceTemplate.is_null());
    EXPECT_NE(s.templateCache, nullptr);
}

TEST(Shrink, OwnTemplateMembersAndChannelsComeFirst) {
    sample s({{"address", 3}}, io(), kTemplate, {"Own", "Temperature"});
    // The object's own members win and the cached template fills in the rest, such as id and the
    // timeouts. Its own channel list replaces the cached one, so Temperature is missing although
    // mapped. Other is dropped as unmapped, and the entry without a name is skipped.
    s.deviceTemplate = json::parse(R"({"extra": 1, "device_type": "Own type",
        "device": {"name": "Renamed", "groups": [1], "channels": [{"name": "Own", "address": 99}, {"name": "Other"},
                   {"title": "no name"}]}})");
    s.ShrinkDeviceTemplate();
    EXPECT_EQ(s.getTemplate().dump(),
              R"({"device":{"channels":[{"address":99,"name":"Own"}],"frame_timeout_ms":12,"id":"wb-msw2",)"
              R"("max_read_registers":0,"name":"Renamed","response_timeout_ms":1},"device_type":"Own type",)"
              R"("extra":1})");

    sample e({{"address", 3}}, io(), kTemplate, {"Temperature"});
    // Even an empty list of its own replaces the cached channels.
    e.deviceTemplate = json::parse(R"({"device": {"channels": []}})");
    e.ShrinkDeviceTemplate();
    EXPECT_EQ(e.getTemplate()["device"]["channels"], json::array());
}

TEST(Shrink, RootWithoutDeviceObject) {
    sample s({{"address", 3}}, io(), R"({"device_type":"T","device":{"id":"plain"},"hw":1})", {"A"});
    json shrunk = s.BuildShrunkDeviceTemplateFromCache();
    EXPECT_EQ(shrunk.dump(), R"({"device":{"channels":[],"id":"plain"},"device_type":"T"})");
    // Building leaves the cache held; this call stores the result and releases it. A moved-from
    // json is null, so the next check shows that the value was moved, not copied.
    s.finalizeDeviceTemplate(std::move(shrunk));
    EXPECT_TRUE(shrunk.is_null());
    EXPECT_EQ(s.templateCache, nullptr);
}

TEST(RemoveComments, Cases) {
    sample s({{"address", 3}}, io(), kTemplate);
    struct Case {
        // Line comments go first, up to but not including the line feed; one without a line feed,
        // or with a carriage return before it, stays. Block comments go only within a line, and
        // the star that opens one cannot also close it. Quotes play no part.
        std::string in, out;
    } cases[] = {
        {"{\"a\": 1} // one\n{\"b\": 2}\n", "{\"a\": 1} \n{\"b\": 2}\n"},
        {"a /* x\n y */ b", "a /* x\n y */ b"},
        {"a /* x */ b /**/c", "a  b c"},
        {"last // no line feed", "last // no line feed"},
        {"crlf // comment\r\nnext", "crlf // comment\r\nnext"},
        {"\"http://host\"\n", "\"http:\n"},
        {"a /* // */ b\nc", "a /* \nc"},
        {"/*/ x */", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.removeComments(c.in), c.out) << c.in;
    }
}

TEST(RemoveComments, SameAsTheTwoExpressions) {
    sample s({{"address", 3}}, io(), kTemplate);
    // In ECMAScript the dot matches neither \n nor \r, which is why comments before \r\n stay.
    const std::regex line("//.*?\n", std::regex::ECMAScript);
    const std::regex block("/\\*.*?\\*/", std::regex::ECMAScript);
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const char alphabet[] = {'/', '*', '\n', '\r', 'a', ' '};
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 14, ' ');
        for (char& c : text) {
            // The array has no terminating zero, so sizeof is the number of characters, 6. So few
            // of them make comment marks frequent in texts of 0 to 13 characters.
            c = alphabet[random() % sizeof(alphabet)];
        }
        const std::string expected = std::regex_replace(std::regex_replace(text, line, "\n"), block, "");
        // Dumping as JSON escapes line feeds and carriage returns, so the failing text can be
        // read.
        ASSERT_EQ(s.removeComments(text), expected) << json(text).dump();
    }
    // Long lines are no problem for the scanner.
    const std::string longLine = "//" + std::string(1 << 20, 'x') + "\nend";
    // Checked against a fixed result, since std::regex in libstdc++ recurses while matching and
    // could exhaust the stack on a million characters.
    EXPECT_EQ(s.removeComments(longLine), "\nend");
}
