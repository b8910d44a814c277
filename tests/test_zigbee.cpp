/*
 * Builds io objects for five ZigBee device types through the library's factory maps and checks
 * what each object exposes: its channel map, ping channel and topic, phase count, and the frame
 * cells a reading lands in. The helpers make the device and io JSON and pass it to a factory, or
 * turn a thrown exception into a value that a table row can hold. Most tests walk such a table and
 * build a fresh object per row. Tests that check trace output open a TraceCapture before the first
 * build, because it sets up the logger whose files are read back afterwards.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvexor/devices/zigbee/bl_kutz_3.h"
#include "talvexor/devices/zigbee/llkzmk11lm.h"
#include "talvexor/devices/zigbee/sjcgq11lm.h"
#include "talvexor/devices/zigbee/ts011f_plug_1.h"
#include "talvexor/devices/zigbee/wsdcgq01lm.h"
#include "talvexor/map.h"
#include "trace_capture.h"

namespace brelund {
// Has no members; the loader test needs a complete type here to create the guard it passes to
// parseIoStructure.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

using brelund::ChannelMap;
using brelund::IoInfo;

namespace {

// Every device made by device() shares this address, so names, MQTT device and ping topics can be
// compared with one constant.
const char* const kAddress = "0x00158d0004a1b2c3";

json device(const std::string& type) {
    return {{"type", type}, {"id", "zb1"}, {"address", kAddress}};
}

// Null parameters leave the "parameters" key out altogether. A test that needs the key present
// with a null value has to set it on the returned object.
json io(const std::string& type, int port = 0, json parameters = nullptr) {
    json out = {{"id", "io1"}, {"type", type}, {"port", port}};
    if (!parameters.is_null()) {
        out["parameters"] = std::move(parameters);
    }
    return out;
}

std::unique_ptr<IoInfo> build(const std::string& key, const json& io) {
    // The key both selects the factory and becomes the device's "type", so the two cannot
    // disagree.
    return GetFactoryMap<IoInfo>().at(key)(device(key), io);
}

// Gives the exception text, or an empty string when the object was built. The object itself is
// dropped at once, so this only answers whether and how construction fails.
std::string errorOf(const std::string& key, const json& io) {
    try {
        build(key, io);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Gives the JSON library's id for a type error: 302 for a value of the wrong type, 306 for value()
// called on something that is not an object. Zero means the build succeeded; exceptions of other
// kinds pass through and fail the test.
int typeErrorOf(const std::string& key, const json& io) {
    try {
        build(key, io);
    } catch (const json::type_error& e) {
        return e.id;
    }
    return 0;
}

// Phase A channels carry no suffix, while B and C add one. All three maps point at the same
// targets, so readings of different phases meet under one output key.
const ChannelMap kPhaseA{{"energy", "AP energy"}, {"power", "P"}, {"current", "Irms"}};
const ChannelMap kPhaseB{
    {"energy_phase_b", "AP energy"}, {"power_phase_b", "P"}, {"current_phase_b", "Irms"}};
const ChannelMap kPhaseC{
    {"energy_phase_c", "AP energy"}, {"power_phase_c", "P"}, {"current_phase_c", "Irms"}};

// The channel names of the three phases do not overlap, so insert drops nothing and the result has
// nine entries.
ChannelMap allPhases() {
    ChannelMap out = kPhaseA;
    out.insert(kPhaseB.begin(), kPhaseB.end());
    out.insert(kPhaseC.begin(), kPhaseC.end());
    return out;
}

}  // namespace

// For the BL_KUTz_3 meter, port picks the phase only when phase_count is 1 or absent: port 2 gives
// the phase B map, and port 4 gives no channels with "last_seen" as the ping channel. With
// phase_count 3 the port does not matter, so ports 2 and 9 both expect all nine channels.
TEST(ZigBee, ChannelMapsAndPingChannels) {
    const ChannelMap sensorHealth{{"linkquality", "link_quality"},
                                  {"voltage", "voltage"},
                                  {"battery", "battery"},
                                  {"last_seen", "last_seen"}};
    // ping: the exact ping channel, or "*" for one of several mapped channels.
    struct Case {
        const char* key;
        json io;
        ChannelMap channels;
        const char* ping;
    } cases[] = {
        {"LLKZMK11LM",
         io("meter_wireless_health"),
         {{"linkquality", "link_quality"}, {"temperature", "temperature"}, {"last_seen", "last_seen"}},
         "*"},
        {"LLKZMK11LM", io("meter_electricity"), {{"consumption", "AP energy"}, {"power", "P"}}, "*"},
        {"LLKZMK11LM", io("control_electricity", 2), {{"state_l2", "value"}}, "state_l2"},
        {"TS011F_PLUG_1",
         io("meter_wireless_health"),
         {{"linkquality", "link_quality"}, {"last_seen", "last_seen"}},
         "*"},
        {"TS011F_PLUG_1",
         io("meter_electricity"),
         {{"energy", "AP energy"}, {"current", "Irms"}, {"power", "P"}},
         "*"},
        {"TS011F_PLUG_1", io("meter_state"), {{"state", "value"}}, "state"},
        {"TS011F_PLUG_1", io("control_electricity", 4), {{"state", "value"}}, "state"},
        {"BL_KUTz_3", io("meter_temperature", 1), {{"temperature", "value"}}, "temperature"},
        {"BL_KUTz_3", io("meter_temperature", 2), {}, "last_seen"},
        {"BL_KUTz_3",
         io("meter_wireless_health"),
         {{"linkquality", "link_quality"}, {"last_seen", "last_seen"}, {"timeout", "watchdog_timer"}},
         "*"},
        {"BL_KUTz_3", io("meter_electricity", 1, {{"phase_count", 1}}), kPhaseA, "*"},
        {"BL_KUTz_3", io("meter_electricity", 2, {{"phase_count", 1}}), kPhaseB, "*"},
        {"BL_KUTz_3", io("meter_electricity", 3), kPhaseC, "*"},
        {"BL_KUTz_3", io("meter_electricity", 4, {{"phase_count", 1}}), {}, "last_seen"},
        {"BL_KUTz_3", io("meter_electricity", 2, {{"phase_count", 3}}), allPhases(), "*"},
        {"BL_KUTz_3", io("meter_electricity", 9, {{"phase_count", 3}}), allPhases(), "*"},
        {"BL_KUTz_3", io("meter_state", 1), {{"K1", "value"}}, "K1"},
        {"BL_KUTz_3", io("control_electricity", 3), {{"K3", "value"}}, "K3"},
        {"WSDCGQ01LM", io("meter_temperature"), {{"temperature", "value"}}, "temperature"},
        {"WSDCGQ01LM", io("meter_wireless_health"), sensorHealth, "last_seen"},
        {"WSDCGQ01LM", io("meter_humidity"), {{"humidity", "value"}}, "humidity"},
        {"WSDCGQ01LM", io("meter_state"), {}, ""},
        {"SJCGQ11LM", io("meter_temperature"), {{"temperature", "value"}}, "temperature"},
        {"SJCGQ11LM", io("meter_wireless_health"), sensorHealth, "last_seen"},
        {"SJCGQ11LM", io("meter_state"), {{"water_leak", "value"}}, "water_leak"},
        {"SJCGQ11LM", io("meter_humidity"), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.io.dump());
        auto object = build(c.key, c.io);
        EXPECT_EQ(object->channels, c.channels);
        if (std::string(c.ping) == "*") {
            // Accepts whichever mapped channel was chosen, but it must be a key of the map; an
            // unmapped or empty ping channel fails.
            EXPECT_EQ(object->channels.count(object->pingChannel), 1u) << object->pingChannel;
        } else {
            EXPECT_EQ(object->pingChannel, c.ping);
        }
        // The topic joins address and ping channel, for example ".../controls/K1/meta/error". Rows
        // with an empty ping channel therefore expect "controls//meta".
        EXPECT_EQ(object->getPingTopic(),
                  std::string("/devices/") + kAddress + "/controls/" + object->pingChannel + "/meta/error");
        EXPECT_TRUE(object->initList.is_null());
    }
}

// Each key must be present in both the general and the ZigBee factory map and yield the same class
// from either, and must be absent from the serial, Modbus and remote tables.
TEST(ZigBee, ObjectsPerKeyAndTables) {
    struct Case {
        const char* key;
        // Lambdas without captures convert to this plain function pointer. They cast pointers, so
        // a wrong class gives null and a failed check instead of a thrown bad_cast.
        bool (*isClass)(const IoInfo&);
    } cases[] = {
        {"LLKZMK11LM",
         [](const IoInfo& o) { return dynamic_cast<const brelund::llkzmk11lm*>(&o) != nullptr; }},
        {"WSDCGQ01LM",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wsdcgq01lm*>(&o) != nullptr; }},
        {"SJCGQ11LM", [](const IoInfo& o) { return dynamic_cast<const brelund::sjcgq11lm*>(&o) != nullptr; }},
        {"TS011F_PLUG_1",
         [](const IoInfo& o) { return dynamic_cast<const brelund::ts011f_plug_1*>(&o) != nullptr; }},
        {"BL_KUTz_3", [](const IoInfo& o) { return dynamic_cast<const brelund::bl_kutz_3*>(&o) != nullptr; }},
    };
    const json health = io("meter_wireless_health");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::unique_ptr<IoInfo> fromTotal = build(c.key, health);
        std::unique_ptr<IoInfo> fromZigBee =
            GetFactoryMap<brelund::ZigBeeIoInfo>().at(c.key)(device(c.key), health);
        // The raw pointers only borrow; the two unique_ptrs above keep the objects alive through
        // the loop.
        for (const IoInfo* object : {fromTotal.get(), fromZigBee.get()}) {
            EXPECT_TRUE(c.isClass(*object));
            EXPECT_EQ(object->deviceType, c.key);
            EXPECT_EQ(object->sourceKind, 2);
            EXPECT_EQ(object->name, kAddress);
            EXPECT_EQ(object->mqttDevice, kAddress);
            EXPECT_EQ(object->address, kAddress);
            EXPECT_EQ(object->ioId, "io1");
        }
        EXPECT_EQ(GetFactoryMap<brelund::Serial>().count(c.key), 0u);
        EXPECT_EQ(GetFactoryMap<brelund::Modbus>().count(c.key), 0u);
        EXPECT_EQ(GetFactoryMap<brelund::RemoteSource>().count(c.key), 0u);

        // The device's "address" names the object and must be a string.
        EXPECT_THROW(GetFactoryMap<IoInfo>().at(c.key)({{"type", c.key}}, health), json::exception);
        // A missing address may raise any JSON exception, but a numeric one has to be a type
        // error, which rules out turning 5 into "5".
        EXPECT_THROW(GetFactoryMap<IoInfo>().at(c.key)({{"type", c.key}, {"address", 5}}, health),
                     json::type_error);
    }
}

// The error text is made of device key, io type and port. The last row shows the defaults: without
// "type" it says 'unknown', and without "port" it says 0.
TEST(ZigBee, IoTypesWithoutChannels) {
    struct Case {
        const char* key;
        json io;
        const char* text;
    } cases[] = {
        {"LLKZMK11LM", io("meter_state", 1), "LLKZMK11LM: unsupported io type 'meter_state' port 1"},
        {"LLKZMK11LM", io("meter_temperature"), "LLKZMK11LM: unsupported io type 'meter_temperature' port 0"},
        {"TS011F_PLUG_1", io("meter_temperature", 2),
         "TS011F_PLUG_1: unsupported io type 'meter_temperature' port 2"},
        {"TS011F_PLUG_1", {{"id", "io1"}}, "TS011F_PLUG_1: unsupported io type 'unknown' port 0"},
    };
    for (const Case& c : cases) {
        // A build that succeeds gives an empty string, so a type that is wrongly accepted fails
        // here too.
        EXPECT_EQ(errorOf(c.key, c.io), c.text) << c.io.dump();
    }
    // The sensors keep such an io with nothing mapped.
    for (const char* key : {"WSDCGQ01LM", "SJCGQ11LM"}) {
        auto object = build(key, io("control_electricity"));
        EXPECT_TRUE(object->channels.empty()) << key;
        EXPECT_EQ(object->getPingTopic(), std::string("/devices/") + kAddress + "/controls//meta/error");
    }
}

// Fractions are cut toward zero (2.7 gives 2, -2.9 gives -2), true counts as 1, and numbers beyond
// int stop at its limits. 4294967297 is 2^32 + 1, which would become 1 if it were merely narrowed
// to 32 bits; the expected value is the int maximum.
TEST(ZigBee, EnergyMeterPhaseCount) {
    const int intMax = std::numeric_limits<int>::max();
    struct Case {
        json parameters;  // null: no "parameters"
        int phaseCount;
    } cases[] = {
        {nullptr, 1},
        {json::object(), 1},
        {{{"phase_count", 1}}, 1},
        {{{"phase_count", 3}}, 3},
        {{{"phase_count", 2.7}}, 2},
        {{{"phase_count", 1.9}}, 1},
        {{{"phase_count", true}}, 1},
        {{{"phase_count", 0}}, 0},
        {{{"phase_count", -1}}, -1},
        {{{"phase_count", -2}}, -2},
        {{{"phase_count", -2.9}}, -2},
        {{{"phase_count", 1e12}}, intMax},
        {{{"phase_count", -1e12}}, std::numeric_limits<int>::min()},
        {{{"phase_count", 4294967297u}}, intMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.dump());
        auto object = build("BL_KUTz_3", io("meter_electricity", 2, c.parameters));
        EXPECT_EQ(dynamic_cast<const brelund::bl_kutz_3&>(*object).phaseCount, c.phaseCount);
        // Only a count of exactly 1 selects by port, here port 2 and so phase B. Every other
        // count, zero and negatives included, maps all nine channels.
        EXPECT_EQ(object->channels, c.phaseCount == 1 ? kPhaseB : allPhases());
        for (const char* cell : {"AP energy", "P", "Irms", "last_seen"}) {
            // The size follows the phase count for each of these cells, and the 7 passed in has no
            // effect on it.
            EXPECT_EQ(object->getTargetSize(cell, 7), c.phaseCount) << cell;
        }
    }
    // Other io types keep one phase, whatever their parameters say.
    for (const json& other : {io("meter_state", 1, {{"phase_count", 3}}), io("meter_temperature", 1, "x"),
                              io("meter_wireless_health", 0, {{"phase_count", 3}})}) {
        // The temperature io even takes the string "x" as parameters without throwing, as it does
        // not need them to be an object.
        EXPECT_EQ(build("BL_KUTz_3", other)->getTargetSize("value", 5), 1) << other.dump();
    }

    // A quoted number is not converted. A phase_count that is present but null is rejected as
    // well, unlike an absent one, which gives 1.
    EXPECT_EQ(typeErrorOf("BL_KUTz_3", io("meter_electricity", 1, {{"phase_count", "3"}})), 302);
    EXPECT_EQ(typeErrorOf("BL_KUTz_3", io("meter_electricity", 1, {{"phase_count", nullptr}})), 302);
}

TEST(ZigBee, EnergyMeterParametersThatAreNoObjectHoldOnePhase) {
    for (const json& parameters : {json(7), json("phase_count=3"), json::array({3}), json(nullptr)}) {
        SCOPED_TRACE(parameters.dump());
        json electricity = io("meter_electricity", 2);
        // Set directly because io() would leave out a null, and the last case needs the key to
        // exist with a null value.
        electricity["parameters"] = parameters;
        auto object = build("BL_KUTz_3", electricity);
        EXPECT_EQ(dynamic_cast<const brelund::bl_kutz_3&>(*object).phaseCount, 1);
        EXPECT_EQ(object->channels, kPhaseB);
        EXPECT_EQ(object->getTargetSize("P", 3), 1);
    }
}

TEST(ZigBee, EnergyMeterTracesUnknownIoTypes) {
    // Must come before the build: lines written before the logger points at this capture's
    // directory would not be found by lines().
    TraceCapture capture;
    const json unknown = io("meter_humidity", 1, {{"note", "кухня"}});
    auto object = build("BL_KUTz_3", unknown);
    EXPECT_TRUE(object->channels.empty());
    EXPECT_EQ(object->pingChannel, "last_seen");
    EXPECT_EQ(object->getTargetSize("value", 3), 1);

    std::vector<TraceLine> errors;
    for (const TraceLine& line : capture.lines()) {
        // Level 4 is ERROR; lines at other levels, such as the logger's own start line, are left
        // out of the count.
        if (line.level == 4) {
            errors.push_back(line);
        }
    }
    // Stops the test on a wrong count, since errors[0] is read right after.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].unit, "devices/zigbee/bl_kutz_3.h");
    // This is the source line in bl_kutz_3.h that writes the trace. Adding or removing lines above
    // it there changes the number, both here and in the loader test.
    EXPECT_EQ(errors[0].line, 111);
    EXPECT_EQ(errors[0].function, "bl_kutz_3");
    // The message ends with the whole io as JSON. The Cyrillic note shows that non-ASCII text
    // reaches the file and comes back unchanged.
    EXPECT_EQ(errors[0].message, "Parse structure error! Incorrect: " + unknown.dump());

    // Known io types write nothing.
    const std::size_t before = capture.lines().size();
    // Port 2 maps no temperature channel, yet the type is known, so nothing may be written. The
    // comparison counts lines of every level, not just errors.
    build("BL_KUTz_3", io("meter_temperature", 2));
    build("BL_KUTz_3", io("meter_electricity", 7));
    EXPECT_EQ(capture.lines().size(), before);
}

// Temperature is scaled first and then shifted: 250 * 0.1 - 2 = 23. The two sensors and BL_KUTz_3
// round last_seen up, so 41.2 gives 42 and -3.5 gives -3, while LLKZMK11LM and TS011F_PLUG_1 pass
// 12.3 through. Humidity ignores its scale of 10 and stays 45.5.
TEST(ZigBee, ReadingsIntoFrames) {
    struct Reading {
        const char* key;
        json io;
        const char* channel;
        double in;
        const char* cell;
        double out;
    } cases[] = {
        {"WSDCGQ01LM", io("meter_temperature", 0, {{"scale", 0.1}, {"offset", -2}}), "temperature", 250,
         "value", 23},
        {"WSDCGQ01LM", io("meter_wireless_health"), "last_seen", 41.2, "last_seen", 42},
        {"WSDCGQ01LM", io("meter_wireless_health"), "last_seen", -3.5, "last_seen", -3},
        {"WSDCGQ01LM", io("meter_wireless_health"), "battery", 87.5, "battery", 87.5},
        {"WSDCGQ01LM", io("meter_humidity", 0, {{"scale", 10}}), "humidity", 45.5, "value", 45.5},
        {"SJCGQ11LM", io("meter_temperature", 0, {{"offset", 0.5}}), "temperature", 20, "value", 20.5},
        {"SJCGQ11LM", io("meter_wireless_health"), "last_seen", 7.0001, "last_seen", 8},
        {"SJCGQ11LM", io("meter_state"), "water_leak", 1, "value", 1},
        {"BL_KUTz_3", io("meter_wireless_health"), "last_seen", 12.3, "last_seen", 13},
        {"BL_KUTz_3", io("meter_wireless_health"), "linkquality", 12.3, "link_quality", 12.3},
        {"BL_KUTz_3", io("meter_electricity", 1), "power", 1500.25, "P", 1500.25},
        {"LLKZMK11LM", io("meter_wireless_health"), "last_seen", 12.3, "last_seen", 12.3},
        {"TS011F_PLUG_1", io("meter_wireless_health"), "last_seen", 12.3, "last_seen", 12.3},
    };
    for (const Reading& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.channel + " " + std::to_string(c.in));
        auto object = build(c.key, c.io);
        json frame;
        // One value serves as all three readings, so max, avg and min must each come out equal to
        // c.out.
        object->processValue(frame, c.channel, c.in, c.in, c.in);
        ASSERT_EQ(frame.size(), 1u);
        for (const char* kind : {"max", "avg", "min"}) {
            // Indexing a missing key adds a null, whose size is 0, so a reading stored under
            // another name stops here before element 0 is read.
            ASSERT_EQ(frame[c.cell][kind].size(), 1u) << kind;
            EXPECT_DOUBLE_EQ(frame[c.cell][kind][0].get<double>(), c.out) << kind;
        }
    }
    // Three payload keys of a three-phase io feed one output key.
    auto meter = build("BL_KUTz_3", io("meter_electricity", 1, {{"phase_count", 3}}));
    // One frame is shared by the three calls below, so "P" collects a value per phase and ends as
    // 1, 2, 3.
    json frame;
    meter->processValue(frame, "power", 1, 1, 1);
    meter->processValue(frame, "power_phase_b", 2, 2, 2);
    meter->processValue(frame, "power_phase_c", 3, 3, 3);
    EXPECT_EQ(frame["P"]["avg"], json::array({1.0, 2.0, 3.0}));
    // "state" is not among the nine mapped channels, and an unmapped channel throws instead of
    // being ignored.
    EXPECT_THROW(meter->processValue(frame, "state", 1, 1, 1), std::runtime_error);
}

// Scale and offset must be real numbers: the string "0.1" and an explicit null both give 302.
// Parameters that are an array give 306, because the lookup by name needs an object.
TEST(ZigBee, SensorScaleAndOffsetErrors) {
    for (const char* key : {"WSDCGQ01LM", "SJCGQ11LM"}) {
        EXPECT_EQ(typeErrorOf(key, io("meter_temperature", 0, {{"scale", "0.1"}})), 302) << key;
        EXPECT_EQ(typeErrorOf(key, io("meter_temperature", 0, {{"offset", nullptr}})), 302) << key;
        EXPECT_EQ(typeErrorOf(key, io("meter_temperature", 0, json::array({1}))), 306) << key;
        // Only the temperature io reads its parameters.
        EXPECT_EQ(errorOf(key, io("meter_wireless_health", 0, "x")), "") << key;
    }
}

// Of the five ios only "odd", "k2" and "l1" survive. BL_KUTz_3 traces the unknown type "meter_co2"
// but keeps the object, whereas LLKZMK11LM throws, so "bad" is dropped and its neighbour "l1"
// still loads. The BL_MS device is passed over without an error line, despite its numeric address.
TEST(ZigBee, LoaderKeepsTracedIosAndSkipsOtherFamilies) {
    TraceCapture capture;
    const json cfg = {
        {"ports",
         json::array(
             {{{"devices",
                json::array({
                    {{"type", "BL_KUTz_3"},
                     {"id", "kutz"},
                     {"address", "kutz_1"},
                     {"ios", json::array({{{"id", "odd"}, {"type", "meter_co2"}},
                                          {{"id", "k2"}, {"type", "control_electricity"}, {"port", 2}}})}},
                    {{"type", "LLKZMK11LM"},
                     {"id", "relay"},
                     {"address", "relay_1"},
                     {"ios", json::array({{{"id", "bad"}, {"type", "meter_co2"}},
                                          {{"id", "l1"}, {"type", "control_electricity"}, {"port", 1}}})}},
                    {{"type", "BL_MS"}, {"id", "ms"}, {"address", 12}, {"ios", json::array({{{"id", "t"}}})}},
                })}}})}};
    brelund::TemplateCacheCleanupGuard guard;
    const auto result = brelund::parseIoStructure<brelund::ZigBeeIoInfo>(cfg, guard, false);
    ASSERT_EQ(result.size(), 3u);
    // The result is keyed by io id, not by device id.
    EXPECT_EQ(result.at("odd")->pingChannel, "last_seen");
    EXPECT_EQ(result.at("k2")->getPingTopic(), "/devices/kutz_1/controls/K2/meta/error");
    EXPECT_EQ(result.at("l1")->pingChannel, "state_l1");

    std::vector<TraceLine> errors;
    for (const TraceLine& line : capture.lines()) {
        if (line.level == 4) {
            errors.push_back(line);
        }
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 111);
    // Errors come in config order: first the one written by the BL_KUTz_3 constructor, then the
    // one for the io that threw. Both numbers are source lines of the library and move when code
    // above them does.
    EXPECT_EQ(errors[1].line, 588);
    // The leading ": " and the closing full stop show that the exception text sits inside a longer
    // message, so only that part is compared.
    EXPECT_NE(errors[1].message.find(": LLKZMK11LM: unsupported io type 'meter_co2' port 0."),
              std::string::npos)
        << errors[1].message;
}
