// Slot numbering of the SENS_LIN ios before loading.
#include "talvexor/preprocessors/preprocess_sens_lin.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "talvexor/map.h"

namespace brelund {
// An empty definition is enough here: parseIoStructure takes a guard of this type, and the loader
// test below has to create one.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

using brelund::preprocessors::sens_lin::process;
namespace utils = brelund::preprocessors::sens_lin::utils;

// Returns the exception's text as a copy, since what() dies with the exception. The marker for a
// run without an exception matches no expected message, so a missing throw shows up as a mismatch.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

::testing::AssertionResult isJson(const json& value, const json& expected) {
    // Equality compares numbers by value across types, so 2, 2u and 2.0 are equal here; a test
    // that cares about the type has to check it separately.
    if (value == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << value.dump() << " is not " << expected.dump();
}

// ios is taken as any json, so tests can pass an array, an object keyed by name, or a null or
// scalar that holds nothing to walk.
json linDevice(json address, json ios) {
    return {{"type", "SENS_LIN"}, {"address", std::move(address)}, {"ios", std::move(ios)}};
}

// Has no "parameters", so an index found there later was written by process.
json levelIo(const std::string& id) {
    return {{"id", id}, {"type", "meter_value"}, {"port", 1}};
}

json ports(json list) {
    return {{"ports", std::move(list)}};
}

// Each port gets the same path, so ports differ only by their devices and their place in the
// configuration.
json port(json devices) {
    return {{"path", "/dev/ttyRS485-7"}, {"devices", std::move(devices)}};
}

// Indexes count per slave, the part of the address before the underscore, and go on from one port
// to the next. Slave 5 has a and b as 1 and 2 on the first port, so c under 5_2 on the second port
// gets 3, while d of slave 6 starts at 1. The SENS_GA device with address 5 neither counts nor
// changes.
TEST(PreprocessSensLin, NumbersIosPerSlaveAcrossPorts) {
    json cfg = ports(json::array({
        port(json::array({linDevice("5_1", json::array({levelIo("a"), levelIo("b")})),
                          {{"type", "SENS_GA"}, {"address", 5}, {"ios", json::array({levelIo("g")})}}})),
        port(json::array(
            {linDevice("5_2", json::array({levelIo("c")})), linDevice("6_1", json::array({levelIo("d")}))})),
    }));
    bool changed = false;
    process(cfg, changed);
    EXPECT_TRUE(changed);
    const json expected = ports(json::array({
        port(json::array(
            {linDevice(
                 "5_1",
                 json::array(
                     {{{"id", "a"}, {"type", "meter_value"}, {"port", 1}, {"parameters", {{"index", 1}}}},
                      {{"id", "b"}, {"type", "meter_value"}, {"port", 1}, {"parameters", {{"index", 2}}}}})),
             {{"type", "SENS_GA"}, {"address", 5}, {"ios", json::array({levelIo("g")})}}})),
        port(json::array({linDevice("5_2", json::array({{{"id", "c"},
                                                         {"type", "meter_value"},
                                                         {"port", 1},
                                                         {"parameters", {{"index", 3}}}}})),
                          linDevice("6_1", json::array({{{"id", "d"},
                                                         {"type", "meter_value"},
                                                         {"port", 1},
                                                         {"parameters", {{"index", 1}}}}}))})),
    }));
    EXPECT_TRUE(isJson(cfg, expected));

    // Its own output is left as it is, and the caller's flag with it.
    for (bool flag : {false, true}) {
        // Both start values are needed: with true, a process that assigned false on finding
        // nothing to do would be noticed.
        json again = cfg;
        bool changedAgain = flag;
        process(again, changedAgain);
        EXPECT_EQ(changedAgain, flag);
        EXPECT_TRUE(isJson(again, cfg));
    }
}

// The second io of its slave, whose index must be 2.
TEST(PreprocessSensLin, IndexIsWrittenUnlessItIsTheInteger) {
    struct Case {
        // A value other than the integer 2 is replaced, even "2" or 2.0. 4294967298 is 2^32 + 2
        // and would pass as 2 if it were cut to 32 bits before the comparison. Other keys such as
        // x survive in an object, while parameters that are a number, null or an array give way to
        // a new object.
        json parameters;
        json expected;
        bool changed;
    } cases[] = {
        {{{"index", 2}, {"x", 1}}, {{"index", 2}, {"x", 1}}, false},
        {{{"index", 2u}}, {{"index", 2}}, false},
        {{{"index", "2"}}, {{"index", 2}}, true},
        {{{"index", " 2 slots"}}, {{"index", 2}}, true},
        {{{"index", "3"}}, {{"index", 2}}, true},
        {{{"index", 2.0}}, {{"index", 2}}, true},
        {{{"index", 3}}, {{"index", 2}}, true},
        {{{"index", 4294967298}}, {{"index", 2}}, true},
        {{{"index", true}}, {{"index", 2}}, true},
        {{{"index", nullptr}}, {{"index", 2}}, true},
        {{{"index", json::array({2})}}, {{"index", 2}}, true},
        {{{"x", 1}}, {{"index", 2}, {"x", 1}}, true},
        {json::object(), {{"index", 2}}, true},
        {7, {{"index", 2}}, true},
        {nullptr, {{"index", 2}}, true},
        {json::array(), {{"index", 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.dump());
        json second = levelIo("b");
        second["parameters"] = c.parameters;
        json first = levelIo("a");
        // The first io already has its right index, so changed reports on the second io alone.
        first["parameters"] = {{"index", 1}};
        json cfg = ports(json::array({port(json::array({linDevice("9_1", json::array({first, second}))}))}));
        bool changed = false;
        process(cfg, changed);
        EXPECT_EQ(changed, c.changed);
        const json& ios = cfg["ports"][0]["devices"][0]["ios"];
        EXPECT_TRUE(isJson(ios[0]["parameters"], {{"index", 1}}));
        EXPECT_TRUE(isJson(ios[1]["parameters"], c.expected));
        // Needed beside the comparison above, which would take 2.0 for 2.
        EXPECT_TRUE(ios[1]["parameters"]["index"].is_number_integer());
    }
}

// Each part has one to three digits, with leading zeros allowed; the separator may be '_', '-' or
// ':', and whitespace may stand around both numbers. So "05_007" gives slave 5 and sensor 7. The
// parser does not check the bus range: 999_999 passes here, although process refuses a slave above
// 247 at its first io.
TEST(PreprocessSensLin, AddressForms) {
    struct Case {
        json address;
        int slave;
        int sensor;
    } accepted[] = {
        {"5_7", 5, 7}, {"05_007", 5, 7},      {" 5 _ 7 ", 5, 7}, {"\t5-7\n", 5, 7},
        {"0_1", 0, 1}, {"999_999", 999, 999}, {"1:2", 1, 2},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.address.dump());
        const utils::NxAddress address = utils::parseNxAddressStrict({{"address", c.address}});
        EXPECT_EQ(address.slave, c.slave);
        EXPECT_EQ(address.sensor, c.sensor);
    }

    const std::string mustBeString = "SENS_LIN: device.address must be a string in form 'N_X'";
    // Two digits with 100000 blanks between them but no separator: the parser must get through
    // such a text and quote it in full in its message.
    const std::string longText = "1" + std::string(100000, ' ') + "2";
    const std::string medium = "1" + std::string(63, '_') + "2";  // 65 characters
    struct Error {
        json device;
        std::string expected;
    } errors[] = {
        {{{"address", "1000_1"}}, "SENS_LIN: device.address is not in N_X form: '1000_1'"},
        {{{"address", "1234_5"}}, "SENS_LIN: device.address is not in N_X form: '1234_5'"},
        {{{"address", "1_2_3"}}, "SENS_LIN: device.address is not in N_X form: '1_2_3'"},
        {{{"address", "5"}}, "SENS_LIN: device.address is not in N_X form: '5'"},
        {{{"address", ""}}, "SENS_LIN: device.address is not in N_X form: ''"},
        {{{"address", "a5_7"}}, "SENS_LIN: device.address is not in N_X form: 'a5_7'"},
        {{{"address", medium}}, "SENS_LIN: device.address is not in N_X form: '" + medium + "'"},
        {{{"address", longText}}, "SENS_LIN: device.address is not in N_X form: '" + longText + "'"},
        {{{"address", 5}}, mustBeString},
        {{{"address", nullptr}}, mustBeString},
        {json::object(), mustBeString},
    };
    for (const Error& e : errors) {
        // Cut to 80 characters, or the long address would fill the failure output.
        SCOPED_TRACE(e.device.dump().substr(0, 80));
        EXPECT_EQ(errorOf([&] { utils::parseNxAddressStrict(e.device); }), e.expected);
        // process stops at such a device, also when it has no ios.
        json cfg = ports(json::array({port(json::array({e.device}))}));
        cfg["ports"][0]["devices"][0]["type"] = "SENS_LIN";
        bool changed = false;
        EXPECT_EQ(errorOf([&] { process(cfg, changed); }), e.expected);
    }
}

TEST(PreprocessSensLin, SlaveIdBeyondTheBusFailsAtItsFirstIo) {
    // 248 passes the address parser; the range 0..247 is checked when an index is needed, so a
    // device without ios gets through.
    json withoutIos = ports(json::array({port(json::array({linDevice("248_1", json::array())}))}));
    bool changed = false;
    EXPECT_NO_THROW(process(withoutIos, changed));
    EXPECT_FALSE(changed);

    json cfg = ports(json::array({port(json::array({linDevice("248_1", json::array({levelIo("a")}))}))}));
    EXPECT_EQ(errorOf([&] { process(cfg, changed); }),
              "sens_lin: slave_id out of range (slave_id=248, allowed=0..247)");
    // What was written before the failure stays, and the flag says so.
    EXPECT_TRUE(changed);
    // The io gets its empty parameters object before the slave id is checked, so the exception
    // leaves that object behind.
    EXPECT_TRUE(isJson(cfg["ports"][0]["devices"][0]["ios"][0]["parameters"], json::object()));

    json last = ports(json::array({port(json::array({linDevice("247_1", json::array({levelIo("a")}))}))}));
    EXPECT_NO_THROW(process(last, changed));
}

TEST(PreprocessSensLin, At255IosASlaveIsFull) {
    json first = json::array();
    json second = json::array();
    // Slave 9 is spread over two ports: 200 ios under 9_1 take 1 to 200 and 55 under 9_2 take 201
    // to 255, exactly the limit.
    for (int i = 0; i < 200; ++i) {
        first.push_back(levelIo("a" + std::to_string(i)));
    }
    for (int i = 0; i < 55; ++i) {
        second.push_back(levelIo("b" + std::to_string(i)));
    }
    json cfg = ports(json::array(
        {port(json::array({linDevice("9_1", first)})),
         port(json::array({linDevice("9_2", second), linDevice("10_1", json::array({levelIo("c")}))}))}));
    bool changed = false;
    process(cfg, changed);
    std::vector<int> indexes;
    for (const json& p : cfg["ports"]) {
        // Device 0 belongs to slave 9 on both ports; slave 10 is device 1 of the second port and
        // has a count of its own.
        for (const json& io : p["devices"][0]["ios"]) {
            indexes.push_back(io["parameters"]["index"].get<int>());
        }
    }
    ASSERT_EQ(indexes.size(), 255u);
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(indexes[static_cast<std::size_t>(i)], i + 1);
    }
    EXPECT_TRUE(isJson(cfg["ports"][1]["devices"][1]["ios"][0]["parameters"], {{"index", 1}}));

    // Counts start anew in each call, so the 255 ios already numbered use up the range again and
    // the added one, the 256th, fails.
    cfg["ports"][1]["devices"][0]["ios"].push_back(levelIo("overflow"));
    EXPECT_EQ(errorOf([&] { process(cfg, changed); }),
              "sens_lin: index limit exceeded (slave_id=9, current=255, max=255)");
}

// Ports, devices and ios are walked in every shape the loader walks, so no io it loads goes unnumbered.
TEST(PreprocessSensLin, WalksTheShapesTheLoaderWalks) {
    // Objects are walked in key order, not in the order written here: port a comes before b, and
    // io y before z. That gives y 1, z 2 and, on port b, q 3.
    json cfg = {{"ports",
                 {{"b", port({{"x", linDevice("3_1", {{"q", levelIo("late")}})}})},
                  {"a", port(json::array(
                            {linDevice("3_1", {{"z", levelIo("second")}, {"y", levelIo("first")}})}))}}}};
    bool changed = false;
    process(cfg, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(isJson(cfg["ports"]["a"]["devices"][0]["ios"]["y"]["parameters"], {{"index", 1}}));
    EXPECT_TRUE(isJson(cfg["ports"]["a"]["devices"][0]["ios"]["z"]["parameters"], {{"index", 2}}));
    EXPECT_TRUE(isJson(cfg["ports"]["b"]["devices"]["x"]["ios"]["q"]["parameters"], {{"index", 3}}));

    // A null io becomes one holding its parameters.
    json nullIo = ports(json::array({port(json::array({linDevice("3_1", json::array({nullptr}))}))}));
    process(nullIo, changed);
    EXPECT_TRUE(isJson(nullIo["ports"][0]["devices"][0]["ios"][0], {{"parameters", {{"index", 1}}}}));

    brelund::TemplateCacheCleanupGuard guard;
    const auto objects = brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false);
    // The loader turns the indexes 1, 2 and 3 into the addresses 1000, 1002 and 1004, two apart. A
    // set drops duplicates, so two ios with the same address would leave fewer than three.
    std::set<int> registers;
    for (const auto& [id, object] : objects) {
        registers.insert(object->initList.at(0).at("address").get<int>());
    }
    EXPECT_EQ(objects.size(), 3u);
    EXPECT_EQ(registers, (std::set<int>{1000, 1002, 1004}));
}

TEST(PreprocessSensLin, LeavesEverythingElseAlone) {
    // A null or scalar in place of ports, devices or ios counts as nothing to walk, and so does a
    // port that is no object. Device types are matched exactly, so "sens_lin" is another type, and
    // a device without a type is passed over.
    const json untouched[] = {
        json::array(),
        json("text"),
        json::object(),
        {{"ports", nullptr}},
        {{"ports", 5}},
        {{"ports", json::array({"a port", 5, nullptr})}},
        ports(json::array({json::object()})),
        ports(json::array({port(nullptr)})),
        ports(json::array({port(json::array({linDevice("5_1", nullptr)}))})),
        ports(json::array({port(json::array({{{"type", "SENS_LIN"}, {"address", "5_1"}}}))})),
        // Nothing to walk: scalars where the ports, devices or ios belong, and ports that are not objects.
        {{"ports", json::array({5, "x", nullptr, {{"devices", nullptr}}, {{"devices", 5}}, json::object()})}},
        {{"ports", "x"}},
        {{"ports", true}},
        ports(json::array({port("x")})),
        ports(json::array({port(2.5)})),
        ports(json::array({port(json::array({linDevice("5_1", 7)}))})),
        ports(json::array({port(json::array({linDevice("5_1", "x")}))})),
        ports(json::array({port(json::array({linDevice("5_1", false)}))})),
        ports(json::array({port(json::array({linDevice("5_1", json::array())}))})),
        ports(json::array({port(json::array({linDevice("5_1", json::object())}))})),
        // Other devices are not read beyond their type, however malformed.
        ports(
            json::array({port(json::array({{{"type", "BL_MS"}, {"address", "x"}, {"ios", 5}},
                                           {{"address", 1}, {"ios", json::array({levelIo("a")})}},
                                           {{"type", "sens_lin"}, {"ios", json::array({levelIo("b")})}}}))})),
    };
    for (const json& description : untouched) {
        SCOPED_TRACE(description.dump());
        json cfg = description;
        bool changed = false;
        EXPECT_NO_THROW(process(cfg, changed));
        EXPECT_FALSE(changed);
        EXPECT_TRUE(isJson(cfg, description));
    }
}

// Elements are held to stricter rules than the containers around them: a device must be an object
// whose type, if present, is a string, and an io must be an object or null. Breaking this raises
// the json library's own type_error rather than a SENS_LIN message.
TEST(PreprocessSensLin, MalformedDevicesAndIosFail) {
    const json cases[] = {
        ports(json::array({port(json::array({5}))})),
        ports(json::array({port(json::array({nullptr}))})),
        ports(json::array({port(json::array({{{"type", 1}}}))})),
        ports(json::array({port(json::array({linDevice("5_1", json::array({"io"}))}))})),
        ports(json::array({port(json::array({linDevice("5_1", json::array({5}))}))})),
        ports(json::array({port(json::array({linDevice("5_1", {{"a", true}})}))})),
        ports(json::array({port({{"d", 5}})})),
    };
    for (const json& description : cases) {
        SCOPED_TRACE(description.dump());
        json cfg = description;
        bool changed = false;
        EXPECT_THROW(process(cfg, changed), json::type_error);
    }
}

}  // namespace
