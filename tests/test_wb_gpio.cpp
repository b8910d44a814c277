/*
 * Checks the gpio input built from a device and an io json: which channel name it takes, what it
 * reports as ping topic, and what it traces when address or port is unusable. The small builders
 * make the two json inputs, build() looks up the factory under "DI_HVD_16" and calls it, and
 * errors() filters the captured traces. A capture keeps growing through a test, so the
 * table-driven tests compare its size before and after each build. The last test goes through
 * parseIoStructure instead of calling the factory directly.
 */
#include <gtest/gtest.h>

#include "talvexor/devices/wb_gpio/wbio_di_hvd_16.h"
#include "talvexor/map.h"
#include "trace_capture.h"

namespace brelund {
// An empty class is enough here: the loader test only has to pass an object of it to
// parseIoStructure.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

using brelund::IoInfo;

namespace {

json device(json address) {
    json out = {{"type", "DI_HVD_16"}, {"id", "gpio_ext"}};
    // A discarded value stands for "no address key at all". Null can't play that part, because a
    // null address is a case of its own.
    if (!address.is_discarded()) {
        out["address"] = std::move(address);
    }
    return out;
}

json io(json port) {
    return {{"id", "in5"}, {"type", "meter_state"}, {"port", std::move(port)}};
}

std::unique_ptr<IoInfo> build(const json& device, const json& io) {
    // at() throws std::out_of_range for an unregistered key, so a lost registration fails the test
    // instead of adding an empty entry to the map.
    return GetFactoryMap<IoInfo>().at("DI_HVD_16")(device, io);
}

// The error lines written so far.
std::vector<TraceLine> errors(const TraceCapture& capture) {
    std::vector<TraceLine> out;
    for (const TraceLine& line : capture.lines()) {
        if (line.level == 4) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace

TEST(WbGpio, InputOfAModule) {
    auto object = build(device(2), io(5));
    EXPECT_NE(dynamic_cast<const brelund::wbio_di_hvd_16*>(object.get()), nullptr);
    // The channel name joins address and port: address 2 and port 5 give EXT2_IN5.
    EXPECT_EQ(object->channels, (brelund::ChannelMap{{"EXT2_IN5", "value"}}));
    EXPECT_EQ(object->pingChannel, "EXT2_IN5");
    EXPECT_EQ(object->getPingTopic(), "/devices/wb-gpio/controls/EXT2_IN5/meta/error");
    EXPECT_EQ(object->name, "wb-gpio");
    EXPECT_EQ(object->mqttDevice, "wb-gpio");
    EXPECT_EQ(object->address, "wb-gpio");
    EXPECT_EQ(object->deviceType, "DI_HVD_16");
    EXPECT_EQ(object->sourceKind, 4);
    EXPECT_TRUE(object->initList.is_null());

    json frame;
    // The frame starts as null json, so processValue has to create the whole structure. Each
    // number ends up in an array of one element, the 0 under "min".
    object->processValue(frame, "EXT2_IN5", 1, 1, 0);
    EXPECT_EQ(frame, json::parse(R"({"value":{"max":[1.0],"avg":[1.0],"min":[0.0]}})"));

    // Only the total table lists the key.
    EXPECT_EQ(GetFactoryMap<brelund::ZigBeeIoInfo>().count("DI_HVD_16"), 0u);
    EXPECT_EQ(GetFactoryMap<brelund::Serial>().count("DI_HVD_16"), 0u);
    EXPECT_EQ(GetFactoryMap<brelund::RemoteSource>().count("DI_HVD_16"), 0u);
}

TEST(WbGpio, ModuleAddresses) {
    TraceCapture capture;
    const json absent(json::value_t::discarded);
    // Addresses 1 to 8 keep their number and the rest fall back to EXT0. A number out of range
    // does so silently, while text that can't be converted or an unsupported type also leaves one
    // trace. Fractions are cut, so 8.99 still gives 8. 4294967298 is 2^32 + 2 and would turn into
    // a valid 2 if it were narrowed to 32 bits before the range check; -4294967294.0 covers the
    // same wrap from below. Strings follow stoi: leading blanks and a plus sign are accepted, and
    // " 4x" stops at the x.
    struct Case {
        json address;
        const char* channel;
        int traceLine;  // 0: no trace
    } cases[] = {
        {1, "EXT1_IN5", 0},
        {8, "EXT8_IN5", 0},
        {3u, "EXT3_IN5", 0},
        {"3", "EXT3_IN5", 0},
        {" 4x", "EXT4_IN5", 0},
        {"+7", "EXT7_IN5", 0},
        {2.9, "EXT2_IN5", 0},
        {8.99, "EXT8_IN5", 0},
        {0.5, "EXT0_IN5", 0},
        {9, "EXT0_IN5", 0},
        {0, "EXT0_IN5", 0},
        {-1, "EXT0_IN5", 0},
        {"-1", "EXT0_IN5", 0},
        {"9", "EXT0_IN5", 0},
        {4294967298u, "EXT0_IN5", 0},
        {int64_t{4294967298}, "EXT0_IN5", 0},
        {-4294967294.0, "EXT0_IN5", 0},
        {1e300, "EXT0_IN5", 0},
        {"abc", "EXT0_IN5", 30},
        {"", "EXT0_IN5", 30},
        {true, "EXT0_IN5", 33},
        {nullptr, "EXT0_IN5", 33},
        {absent, "EXT0_IN5", 33},
        {"99999999999", "EXT0_IN5", 33},
        {json::array({2}), "EXT0_IN5", 33},
    };
    for (const Case& c : cases) {
        const json dev = device(c.address);
        SCOPED_TRACE(dev.dump());
        // Traces of earlier cases are still in the capture, so only the growth counts.
        const std::size_t before = errors(capture).size();
        auto object = build(dev, io(5));
        EXPECT_EQ(object->channels, (brelund::ChannelMap{{c.channel, "value"}}));
        EXPECT_EQ(object->pingChannel, c.channel);

        const std::vector<TraceLine> lines = errors(capture);
        if (c.traceLine == 0) {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1);
        const TraceLine& line = lines.back();
        EXPECT_EQ(line.unit, "devices/wb_gpio/wbio_di_hvd_16.h");
        EXPECT_EQ(line.line, c.traceLine);
        EXPECT_EQ(line.function, "operator()");
        // Text without a leading number ends with the exception's "stoi", whereas "99999999999",
        // which overflows int, gets the plain message.
        EXPECT_EQ(line.message, c.traceLine == 30
                                    ? "Parse structure error! Check address of " + dev.dump() + ". stoi"
                                    : "Parse structure error! Check address of " + dev.dump());
    }
}

TEST(WbGpio, PortsOutsideTheModule) {
    TraceCapture capture;
    // false counts as port 0 and is refused, just as true counts as port 1 and is accepted below.
    for (const json& port : {json(0), json(17), json(-3), json(false), json(nullptr)}) {
        // The address is not read for such a port: "abc" adds no trace of its own.
        const json dev = device("abc");
        json input = io(port);
        // Null marks the case where the io has no "port" key.
        if (port.is_null()) {
            input.erase("port");
        }
        SCOPED_TRACE(input.dump());
        const std::size_t before = errors(capture).size();
        auto object = build(dev, input);
        EXPECT_TRUE(object->channels.empty());
        EXPECT_EQ(object->pingChannel, "");
        // With an empty ping channel the topic keeps both slashes around the gap.
        EXPECT_EQ(object->getPingTopic(), "/devices/wb-gpio/controls//meta/error");

        const std::vector<TraceLine> lines = errors(capture);
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().unit, "devices/wb_gpio/wbio_di_hvd_16.h");
        EXPECT_EQ(lines.back().line, 14);
        EXPECT_EQ(lines.back().function, "wbio_di_hvd_16");
        EXPECT_EQ(lines.back().message, "Parse structure error! Check ports of " + dev.dump() + ".");
    }
    // Both ends of the range are inputs.
    EXPECT_EQ(build(device(1), io(1))->pingChannel, "EXT1_IN1");
    EXPECT_EQ(build(device(1), io(16))->pingChannel, "EXT1_IN16");
    EXPECT_EQ(build(device(1), io(true))->pingChannel, "EXT1_IN1");
}

TEST(WbGpio, LoaderStoresTracedInputs) {
    TraceCapture capture;
    const json cfg = {
        {"ports", json::array({{{"devices", json::array({{{"type", "DI_HVD_16"},
                                                          {"address", "x"},
                                                          {"ios", json::array({io(0), io(3)})}}})}}})}};
    brelund::TemplateCacheCleanupGuard guard;
    // Both ios share the id "in5": the first one stays.
    auto result = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result.at("in5")->channels.empty());

    const std::vector<TraceLine> lines = errors(capture);
    // Two traces but one stored entry: the second io is built, and its address "x" read, before
    // its duplicate id drops it. Port 0 fails first, without reading the address.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 14);
    EXPECT_EQ(lines[1].line, 30);

    // A device without "type" fails in the base; the loader never gets that far, a host calling the entry
    // does.
    EXPECT_THROW(build({{"address", 1}}, io(2)), json::exception);
}
