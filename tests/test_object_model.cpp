/*
 * Checks how json descriptions of inputs become IoInfo objects, and how those objects fill frames,
 * name cells and build ping topics. The tests use the base class, derived kinds that also take a
 * device json, and two local subclasses: one with a predictable scaling that can throw, one that
 * counts its destruction. Objects are built directly or through the tables from GetFactoryMap.
 * Frames are often compared as dumped text, so number formatting matters there. The detail helpers
 * that turn doubles or json into bounded integers are tested last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "talvexor/map.h"

using brelund::IoInfo;

namespace {

// A device class that maps one channel and can be told to fail while scaling.
class probe : public IoInfo {
  public:
    // The channel feeds the cell "value" and is also the ping channel, so one class serves the
    // frame tests and the topic tests.
    probe(const json& io, bool failing) : IoInfo(io), failing(failing) {
        channels.emplace("Temperature", "value");
        pingChannel = "Temperature";
    }
    // Doubling tells scaled numbers from raw ones. The limit is exclusive and applies to each
    // value by itself: with failing set, 200 throws while 50 gives 100.
    double postprocessingValue(const std::string&, const std::string&, double v) const override {
        if (failing && v > 100) {
            throw std::runtime_error("too hot");
        }
        return v * 2;
    }
    bool failing;
};

// Counts destructions of a member, to show an object is destroyed whole through a base handle.
struct Tracker {
    // Not owned. The int must outlive the Tracker, because the destructor writes through this
    // pointer.
    int* count;
    ~Tracker() { ++*count; }
};
class tracked : public brelund::ZigBeeIoInfo {
  public:
    // The braces build tracker in place, with no temporary whose destruction would be counted too.
    tracked(const json& device, const json& io, int* count) : ZigBeeIoInfo(device, io, "X"), tracker{count} {}
    Tracker tracker;
};

}  // namespace

// Fractional ports are cut toward zero, so 2.7 gives 2 and -2.7 gives -2, and booleans count as 1
// and 0. An absent type reads as "unknown" and an absent port as 0.
TEST(IoInfo, ReadsTypePortAndId) {
    struct Case {
        json io;
        std::string type;
        int port;
    } cases[] = {
        {{{"id", "a"}}, "unknown", 0},
        {{{"id", "a"}, {"type", "meter_co2"}, {"port", 3}}, "meter_co2", 3},
        {{{"id", "a"}, {"port", 2.7}}, "unknown", 2},
        {{{"id", "a"}, {"port", -2.7}}, "unknown", -2},
        {{{"id", "a"}, {"port", true}}, "unknown", 1},
        {{{"id", "a"}, {"port", false}}, "unknown", 0},
        {{{"id", "a"}, {"port", -7}}, "unknown", -7},
    };
    for (const Case& c : cases) {
        IoInfo io(c.io);
        EXPECT_EQ(io.ioType, c.type) << c.io.dump();
        EXPECT_EQ(io.port, c.port) << c.io.dump();
        EXPECT_EQ(io.ioId, "a");
        EXPECT_EQ(io.sourceKind, 0);
        EXPECT_TRUE(io.initList.is_null());
        EXPECT_FALSE(io.hasInlineTemplate);
        EXPECT_TRUE(io.channels.empty());
        EXPECT_TRUE(io.spare.empty());
    }
}

// Values of the wrong kind and a missing id raise the json library's own exceptions. A null port
// is an error, unlike an absent one.
TEST(IoInfo, RejectsBadTypePortAndId) {
    const json bad[] = {
        {{"id", "a"}, {"port", "1"}},
        {{"id", "a"}, {"port", nullptr}},
        {{"id", "a"}, {"type", 5}},
        {{"id", 5}},
        json::object(),
    };
    for (const json& io : bad) {
        EXPECT_THROW(IoInfo{io}, json::exception) << io.dump();
    }
    // Ports that do not fit an int are refused instead of wrapping around.
    const json huge[] = {
        {{"id", "a"}, {"port", 4294967298LL}},
        {{"id", "a"}, {"port", 1e300}},
        {{"id", "a"}, {"port", std::numeric_limits<uint64_t>::max()}},
        {{"id", "a"}, {"port", std::nan("")}},
    };
    // 4294967298 is 2^32 + 2, so plain narrowing to 32 bits would give the believable port 2.
    // json::exception does not derive from std::runtime_error, so the expected type also tells a
    // range failure from a wrong kind.
    for (const json& io : huge) {
        EXPECT_THROW(IoInfo{io}, std::runtime_error) << io.dump();
    }
}

TEST(IoInfo, DefaultProcessValueAppendsMaxAvgMinAsFloats) {
    probe p({{"id", "t"}}, false);
    json frame;
    // The arguments run average, maximum, minimum: 2, 3, 1 double to avg 4.0, max 6.0 and min 2.0.
    // The dump sorts its keys, so it does not show the order of writing.
    p.processValue(frame, "Temperature", 2, 3, 1);
    EXPECT_EQ(frame.dump(), R"({"value":{"avg":[4.0],"max":[6.0],"min":[2.0]}})");
    // A second call on the same frame appends to the arrays instead of replacing them.
    p.processValue(frame, "Temperature", 5, 5, 5);
    EXPECT_EQ(frame["value"]["max"].size(), 2u);
    EXPECT_TRUE(frame["value"]["avg"][1].is_number_float());
}

TEST(IoInfo, ProcessValueFailures) {
    probe p({{"id", "t"}}, true);
    // The unrelated key shows that an unknown channel leaves the frame untouched.
    json frame = {{"other", 1}};
    EXPECT_THROW(
        {
            try {
                p.processValue(frame, "Humidity", 1, 1, 1);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Key by topic \"Humidity\" not found!");
                // Rethrown so that the outer EXPECT_THROW still sees the exception once its text
                // has been checked.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(frame.dump(), R"({"other":1})");

    // The array whose value failed stays null; the ones before it are written.
    json partial;
    // The maximum 50 is scaled first and stored as 100.0, then the average 200 throws. The minimum
    // is never reached, so its key is absent.
    EXPECT_THROW(p.processValue(partial, "Temperature", 200, 50, 10), std::runtime_error);
    EXPECT_EQ(partial.dump(), R"({"value":{"avg":null,"max":[100.0]}})");

    // Here "max" holds a number, not an array, so appending to it must raise a type error.
    json wrongKind = {{"value", {{"max", 3}}}};
    EXPECT_THROW(p.processValue(wrongKind, "Temperature", 1, 1, 1), json::type_error);
}

TEST(IoInfo, InitFrameAndQueries) {
    probe p({{"id", "t"}}, false);
    json frame;
    p.initFrame(frame, "value");
    EXPECT_EQ(frame.dump(), R"({"value":{}})");
    frame["value"]["max"] = {1};
    // The cell already exists, so this call must keep the readings collected in it.
    p.initFrame(frame, "value");
    EXPECT_EQ(frame.dump(), R"({"value":{"max":[1]}})");

    EXPECT_EQ(p.getServerCellName("Temperature"), "value");
    p.mqttDevice = "wb-msw2_12";
    EXPECT_EQ(p.getPingTopic(), "/devices/wb-msw2_12/controls/Temperature/meta/error");
    // Without a ping channel the topic is still built, with an empty segment between two slashes.
    p.pingChannel.clear();
    EXPECT_EQ(p.getPingTopic(), "/devices/wb-msw2_12/controls//meta/error");

    auto cells = p.getCells();
    // cells is a separate value, so emptying it must leave the object's channels alone.
    cells.clear();
    EXPECT_EQ(p.channels.size(), 1u);
    EXPECT_EQ(p.getTargetSize("value", 12), 1);
}

TEST(IoInfo, SortedCellsAreBytewise) {
    IoInfo io(json{{"id", "x"}});
    EXPECT_TRUE(io.getSortedCells().empty());
    io.channels = {{"b", "1"},       {"a", "2"},       {"B", "3"},       {"Input 10", "v"},
                   {"Input 2", "v"}, {"Input 1", "v"}, {"\xD0\x9A", "v"}};
    // "Input 10" comes before "Input 2" because the character 1 sorts below 2; digits are not read
    // as numbers. The last name starts with byte 0xD0, which sorts after the ASCII letters only
    // when bytes compare as unsigned.
    EXPECT_EQ(io.getSortedCells(),
              (std::vector<std::string>{"B", "Input 1", "Input 10", "Input 2", "a", "b", "\xD0\x9A"}));
}

// Each kind takes its identity from other device keys: address for ZigBeeIoInfo, id and type for
// RemoteSource, type alone for WbGpio, whose name is fixed. The closing checks leave out each of
// these keys in turn, and one gives address the wrong kind.
TEST(Bases, ZigBeeRemoteAndGpio) {
    const json io = {{"id", "i1"}, {"type", "meter_temperature"}, {"port", 1}};
    brelund::ZigBeeIoInfo z({{"address", "0x00158d0001"}}, io, "WSDCGQ01LM");
    EXPECT_EQ(z.sourceKind, 2);
    EXPECT_EQ(z.deviceType, "WSDCGQ01LM");
    EXPECT_EQ(z.name, "0x00158d0001");
    EXPECT_EQ(z.mqttDevice, "0x00158d0001");
    EXPECT_EQ(z.address, "0x00158d0001");

    brelund::RemoteSource r({{"type", "NEIGHBOURS_DEFAULT"}, {"id", "ctrl2"}}, io);
    EXPECT_EQ(r.sourceKind, 3);
    EXPECT_EQ(r.deviceType, "NEIGHBOURS_DEFAULT");
    EXPECT_EQ(r.name, "ctrl2");

    brelund::WbGpio g({{"type", "DI_HVD_16"}}, io);
    EXPECT_EQ(g.sourceKind, 4);
    EXPECT_EQ(g.deviceType, "DI_HVD_16");
    EXPECT_EQ(g.name, "wb-gpio");
    EXPECT_EQ(g.mqttDevice, "wb-gpio");
    EXPECT_EQ(g.address, "wb-gpio");

    EXPECT_THROW(brelund::ZigBeeIoInfo(json::object(), io, "X"), json::exception);
    EXPECT_THROW(brelund::ZigBeeIoInfo({{"address", 5}}, io, "X"), json::exception);
    EXPECT_THROW(brelund::RemoteSource({{"type", "NEIGHBOURS_DEFAULT"}}, io), json::exception);
    EXPECT_THROW(brelund::RemoteSource({{"id", "c"}}, io), json::exception);
    EXPECT_THROW(brelund::WbGpio(json::object(), io), json::exception);
}

TEST(Bases, NeighboursDefaultThroughItsEntry) {
    const json device = {{"type", "NEIGHBOURS_DEFAULT"}, {"id", "ctrl2"}};
    const json io = {{"id", "t1"}, {"type", "meter_temperature"}};
    auto table = GetFactoryMap<brelund::IoInfo>();
    std::unique_ptr<IoInfo> object = table.at("NEIGHBOURS_DEFAULT")(device, io);
    // The cast succeeds only if the entry built the derived class and not a plain IoInfo.
    EXPECT_NE(dynamic_cast<brelund::neighbours_default*>(object.get()), nullptr);
    EXPECT_EQ(object->channels, (brelund::ChannelMap{{"t1", "value"}}));
    EXPECT_EQ(object->pingChannel, "t1");
    EXPECT_EQ(object->sourceKind, 3);
    EXPECT_EQ(object->name, "ctrl2");
    EXPECT_EQ(object->mqttDevice, "ctrl2");
    EXPECT_EQ(object->address, "ctrl2");
    EXPECT_EQ(object->deviceType, "NEIGHBOURS_DEFAULT");
    EXPECT_EQ(object->getPingTopic(), "/devices/ctrl2/controls/t1/meta/error");

    // The same type also has an entry in the table of the intermediate base, and a constructor's
    // json exception passes through that entry to the caller.
    auto remote = GetFactoryMap<brelund::RemoteSource>();
    EXPECT_EQ(remote.at("NEIGHBOURS_DEFAULT")(device, io)->ioId, "t1");
    EXPECT_THROW(remote.at("NEIGHBOURS_DEFAULT")({{"type", "NEIGHBOURS_DEFAULT"}, {"id", 2}}, io),
                 json::exception);
}

TEST(Bases, DestroyedWholeThroughBaseHandle) {
    int destroyed = 0;
    {
        // Deleting through the base handle reaches the Tracker member only if IoInfo has a virtual
        // destructor.
        std::unique_ptr<IoInfo> object =
            std::make_unique<tracked>(json{{"address", "a"}}, json{{"id", "i"}}, &destroyed);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Detail, PingFromFirstChannelAndWordConversion) {
    IoInfo io(json{{"id", "x"}, {"type", "meter_value"}, {"port", 9}});
    try {
        // With no channels there is nothing to ping, so the call must throw; FAIL ends the test if
        // it returns.
        brelund::detail::setPingToFirstChannel(io, "ELECTROTEST");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ELECTROTEST: unsupported io type 'meter_value' port 9");
    }
    io.channels.emplace("A", "value");
    brelund::detail::setPingToFirstChannel(io, "ELECTROTEST");
    EXPECT_EQ(io.pingChannel, "A");

    using brelund::detail::toUint32;
    // The conversion saturates: NaN and negatives give 0, fractions are cut, and larger values
    // stop at 4294967295. A bare cast of an out-of-range double would be undefined behaviour.
    EXPECT_EQ(toUint32(std::nan("")), 0u);
    EXPECT_EQ(toUint32(-3.5), 0u);
    EXPECT_EQ(toUint32(7.9), 7u);
    EXPECT_EQ(toUint32(4294967295.0), 4294967295u);
    EXPECT_EQ(toUint32(1e300), 4294967295u);
    EXPECT_EQ(toUint32(std::numeric_limits<double>::infinity()), 4294967295u);
}

// Unlike an IoInfo port, a count outside the int range is clamped rather than refused: 3000000000
// becomes the highest int. NaN becomes 0, and a string is still an error.
TEST(ObjectModel, CountsReadAsIntKeepTheirSign) {
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    const std::pair<json, int> cases[] = {
        {-100, -100},
        {-2.9, -2},
        {12.9, 12},
        {true, 1},
        {false, 0},
        {3000000000u, highest},
        {-3000000000LL, lowest},
        {1e300, highest},
        {-1e300, lowest},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), lowest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brelund::detail::toInt(c.first), c.second) << c.first.dump();
    }
    EXPECT_THROW(brelund::detail::toInt(json("3")), json::type_error);
}
