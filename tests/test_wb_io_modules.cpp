// Relay, analogue-output, analogue-input, pulse-counter and MIO modules: objects built through the registry
// and the loader, their channels, init lists, shrunk templates, frames and errors, and the embedded
// templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "talvexor/devices/wb/mio.h"
#include "talvexor/devices/wb/wb_mai11_simple.h"
#include "talvexor/devices/wb/wb_mao4.h"
#include "talvexor/devices/wb/wb_mcmx.h"
#include "talvexor/devices/wb/wb_mrX.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

// The host's guard; the library only passes it along.
namespace brelund {
// The loader test creates one of these as a local and hands it to parseIoStructure, so the type
// has to be complete here; a forward declaration would not compile.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

using brelund::IoInfo;
using brelund::Serial;

// The default address 12 is why the expected object names and MQTT device names end in "_12", as
// in "wb-mr3_12". The "id" given here does not appear in those names.
json makeDevice(const std::string& type, int address = 12) {
    return {{"type", type}, {"id", "dev1"}, {"address", address}};
}

// Null parameters mean that the "parameters" member is left out altogether. A test that needs an
// explicit null there has to set it on the returned object, as the relay error test does.
json makeIo(const std::string& type, json port, json parameters = nullptr) {
    json io = {{"id", "io1"}, {"type", type}, {"port", std::move(port)}};
    if (!parameters.is_null()) {
        io["parameters"] = std::move(parameters);
    }
    return io;
}

// Looks up the factory under the device's "type" and calls it with both objects. An unregistered
// key makes at() throw std::out_of_range, which runtimeErrorOf does not catch, so a misspelt key
// ends the test with an exception instead of passing as an expected message.
std::unique_ptr<IoInfo> build(const json& device, const json& io) {
    const auto table = GetFactoryMap<IoInfo>();
    return table.at(device.at("type").get<std::string>())(device, io);
}

// Shortcut for cases where the registry key is the one thing that varies in the device. The
// address stays 12.
std::unique_ptr<IoInfo> buildFor(const std::string& key, const json& io) {
    return build(makeDevice(key), io);
}

// The result refers into the object owned by the pointer, so the pointer must be non-null and must
// outlive the reference. An object that is not a Serial makes the reference cast throw
// std::bad_cast.
const Serial& serial(const std::unique_ptr<IoInfo>& object) {
    return dynamic_cast<const Serial&>(*object);
}

// Names come back in template order with repeats kept, so comparing the result with a literal list
// checks the sorting and the removal of repeats as well as the names. A template without "device",
// "channels" or a channel "name" throws from at().
std::vector<std::string> templateChannelNames(const json& deviceTemplate) {
    std::vector<std::string> names;
    for (const json& channel : deviceTemplate.at("device").at("channels")) {
        names.push_back(channel.at("name").get<std::string>());
    }
    return names;
}

// The length is passed explicitly, so nothing depends on a terminating zero after the array, and a
// zero counted in the length would show up as the last character of the string.
std::string embedded(const unsigned char* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The message of what the call throws as std::runtime_error (not a JSON library error).
template <typename F>
std::string runtimeErrorOf(F&& call) {
    // json::exception derives from std::exception and not from std::runtime_error, so it needs its
    // own handler. The "json: " prefix keeps a JSON failure from being mistaken for a module's
    // message. Other exception types pass through and fail the test, and a call that does not
    // throw yields "no error", which then mismatches the expected text.
    try {
        call();
    } catch (const json::exception& e) {
        return std::string("json: ") + e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Checks what every object of these classes must satisfy: the ping channel is a mapped channel, the shrunk
// template holds exactly the mapped channels the template has, sorted, with the identity of its template.
void expectConsistent(const IoInfo& object, const std::string& mqttDevice) {
    EXPECT_EQ(object.mqttDevice, mqttDevice);
    // A failed ASSERT leaves this helper but not the test that called it. It stops here because
    // the checks below build on the ping channel being known.
    ASSERT_EQ(object.channels.count(object.pingChannel), 1u) << object.pingChannel;
    EXPECT_EQ(object.getPingTopic(),
              "/devices/" + mqttDevice + "/controls/" + object.pingChannel + "/meta/error");
    const json shrunk = dynamic_cast<const Serial&>(object).getTemplate();
    const std::vector<std::string> names = templateChannelNames(shrunk);
    // The number of names is not compared with the number of mapped channels, because a mapped
    // channel that the template lacks is dropped: WB-MCM16 maps "Serial" but its shrunk template
    // does not hold it.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& name : names) {
        EXPECT_EQ(object.channels.count(name), 1u) << name;
    }
    // Two members means "device_type" and "device" and nothing else, so top-level members such as
    // "group", "hw" or "translations" must not survive shrinking. The presence of "device" is
    // already proven by templateChannelNames, which reads it with at().
    EXPECT_EQ(shrunk.size(), 2u) << shrunk.dump();
    EXPECT_TRUE(shrunk.contains("device_type"));
    // Both forms occur: the pulse counters leave the list null, while the relay, MAO4, MAI11 and
    // MIO objects hold an array, which is empty for their health ios.
    EXPECT_TRUE(object.initList.is_null() || object.initList.is_array());
}

// ------------------------------------------------------------------------------------------------------
// Relay modules
// ------------------------------------------------------------------------------------------------------

struct RelayCase {
    // Registry key of the module, used both to build the object and to look up the expected
    // template identity.
    std::string key;
    json io;
    // Maps a template channel name to the member of the frame that its readings are stored under.
    // The two differ for some channels, such as "Supply Voltage", which is stored as "Voltage".
    brelund::ChannelMap channels;
    std::vector<std::string> shrunkNames;  // what the template has of the mapped channels
};

// The four relay keys share this mapping. The spelling of the keys must match the templates
// exactly; the MAO4 template, for example, writes "Supply voltage" with a small v.
const brelund::ChannelMap kRelayHealth = {
    {"Serial", "Serial"}, {"FW Version", "FW Version"},           {"Supply Voltage", "Voltage"},
    {"Uptime", "Uptime"}, {"MCU Temperature", "MCU Temperature"}, {"MCU Voltage", "MCU Voltage"}};
// The same names as in the mapping, written in byte order because the shrunk template sorts its
// channels and the comparison is order-sensitive.
const std::vector<std::string> kRelayHealthNames = {"FW Version", "MCU Temperature", "MCU Voltage",
                                                    "Serial",     "Supply Voltage",  "Uptime"};

// Each case gives an io, the mapping it must produce and the channels that must survive shrinking.
// The last two differ when the port does not exist on the module: "K3" on the two-relay mini is
// still mapped, yet its template ends up with no channels.
TEST(WbMrX, ChannelsPingAndShrunkTemplate) {
    const std::vector<RelayCase> cases = {
        {"BL_MR_6", makeIo("control_electricity", 3), {{"K3", "value"}}, {"K3"}},
        {"BL_MR_6", makeIo("meter_state", 0), {{"Input 0", "value"}}, {"Input 0"}},
        {"BL_MR_6_NC", makeIo("control_electricity", 6), {{"K6", "value"}}, {"K6"}},
        {"BL_MR_6_NC", makeIo("meter_state", 6), {{"Input 6", "value"}}, {"Input 6"}},
        {"BL_MR_3", makeIo("control_electricity", 1), {{"K1", "value"}}, {"K1"}},
        {"BL_MR_3", makeIo("meter_state", 3), {{"Input 3", "value"}}, {"Input 3"}},
        {"BL_MRM_2m", makeIo("control_electricity", 2), {{"K2", "value"}}, {"K2"}},
        {"BL_MRM_2m", makeIo("meter_state", 1), {{"Input 1", "value"}}, {"Input 1"}},
        // Names are formed without range checks; a port the module lacks shrinks to no channel.
        {"BL_MRM_2m", makeIo("control_electricity", 3), {{"K3", "value"}}, {}},
        {"BL_MRM_2m", makeIo("meter_state", 0), {{"Input 0", "value"}}, {}},
        {"BL_MR_3", makeIo("control_electricity", 0), {{"K0", "value"}}, {}},
        {"BL_MR_6", makeIo("meter_state", 9), {{"Input 9", "value"}}, {}},
        {"BL_MR_6", makeIo("meter_device_health", 0), kRelayHealth, kRelayHealthNames},
        {"BL_MR_3", makeIo("meter_device_health", 0), kRelayHealth, kRelayHealthNames},
        {"BL_MRM_2m", makeIo("meter_device_health", 0), kRelayHealth, kRelayHealthNames},
        {"BL_MR_6_NC", makeIo("meter_device_health", 0), kRelayHealth, kRelayHealthNames},
    };
    // Registry key to the template's "device_type" and "id". The id joined to the address gives
    // both the object's name and its MQTT device, so "BL_MR_3" at address 12 becomes "wb-mr3_12".
    const std::map<std::string, std::pair<std::string, std::string>> identity = {
        {"BL_MRM_2m", {"WB-MRM2-mini-NO-inputs", "wb-mrm2-mini"}},
        {"BL_MR_3", {"WB-MR3", "wb-mr3"}},
        {"BL_MR_6", {"WB-MR6C", "wb-mr6c"}},
        {"BL_MR_6_NC", {"WB-MR6C-NC", "wb-mr6c-nc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.io.dump());
        auto object = buildFor(c.key, c.io);
        // Checks that the key is wired to the right class, since the factory returns the base
        // type. The cast gives null for another class, and the test then stops before the
        // remaining cases.
        ASSERT_NE(dynamic_cast<brelund::wb_mrX*>(object.get()), nullptr);
        EXPECT_EQ(object->channels, c.channels);
        const auto& [deviceType, id] = identity.at(c.key);
        EXPECT_EQ(object->deviceType, deviceType);
        EXPECT_EQ(object->name, id + "_12");
        expectConsistent(*object, id + "_12");
        const json shrunk = serial(object).getTemplate();
        EXPECT_EQ(templateChannelNames(shrunk), c.shrunkNames);
        EXPECT_EQ(shrunk.at("device_type"), deviceType);
        // The module's setup item stays with the device settings; "group" and "hw" do not.
        EXPECT_EQ(shrunk.at("device").at("setup"),
                  json::parse(R"([{"title": "disable legacy input mode control", "address": 5,
                                  "reg_type": "holding", "value": 0}])"));
        EXPECT_EQ(shrunk.at("device").at("enable_wb_continuous_read"), true);
    }
}

// Follows one channel into the shrunk template to show that its register data is carried over from
// the embedded template rather than rebuilt: "K2" must keep its coil type and address 1.
TEST(WbMrX, ShrunkChannelIsTheTemplateChannel) {
    auto object = buildFor("BL_MR_3", makeIo("control_electricity", 2));
    const json channels = serial(object).getTemplate().at("device").at("channels");
    ASSERT_EQ(channels.size(), 1u);
    // "K2" occurs twice with equal significant content: the first occurrence stays.
    EXPECT_EQ(channels[0].at("reg_type"), "coil");
    EXPECT_EQ(channels[0].at("address"), 1);
    EXPECT_FALSE(channels[0].contains("readonly"));
}

// The init list is compared as a whole array, so the order matters: the mode of the port comes
// first and the safety timer follows. Health ios get an empty array even when both parameters are
// given.
TEST(WbMrX, InitList) {
    struct Case {
        std::string ioType;
        json port;
        json parameters;
        json expected;
    };
    // The timer item is expected with 3600 when "safety_timer" is absent, whether "parameters" is
    // missing or is an empty object.
    const json timer3600 = {{"title", "Safety Timer S"}, {"address", 8}, {"value", 3600}};
    const json timer60 = {{"title", "Safety Timer S"}, {"address", 8}, {"value", 60}};
    // Builds the expected mode item. The address is passed in by hand instead of being computed,
    // so that the table states the register layout independently of the class.
    const auto mode = [](int port, int address, int value) {
        return json{{"title", fmt::format("Input {} mode", port)}, {"address", address}, {"value", value}};
    };
    const json modeAndTimer = {{"mode", 2}, {"safety_timer", 60}};
    // For ports 1 to 6 the expected mode address is the port plus 8, so port 3 gives 11 and port 6
    // gives 14. Port 0 is the exception and uses 16, after the others. Ports 7 and -1 have no mode
    // register: the mode is dropped without an error and the timer is still written.
    const std::vector<Case> cases = {
        {"control_electricity", 3, nullptr, json::array({timer3600})},
        {"control_electricity", 3, json::object(), json::array({timer3600})},
        {"control_electricity", 3, modeAndTimer, json::array({mode(3, 11, 2), timer60})},
        {"control_electricity", 0, modeAndTimer, json::array({mode(0, 16, 2), timer60})},
        {"control_electricity", 1, modeAndTimer, json::array({mode(1, 9, 2), timer60})},
        {"control_electricity", 6, modeAndTimer, json::array({mode(6, 14, 2), timer60})},
        {"control_electricity", 7, modeAndTimer, json::array({timer60})},
        {"control_electricity", -1, modeAndTimer, json::array({timer60})},
        // Every io that is not a health io writes the mode of its port.
        {"meter_state", 4, {{"mode", 1}}, json::array({mode(4, 12, 1), timer3600})},
        // A mode that is not a number is ignored; a fraction is dropped.
        {"meter_state", 4, {{"mode", "1"}}, json::array({timer3600})},
        {"meter_state", 4, {{"mode", nullptr}}, json::array({timer3600})},
        {"meter_state", 4, {{"mode", 2.9}}, json::array({mode(4, 12, 2), timer3600})},
        {"control_electricity",
         2,
         {{"safety_timer", 59.9}},
         json::array({{{"title", "Safety Timer S"}, {"address", 8}, {"value", 59}}})},
        // Values beyond the range of int are clamped instead of overflowing.
        {"control_electricity",
         2,
         {{"safety_timer", 1e30}},
         json::array({{{"title", "Safety Timer S"}, {"address", 8}, {"value", INT_MAX}}})},
        {"control_electricity",
         2,
         {{"safety_timer", 99999999999LL}},
         json::array({{{"title", "Safety Timer S"}, {"address", 8}, {"value", INT_MAX}}})},
        {"meter_device_health", 0, modeAndTimer, json::array()},
        {"meter_device_health", 0, nullptr, json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ioType + " " + c.port.dump() + " " + c.parameters.dump());
        auto object = buildFor("BL_MR_6", makeIo(c.ioType, c.port, c.parameters));
        EXPECT_EQ(object->initList, c.expected);
    }
}

// An unsupported io type is reported with the registry key, the type and the port, so the message
// identifies the io without further context. Wrongly typed parameters surface as JSON type errors
// instead.
TEST(WbMrX, Errors) {
    const json device = makeDevice("BL_MR_6");
    EXPECT_EQ(runtimeErrorOf([&] { build(device, makeIo("meter_value", 3)); }),
              "BL_MR_6: unsupported io type 'meter_value' port 3");
    EXPECT_EQ(runtimeErrorOf([&] { build(makeDevice("BL_MRM_2m"), makeIo("control_state", 1)); }),
              "BL_MRM_2m: unsupported io type 'control_state' port 1");
    // The safety timer is strict where the mode is lenient: a timer given as the string "60"
    // throws, while a mode given as the string "1" is skipped.
    EXPECT_THROW(build(device, makeIo("control_electricity", 1, {{"safety_timer", "60"}})), json::type_error);
    // An explicit null is not the same as a missing member: without "parameters" the defaults
    // apply, but with null there the constructor throws. The member is set by hand because makeIo
    // would leave it out.
    json nullParameters = makeIo("control_electricity", 1);
    nullParameters["parameters"] = nullptr;
    EXPECT_THROW(build(device, nullParameters), json::type_error);
}

// ------------------------------------------------------------------------------------------------------
// WB-MAO4
// ------------------------------------------------------------------------------------------------------

TEST(WbMao4, ChannelsFramesAndInitList) {
    // The expected frame value is written out for each case next to the raw reading, so that the
    // scaling of counters can be told from the plain pass-through of output channels.
    struct Case {
        json io;
        brelund::ChannelMap channels;
        double reading;
        double stored;
        json init;
    };
    // Both items are expected even if the io sets neither parameter: frequency 24 and mode 1. A
    // case that sets them gets the same two addresses in the same order with its own values.
    const json defaults = json::array({{{"title", "PWM frequency"}, {"address", 9}, {"value", 24}},
                                       {{"title", "Output mode"}, {"address", 10}, {"value", 1}}});
    // A counter reading is multiplied by "transformation" and divided by "pulse_scale": 5 * 10 /
    // 1000 gives 0.05. A pulse scale of 0 skips the division, so 5 * 10 stays 50, and without
    // parameters 7 stays 7.
    const std::vector<Case> cases = {
        {makeIo("meter_electricity", 2, {{"pulse_scale", 0}, {"transformation", 10}}),
         {{"Input 2 Counter", "value"}},
         5,
         50,
         defaults},
        {makeIo("meter_electricity", 2, {{"pulse_scale", 1000}, {"transformation", 10}}),
         {{"Input 2 Counter", "value"}},
         5,
         0.05,
         defaults},
        {makeIo("meter_electricity", 1), {{"Input 1 Counter", "value"}}, 7, 7, defaults},
        // Counter parameters belong to counter ios only.
        {makeIo("control_value", 1, {{"pulse_scale", 1000}, {"transformation", 10}}),
         {{"Channel 1", "value"}},
         5,
         5,
         defaults},
        {makeIo("control_value", 4, {{"mode", 0}, {"pwm_frequency", 100}}),
         {{"Channel 4", "value"}},
         3,
         3,
         json::array({{{"title", "PWM frequency"}, {"address", 9}, {"value", 100}},
                      {{"title", "Output mode"}, {"address", 10}, {"value", 0}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.io.dump());
        auto object = buildFor("BL_MAO_4", c.io);
        ASSERT_NE(dynamic_cast<brelund::wb_mao4*>(object.get()), nullptr);
        EXPECT_EQ(object->channels, c.channels);
        EXPECT_EQ(object->initList, c.init);
        EXPECT_EQ(object->deviceType, "tpl1_wb_mao4");
        expectConsistent(*object, "wb-mao4_12");
        // Each of these ios maps a single channel, so the shrunk template must hold the ping
        // channel and nothing more.
        EXPECT_EQ(templateChannelNames(serial(object).getTemplate()),
                  (std::vector<std::string>{object->pingChannel}));
        json frame;
        // The same reading goes in as average, maximum and minimum, so one expected number is
        // enough to check that the three parts are scaled alike.
        object->processValue(frame, object->pingChannel, c.reading, c.reading, c.reading);
        for (const char* part : {"avg", "max", "min"}) {
            // One call on a fresh frame must leave one element per part. Checking the size with
            // at() first also makes the unchecked element access on the next line valid, since a
            // missing member would already have thrown.
            ASSERT_EQ(frame.at("value").at(part).size(), 1u);
            // Compared as doubles with a small tolerance, because a scaled result such as 0.05 has
            // no exact binary form.
            EXPECT_DOUBLE_EQ(frame["value"][part][0].get<double>(), c.stored) << part;
        }
    }
}

// Health ios take no part in the module setup, so the init list is an empty array, where the
// output and counter ios get the frequency and mode items.
TEST(WbMao4, Health) {
    auto object = buildFor("BL_MAO_4", makeIo("meter_device_health", 0, {{"pulse_scale", 0}}));
    const brelund::ChannelMap expected = {{"Serial", "Serial"},
                                          {"Uptime", "Uptime"},
                                          {"Supply voltage", "Voltage"},
                                          {"FW Version", "FW Version"},
                                          {"MCU Temperature", "MCU Temperature"},
                                          {"MCU Voltage", "MCU Voltage"}};
    EXPECT_EQ(object->channels, expected);
    EXPECT_EQ(object->initList, json::array());
    expectConsistent(*object, "wb-mao4_12");
    EXPECT_EQ(templateChannelNames(serial(object).getTemplate()),
              (std::vector<std::string>{"FW Version", "MCU Temperature", "MCU Voltage", "Serial",
                                        "Supply voltage", "Uptime"}));
    json frame;
    // The arguments after the channel are average, maximum and minimum, in that order. Three
    // different numbers are used so that a swap would show. The channel is "Supply voltage", but
    // the readings land under "Voltage" as the mapping says.
    object->processValue(frame, "Supply voltage", 12.5, 12.6, 12.4);
    EXPECT_EQ(frame, json::parse(R"({"Voltage": {"max": [12.6], "avg": [12.5], "min": [12.4]}})"));
}

// Each numeric parameter rejects a value that is not a number, null included; nothing falls back
// to its default. A counter io is used because the two scaling parameters take effect there.
TEST(WbMao4, Errors) {
    for (const json& parameters : {json{{"mode", "1"}}, json{{"pwm_frequency", "24"}},
                                   json{{"pulse_scale", "x"}}, json{{"transformation", nullptr}}}) {
        SCOPED_TRACE(parameters.dump());
        EXPECT_THROW(buildFor("BL_MAO_4", makeIo("meter_electricity", 1, parameters)), json::type_error);
    }
}

// ------------------------------------------------------------------------------------------------------
// WB-MAI11
// ------------------------------------------------------------------------------------------------------

TEST(WbMai11Simple, ChannelsAndInitList) {
    // The init lists are written out per case because they depend on both the port, which sets the
    // addresses, and the "type" parameter, which decides what is written.
    struct Case {
        json io;
        brelund::ChannelMap channels;
        json init;
    };
    // Takes the address as a number so that the cases can spell out the register arithmetic, such
    // as 3 * 4096 + 1024.
    const auto item = [](const std::string& title, int address, int value) {
        return json{{"title", title}, {"address", address}, {"value", value}};
    };
    const brelund::ChannelMap health = {{"Serial", "Serial"},
                                        {"Uptime", "Uptime"},
                                        {"Input Voltage", "Voltage"},
                                        {"FW Version", "FW Version"}};
    // A port's registers start at port * 4096: the type sits at offset 1024 and the rate at 1026,
    // which gives 13312 and 13314 for port 3. The type item is present when "type" is a number,
    // with its fraction dropped (7.8 becomes 7), and the rate is then 20. With no type, or a type
    // given as a string, the rate alone is written, as 0.
    const std::vector<Case> cases = {
        {makeIo("meter_value", 3, {{"type", 4}}),
         {{"Value 3", "value"}},
         json::array({item("Input 3 type", 3 * 4096 + 1024, 4), item("Input 3 rate", 3 * 4096 + 1026, 20)})},
        {makeIo("meter_value", 3),
         {{"Value 3", "value"}},
         json::array({item("Input 3 rate", 3 * 4096 + 1026, 0)})},
        {makeIo("meter_value", 1, {{"type", "4"}}),
         {{"Value 1", "value"}},
         json::array({item("Input 1 rate", 4096 + 1026, 0)})},
        {makeIo("meter_value", 0, {{"type", 7.8}}),
         {{"Value 0", "value"}},
         json::array({item("Input 0 type", 1024, 7), item("Input 0 rate", 1026, 20)})},
        // The last port whose registers fit the 16-bit register space.
        {makeIo("meter_value", 15), {{"Value 15", "value"}}, json::array({item("Input 15 rate", 62466, 0)})},
        {makeIo("meter_device_health", 0, {{"type", 4}}), health, json::array()},
        {makeIo("meter_device_health", 99), health, json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.io.dump());
        auto object = buildFor("BL_MAI11", c.io);
        ASSERT_NE(dynamic_cast<brelund::wb_mai11_simple*>(object.get()), nullptr);
        EXPECT_EQ(object->channels, c.channels);
        EXPECT_EQ(object->initList, c.init);
        EXPECT_EQ(object->deviceType, "WB-MAI11");
        expectConsistent(*object, "wb-mai11-simple_12");
        json frame;
        // Going through the ping channel and the mapping lets the same check serve value and
        // health ios, whose readings land under different members. The average must arrive
        // unscaled.
        object->processValue(frame, object->pingChannel, 4.5, 5.0, 4.0);
        EXPECT_EQ(frame.at(object->channels.at(object->pingChannel)).at("avg"), json::array({4.5}));
    }
    // The value channels carry names only.
    auto object = buildFor("BL_MAI11", makeIo("meter_value", 2));
    // Comparing the whole template also shows what must not be there: no setup section, and no
    // register data for the value channel.
    EXPECT_EQ(
        serial(object).getTemplate(),
        json::parse(R"({"device_type": "WB-MAI11", "device": {"name": "WB-MAI11", "id": "wb-mai11-simple",
                              "channels": [{"name": "Value 2", "enabled": false}]}})"));
    // The health channels carry the maker's register facts, so the poller reads them.
    auto healthIo = buildFor("BL_MAI11", makeIo("meter_device_health", 0));
    // The array comparison is order-sensitive, so the channels are listed sorted by name. The
    // order of members inside a channel does not matter, because JSON objects compare by content.
    EXPECT_EQ(serial(healthIo).getTemplate().at("device").at("channels"), json::parse(R"([
        {"name": "FW Version", "reg_type": "input", "address": 250, "type": "text", "format": "string",
         "string_data_size": 16, "enabled": false, "group": "hw_info"},
        {"name": "Input Voltage", "enabled": false},
        {"name": "Serial", "type": "text", "reg_type": "input", "address": 270, "format": "u32", "group": "hw_info"},
        {"name": "Uptime", "reg_type": "input", "address": 104, "format": "u32", "group": "hw_info"}])"));
}

// The port is checked through the addresses it leads to. Port 15 still fits, but 16 * 4096 + 1024
// is 66560, beyond 65535, and port -1 gives -3072. The INT_MAX case needs the addresses computed
// in a type wider than 32 bits: the product alone is 8796093018112. Range errors start with the
// device type, unsupported io types with the registry key.
TEST(WbMai11Simple, Errors) {
    const std::vector<std::pair<json, std::string>> cases = {
        {makeIo("meter_value", 16),
         "WB-MAI11: port 16 is out of range: its register addresses 66560 and 66562 fall outside 0..65535"},
        {makeIo("meter_value", -1),
         "WB-MAI11: port -1 is out of range: its register addresses -3072 and -3070 fall outside 0..65535"},
        {makeIo("meter_value", INT_MAX),
         "WB-MAI11: port 2147483647 is out of range: its register addresses 8796093019136 and 8796093019138 "
         "fall outside 0..65535"},
        {makeIo("meter_temperature", 2), "BL_MAI11: unsupported io type 'meter_temperature' port 2"},
    };
    for (const auto& [io, message] : cases) {
        SCOPED_TRACE(io.dump());
        EXPECT_EQ(runtimeErrorOf([&] { buildFor("BL_MAI11", io); }), message);
    }
}

// ------------------------------------------------------------------------------------------------------
// WB-MCM8 and WB-MCM16
// ------------------------------------------------------------------------------------------------------

TEST(WbMcmx, ChannelsAndFrames) {
    // The class serves two modules that name their counters differently, so each case states the
    // key as well as the io.
    struct Case {
        std::string key;
        json io;
        brelund::ChannelMap channels;
        double reading;
        double stored;
    };
    // The channel is "Input N counter" on the 8-input module and "Counter N" on the 16-input one.
    // Electricity is stored under "AP energy", water under "value". Readings are multiplied by
    // "transformation" and divided by "pulse_scale": 500 * 2 / 100 gives 10 and 500 * 40 / 1000
    // gives 20. The transformation reaches health channels too, as 5 * 3 = 15 in the last case
    // shows.
    const std::vector<Case> cases = {
        {"BL_PC_8", makeIo("meter_electricity", 3), {{"Input 3 counter", "AP energy"}}, 5, 5},
        {"BL_PC_16", makeIo("meter_electricity", 3), {{"Counter 3", "AP energy"}}, 5, 5},
        {"BL_PC_16",
         makeIo("meter_cold_water", 1, {{"pulse_scale", 100}, {"transformation", 2}}),
         {{"Counter 1", "value"}},
         500,
         10},
        {"BL_PC_16",
         makeIo("meter_cold_water", 1, {{"pulse_scale", 0}, {"transformation", 2}}),
         {{"Counter 1", "value"}},
         500,
         1000},
        {"BL_PC_8",
         makeIo("meter_hot_water", 8, {{"pulse_scale", 10}}),
         {{"Input 8 counter", "value"}},
         25,
         2.5},
        {"BL_PC_8",
         makeIo("meter_electricity", 2, {{"pulse_scale", 1000}, {"transformation", 40}}),
         {{"Input 2 counter", "AP energy"}},
         500,
         20},
        // A pulse scale of 0 never divides, whatever the io type.
        {"BL_PC_8",
         makeIo("meter_device_health", 0, {{"pulse_scale", 0}}),
         {{"Serial", "Serial"},
          {"FW Version", "FW Version"},
          {"Supply voltage", "Voltage"},
          {"Uptime", "Uptime"},
          {"MCU Temperature", "MCU Temperature"},
          {"MCU Voltage", "MCU Voltage"}},
         5,
         5},
        {"BL_PC_16",
         makeIo("meter_device_health", 0, {{"pulse_scale", 0}, {"transformation", 3}}),
         {{"Serial", "Serial"}, {"Uptime", "Uptime"}, {"Input Voltage", "Voltage"}},
         5,
         15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.io.dump());
        auto object = buildFor(c.key, c.io);
        ASSERT_NE(dynamic_cast<brelund::wb_mcmx*>(object.get()), nullptr);
        EXPECT_EQ(object->channels, c.channels);
        // This class leaves the list null rather than setting an empty array, unlike the other
        // modules tested here. Code that walks init lists has to accept both.
        EXPECT_TRUE(object->initList.is_null());
        const std::string id = c.key == "BL_PC_8" ? "wb-mcm8" : "wb-mcm16";
        expectConsistent(*object, id + "_12");
        // Goes over the whole mapping and not just the ping channel, so that the scaling is
        // checked for each health channel.
        for (const auto& [channel, cell] : c.channels) {
            // A fresh frame per channel keeps element 0 the reading of this channel.
            json frame;
            object->processValue(frame, channel, c.reading, c.reading, c.reading);
            EXPECT_DOUBLE_EQ(frame.at(cell).at("max")[0].get<double>(), c.stored) << channel;
        }
    }
}

// Covers the two ways a shrunk template can differ from a plain copy of the mapped channels: a
// mapped name the template does not have, and a name it has more than once.
TEST(WbMcmx, ShrunkTemplates) {
    // WB-MCM16 has no "Serial" channel: its health template holds the other two.
    auto pc16 = buildFor("BL_PC_16", makeIo("meter_device_health", 0));
    EXPECT_EQ(templateChannelNames(serial(pc16).getTemplate()),
              (std::vector<std::string>{"Input Voltage", "Uptime"}));
    EXPECT_EQ(serial(pc16).getTemplate().at("device_type"), "WB-MCM16");
    // "Input 1 counter" occurs twice in WB-MCM8 with equal content and is kept once.
    auto pc8 = buildFor("BL_PC_8", makeIo("meter_cold_water", 1));
    const json channels = serial(pc8).getTemplate().at("device").at("channels");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].at("name"), "Input 1 counter");
    EXPECT_EQ(serial(pc8).getTemplate().at("device_type"), "WB-MCM8");
}

// The first group calls the constructor directly. The registry would pick the class by key, so
// "BL_MIO" would reach a different one, and the helper's string conversion would throw for a
// numeric type before any constructor ran.
TEST(WbMcmx, Errors) {
    // A well-formed template is passed for all the direct cases, so the expected error can come
    // from nothing but the device type.
    const std::string text = embedded(config_wb_mcm8_json, config_wb_mcm8_json_len);
    const json io = makeIo("meter_electricity", 1);
    // A missing type and a numeric type must still produce the class's own message, with the
    // number shown as text, rather than a JSON error.
    const std::vector<std::pair<json, std::string>> direct = {
        {makeDevice("BL_PC_4"), "Unknown device type: \"BL_PC_4\""},
        {makeDevice("BL_PC_16_2"), "Unknown device type: \"BL_PC_16_2\""},
        {makeDevice("BL_MIO"), "Unknown device type: \"BL_MIO\""},
        {json{{"address", 3}}, "Unknown device type: \"\""},
        {json{{"type", 8}, {"address", 3}}, "Unknown device type: \"8\""},
    };
    for (const auto& [device, message] : direct) {
        SCOPED_TRACE(device.dump());
        EXPECT_EQ(runtimeErrorOf([&] { brelund::wb_mcmx object(device, io, text); }), message);
    }
    EXPECT_EQ(runtimeErrorOf([&] { buildFor("BL_PC_8", makeIo("meter_value", 3)); }),
              "BL_PC_8: unsupported io type 'meter_value' port 3");
    EXPECT_THROW(buildFor("BL_PC_16", makeIo("meter_cold_water", 1, {{"transformation", "2"}})),
                 json::type_error);
}

// ------------------------------------------------------------------------------------------------------
// WB-MIO
// ------------------------------------------------------------------------------------------------------

TEST(Mio, DiscreteAndCounterChannels) {
    // The port is listed twice: as configured, and as the object keeps it after 1000 has been
    // added.
    struct Case {
        std::string ioType;
        int port;
        int storedPort;
        std::string channel;
    };
    // The stored port reads as module * 1000 + channel, with the module held to 1..4 and the
    // channel to 1..16. Port 5 is stored as 1005 and gives "DO1_05"; port 20 becomes 1020, whose
    // channel is cut to 16; port 5000 becomes 6000, which gives module 4 and channel 1. At -999
    // the stored port is 1, and module 0 is raised to 1.
    const std::vector<Case> cases = {
        {"control_electricity", 5, 1005, "DO1_05"},
        {"control_electricity", 0, 1000, "DO1_01"},
        {"control_electricity", 20, 1020, "DO1_16"},
        {"control_electricity", 1016, 2016, "DO2_16"},
        {"control_electricity", 5000, 6000, "DO4_01"},
        {"control_state", 2003, 3003, "DO3_03"},
        {"meter_state", 1, 1001, "DI1_01"},
        {"meter_state", 3999, 4999, "DI4_16"},
        {"meter_electricity", 2010, 3010, "CNT3_10"},
        {"meter_electricity", -999, 1, "CNT1_01"},
        // The largest port that the adjustment keeps an int.
        {"control_electricity", INT_MAX - 1000, INT_MAX, "DO4_16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ioType + " " + std::to_string(c.port));
        auto object = buildFor("BL_MIO", makeIo(c.ioType, c.port));
        ASSERT_NE(dynamic_cast<brelund::mio*>(object.get()), nullptr);
        EXPECT_EQ(object->port, c.storedPort);
        EXPECT_EQ(object->channels, (brelund::ChannelMap{{c.channel, "value"}}));
        EXPECT_EQ(object->initList, json::array());
        EXPECT_EQ(object->deviceType, "mio");
        expectConsistent(*object, "mio_12");
        // The raw literal is split so that the channel name can be inserted. The template
        // comparison is complete, so the channel must hold nothing but its name and "enabled", and
        // the empty setup array has to be kept.
        EXPECT_EQ(serial(object).getTemplate(),
                  json::parse(R"({"device_type": "mio", "device": {"name": "WB-MIO", "id": "mio", "setup": [],
                                  "channels": [{"name": ")" +
                              c.channel + R"(", "enabled": false}]}})"));
    }
}

// The function expects a port that has already had the 1000 added, so 1005 means channel 5 of
// module 1. It clamps instead of rejecting: 999 has module 0 and channel 999, which become 1 and
// 16. Zero is refused.
TEST(Mio, MakeName) {
    EXPECT_EQ(brelund::mio::makeName("DO", 1005), "DO1_05");
    EXPECT_EQ(brelund::mio::makeName("CNT", 4016), "CNT4_16");
    EXPECT_EQ(brelund::mio::makeName("DI", 999), "DI1_16");
    EXPECT_EQ(runtimeErrorOf([] { brelund::mio::makeName("DO", 0); }), "MIO: port must be > 0");
}

// After 1000 is added, the port reads as N * 1000 + T * 100 + CH. Port 105 becomes 1105, so N is
// 1, T is 1 and CH is 5: "AI1_DIFF5". Unlike the discrete channels, nothing is clamped here. The
// checks run in the order N, T, CH: port 4000 becomes 5000 and is reported for N although its CH
// of 0 is invalid as well.
TEST(Mio, AnalogueInputs) {
    const std::vector<std::pair<int, std::string>> cases = {
        {5, "AI1_A05"},
        {105, "AI1_DIFF5"},
        {3012, "AI4_A12"},
        {1101, "AI2_DIFF1"},
        {4000, "MIO: N must be 1..4 for meter_value"},
        {-1001, "MIO: port must be > 0"},
        {0, "MIO: CH must be 1..12 for meter_value with T=0 (Axx)"},
        {13, "MIO: CH must be 1..12 for meter_value with T=0 (Axx)"},
        {107, "MIO: CH must be 1..6 for meter_value with T=1 (DIFFx)"},
        {100, "MIO: CH must be 1..6 for meter_value with T=1 (DIFFx)"},
        {200, "MIO: T must be 0 (Axx) or 1 (DIFFx) for meter_value"},
        {-1000, "MIO: port must be > 0"},
    };
    for (const auto& [port, expected] : cases) {
        SCOPED_TRACE(port);
        // Scale and pulse scale are set to show that they have no effect on analogue inputs: the
        // frame below must hold the readings as they were passed in.
        const json io = makeIo("meter_value", port, {{"scale", 10}, {"pulse_scale", 3}});
        // Tests whether the text starts with "MIO:", which marks the rows that expect an error.
        // Channel names in this table start with "AI", so the two kinds cannot be confused.
        if (expected.rfind("MIO:", 0) == 0) {
            EXPECT_EQ(runtimeErrorOf([&] { buildFor("BL_MIO", io); }), expected);
            continue;
        }
        auto object = buildFor("BL_MIO", io);
        EXPECT_EQ(object->channels, (brelund::ChannelMap{{expected, "value"}}));
        expectConsistent(*object, "mio_12");
        // Analogue readings pass unchanged.
        json frame;
        object->processValue(frame, expected, 1.5, 2.5, 0.5);
        EXPECT_EQ(frame, json::parse(R"({"value": {"max": [2.5], "avg": [1.5], "min": [0.5]}})"));
    }
}

// Shows which parameters count for which io type when they are all present, so that a scale meant
// for outputs does not leak into counters or the other way round.
TEST(Mio, ReadingsByIoType) {
    struct Case {
        std::string ioType;
        json parameters;
        double reading;
        double stored;
    };
    // The four values are chosen so that linear scaling and counter scaling give different results
    // for the readings used with outputs and counters.
    const json all = {{"scale", 2}, {"offset", -1}, {"pulse_scale", 4}, {"transformation", 3}};
    // Control ios use reading * scale + offset, so 5 * 2 - 1 gives 9. Counters use reading *
    // transformation / pulse_scale, so 8 * 3 / 4 gives 6, and a pulse scale of 0 skips the
    // division and leaves 24. A scale of 100 on a counter and a pulse scale on an output change
    // nothing.
    const std::vector<Case> cases = {
        {"control_electricity", all, 5, 9},
        {"control_state", all, 5, 9},
        {"meter_state", all, 1, 1},
        {"meter_state", nullptr, 1, 1},
        {"meter_electricity", all, 8, 6},
        {"meter_electricity", {{"pulse_scale", 0}, {"transformation", 3}}, 8, 24},
        {"meter_electricity", {{"scale", 100}}, 8, 8},
        {"control_electricity", {{"pulse_scale", 0}}, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ioType + " " + c.parameters.dump());
        auto object = buildFor("BL_MIO", makeIo(c.ioType, 3, c.parameters));
        json frame;
        object->processValue(frame, object->pingChannel, c.reading, c.reading, c.reading);
        EXPECT_DOUBLE_EQ(frame.at("value").at("avg")[0].get<double>(), c.stored);
    }
}

// Here each health channel is stored under its own name, so "Supply Voltage" is not shortened to
// "Voltage" as it is for the relay modules.
TEST(Mio, Health) {
    auto object = buildFor("BL_MIO", makeIo("meter_device_health", 0));
    const std::vector<std::string> names = {"Serial",
                                            "Uptime",
                                            "Supply Voltage",
                                            "FW Version",
                                            "MCU Temperature",
                                            "MCU Voltage",
                                            "Minimum Voltage Since Startup"};
    // Equal sizes together with a successful lookup of each listed name prove that the mapping
    // holds these channels and no others.
    ASSERT_EQ(object->channels.size(), names.size());
    for (const auto& name : names) {
        EXPECT_EQ(object->channels.at(name), name);
    }
    EXPECT_EQ(object->initList, json::array());
    expectConsistent(*object, "mio_12");
    // Sorted in a copy, because the shrunk template orders its channels by name while the list
    // above does not.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(templateChannelNames(serial(object).getTemplate()), sorted);
    json frame;
    object->processValue(frame, "MCU Temperature", 40.5, 41, 40);
    EXPECT_EQ(frame, json::parse(R"({"MCU Temperature": {"max": [41.0], "avg": [40.5], "min": [40.0]}})"));
}

// The port is adjusted before the io type is looked at: a health io with port INT_MAX fails
// although health channels do not depend on the port, and the unsupported type is reported with
// 1005 for a configured 5. The range message quotes the configured port instead. INT_MAX - 999 is
// the first value for which adding 1000 overflows, while INT_MIN merely stays negative.
TEST(Mio, Errors) {
    const std::vector<std::pair<json, std::string>> cases = {
        {makeIo("control_electricity", -1000), "MIO: port must be > 0"},
        {makeIo("meter_state", -5000), "MIO: port must be > 0"},
        // The adjustment of the port would leave the range of int.
        {makeIo("control_electricity", INT_MAX - 999), "MIO: port 2147482648 is out of range"},
        {makeIo("meter_value", INT_MAX), "MIO: port 2147483647 is out of range"},
        {makeIo("meter_device_health", INT_MAX), "MIO: port 2147483647 is out of range"},
        {makeIo("meter_state", INT_MIN), "MIO: port must be > 0"},
        {makeIo("meter_temperature", 5), "BL_MIO: unsupported io type 'meter_temperature' port 1005"},
    };
    for (const auto& [io, message] : cases) {
        SCOPED_TRACE(io.dump());
        EXPECT_EQ(runtimeErrorOf([&] { buildFor("BL_MIO", io); }), message);
    }
    // The offset must be a number: a string is neither converted nor ignored.
    EXPECT_THROW(buildFor("BL_MIO", makeIo("meter_state", 1, {{"offset", "1"}})), json::type_error);
}

// ------------------------------------------------------------------------------------------------------
// Registry and loader
// ------------------------------------------------------------------------------------------------------

TEST(WbIoModules, EveryTableBuildsTheClasses) {
    // The registry keys of the modules covered by these tests. A key added here also needs an
    // accepted io type in the selection below.
    const std::vector<std::string> keys = {"BL_MAO_4", "BL_MRM_2m", "BL_MR_3",  "BL_MR_6", "BL_MR_6_NC",
                                           "BL_PC_16", "BL_PC_8",   "BL_MAI11", "BL_MIO"};
    // There is one table per base type. A key has to appear in each of these three, or callers
    // asking for objects by that base would not find the module.
    const auto modbus = GetFactoryMap<brelund::Modbus>();
    const auto serialTable = GetFactoryMap<brelund::Serial>();
    const auto total = GetFactoryMap<IoInfo>();
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // Picks an io type the class accepts, because the constructors throw for others: the relay
        // class refuses "meter_value", for instance, and the analogue-input class needs it.
        const json io = key == "BL_MAI11"            ? makeIo("meter_value", 1)
                        : key == "BL_MIO"            ? makeIo("meter_state", 1)
                        : key.rfind("BL_PC", 0) == 0 ? makeIo("meter_electricity", 1)
                        : key == "BL_MAO_4"          ? makeIo("control_value", 1)
                                                     : makeIo("control_electricity", 1);
        // The counts are asserted before the at() calls, so a missing registration is reported
        // under its key instead of as an out_of_range exception.
        ASSERT_EQ(modbus.count(key), 1u);
        ASSERT_EQ(serialTable.count(key), 1u);
        ASSERT_EQ(total.count(key), 1u);
        const auto a = modbus.at(key)(makeDevice(key), io);
        const auto b = serialTable.at(key)(makeDevice(key), io);
        const auto c = total.at(key)(makeDevice(key), io);
        // The tables must lead to equivalent objects, so channels and shrunk templates are
        // compared across them and not just the presence of the key.
        EXPECT_EQ(a->channels, c->channels);
        EXPECT_EQ(b->getTemplate(), dynamic_cast<const Serial&>(*c).getTemplate());
        // A caller that asks for Mercury objects must not be offered one of these modules.
        EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count(key), 0u);
    }
}

// Five ios are configured and three of them are wrong. A bad io must cost nothing but itself:
// "fan" and "door" are still built although each shares its device with a failing io, and a device
// whose one io fails contributes no object.
TEST(WbIoModules, LoaderBuildsGoodIosAndTracesTheRest) {
    const json cfg = json::parse(R"({"ports": [{"path": "/dev/ttyRS485-2", "devices": [
        {"type": "BL_MR_6", "id": "relay", "address": 22, "ios": [
            {"id": "fan", "type": "control_electricity", "port": 1, "store": true},
            {"id": "relay_bad", "type": "meter_value", "port": 2, "store": true}]},
        {"type": "BL_MIO", "id": "mio", "address": 50, "ios": [
            {"id": "door", "type": "meter_state", "port": 1002, "store": true},
            {"id": "mio_bad", "type": "meter_value", "port": 200, "store": true}]},
        {"type": "BL_MAI11", "id": "ai", "address": 31, "ios": [
            {"id": "ai_bad", "type": "meter_value", "port": 40, "store": true}]}]}]})");
    // Must be created before the loader runs, since the errors are traced while the configuration
    // is parsed.
    TraceCapture capture;
    brelund::TemplateCacheCleanupGuard guard;
    auto objects = brelund::parseIoStructure<IoInfo>(cfg, guard, true);
    // Objects are keyed by io id. The size check shows that the failed ios leave no entry behind,
    // not even a null one.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.at("fan")->channels, (brelund::ChannelMap{{"K1", "value"}}));
    EXPECT_EQ(objects.at("fan")->mqttDevice, "wb-mr6c_22");
    // The configured port 1002 is stored as 2002, which reads as module 2, channel 2.
    EXPECT_EQ(objects.at("door")->channels, (brelund::ChannelMap{{"DI2_02", "value"}}));
    std::vector<TraceLine> lines;
    for (auto& line : capture.lines()) {
        // Keeps the loader's own lines, so that traces from other functions cannot disturb the
        // count or the order checked below.
        if (line.function == "parseIoStructure") {
            lines.push_back(std::move(line));
        }
    }
    // Listed in the order of the configuration. Parts of messages are enough because the
    // comparison searches for them inside the traced line; the MAI11 entry leaves out the
    // addresses that follow.
    const std::vector<std::string> expected = {
        "BL_MR_6: unsupported io type 'meter_value' port 2",
        "MIO: T must be 0 (Axx) or 1 (DIFFx) for meter_value",
        "WB-MAI11: port 40 is out of range",
    };
    // Stops the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].level, 4);
        EXPECT_NE(lines[i].message.find(expected[i]), std::string::npos) << lines[i].message;
    }
}

// ------------------------------------------------------------------------------------------------------
// Embedded templates
// ------------------------------------------------------------------------------------------------------

TEST(WbIoModules, EmbeddedTemplatesHoldTheMappedChannels) {
    // Ties each embedded template to the names that the classes form in code. If a template is
    // replaced and a channel renamed, the lookup fails here instead of the channel vanishing from
    // shrunk templates unnoticed.
    struct Case {
        const char* symbol;
        std::string text;
        std::string deviceType, id, name;
        std::vector<std::string> topLevel;  // besides "device_type" and "device"
        // Names that the lookup must find. They include the channels the classes can map for valid
        // ports, plus the health channels the template has.
        std::vector<std::string> present;
        // Mostly the neighbours just outside a module's numbering, such as "K4" on the three-relay
        // module, which pin down where the ports end.
        std::vector<std::string> absent;
    };
    // Both ends are included: "K", 1, 3 gives K1, K2 and K3. The suffix serves names with the
    // number in the middle, such as "Input 2 Counter".
    const auto range = [](const std::string& prefix, int from, int to, const std::string& suffix = "") {
        std::vector<std::string> names;
        for (int i = from; i <= to; ++i) {
            names.push_back(prefix + std::to_string(i) + suffix);
        }
        return names;
    };
    // Concatenates the lists in order and keeps repeats, which do no harm because the names are
    // looked up one at a time.
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const std::vector<std::string> relayHealth = {"Serial", "FW Version",      "Supply Voltage",
                                                  "Uptime", "MCU Temperature", "MCU Voltage"};
    // Starts with the 7 health names. Each of the four modules then adds 16 * 3 discrete and
    // counter names, 12 single-ended and 6 differential analogue ones, 66 together, for 271 names
    // in all.
    std::vector<std::string> mioNames = {"Serial",
                                         "Uptime",
                                         "Supply Voltage",
                                         "FW Version",
                                         "MCU Temperature",
                                         "MCU Voltage",
                                         "Minimum Voltage Since Startup"};
    for (int n = 1; n <= 4; ++n) {
        for (int ch = 1; ch <= 16; ++ch) {
            for (const char* prefix : {"DO", "DI", "CNT"}) {
                // n * 1000 + ch is the stored form of the port that makeName expects, without a
                // further 1000. With ch in 1..16 nothing is clamped, so no name comes up twice.
                mioNames.push_back(brelund::mio::makeName(prefix, n * 1000 + ch));
            }
        }
        for (int ch = 1; ch <= 12; ++ch) {
            // The padding has to match the class: two digits for the A inputs and none for the
            // DIFF inputs below, as in "AI1_A05" and "AI1_DIFF5".
            mioNames.push_back(fmt::format("AI{}_A{:02}", n, ch));
        }
        for (int ch = 1; ch <= 6; ++ch) {
            mioNames.push_back(fmt::format("AI{}_DIFF{}", n, ch));
        }
    }
    // The numbering differs between modules: the mini relay has no "Input 0", while the three- and
    // six-relay modules do. WB-MCM16 lists "Serial" as absent, although the class maps it for
    // health ios.
    const std::vector<Case> cases = {
        {"config_wb_mrm2_mini_json",
         embedded(config_wb_mrm2_mini_json, config_wb_mrm2_mini_json_len),
         "WB-MRM2-mini-NO-inputs",
         "wb-mrm2-mini",
         "WB-MRM2-mini/NO",
         {"group", "hw"},
         join({range("K", 1, 2), range("Input ", 1, 2), relayHealth}),
         {"K3", "Input 0", "Input 3"}},
        {"config_wb_mr3_json",
         embedded(config_wb_mr3_json, config_wb_mr3_json_len),
         "WB-MR3",
         "wb-mr3",
         "WB-MR3",
         {"group", "hw"},
         join({range("K", 1, 3), range("Input ", 0, 3), relayHealth}),
         {"K4", "Input 4"}},
        {"config_wb_mr6c_json",
         embedded(config_wb_mr6c_json, config_wb_mr6c_json_len),
         "WB-MR6C",
         "wb-mr6c",
         "WB-MR6C",
         {"group", "hw"},
         join({range("K", 1, 6), range("Input ", 0, 6), relayHealth}),
         {"K7", "Input 7"}},
        {"config_wb_mr6c_nc_json",
         embedded(config_wb_mr6c_nc_json, config_wb_mr6c_nc_json_len),
         "WB-MR6C-NC",
         "wb-mr6c-nc",
         "WB-MR6C/NC",
         {"group"},
         join({range("K", 1, 6), range("Input ", 0, 6), relayHealth}),
         {"K7", "Input 7"}},
        {"config_wb_mao4_json",
         embedded(config_wb_mao4_json, config_wb_mao4_json_len),
         "tpl1_wb_mao4",
         "wb-mao4",
         "WB-MAO4",
         {"group", "hw"},
         join({range("Input ", 1, 3, " Counter"),
               range("Channel ", 1, 4),
               {"Serial", "Uptime", "Supply voltage", "FW Version", "MCU Temperature", "MCU Voltage"}}),
         {}},
        {"config_wb_mai11_simple_json",
         embedded(config_wb_mai11_simple_json, config_wb_mai11_simple_json_len),
         "WB-MAI11",
         "wb-mai11-simple",
         "WB-MAI11",
         {},
         join({range("Value ", 1, 11), {"Serial", "Uptime", "Input Voltage", "FW Version"}}),
         {}},
        {"config_wb_mcm16_json",
         embedded(config_wb_mcm16_json, config_wb_mcm16_json_len),
         "WB-MCM16",
         "wb-mcm16",
         "WB-MCM16",
         {"group"},
         join({range("Counter ", 1, 16), {"Uptime", "Input Voltage"}}),
         {"Serial"}},
        {"config_wb_mcm8_json",
         embedded(config_wb_mcm8_json, config_wb_mcm8_json_len),
         "WB-MCM8",
         "wb-mcm8",
         "WB-MCM8",
         {"group", "hw"},
         join({range("Input ", 1, 8, " counter"),
               {"Serial", "FW Version", "Supply voltage", "Uptime", "MCU Temperature", "MCU Voltage"}}),
         {}},
        {"config_mio_json",
         embedded(config_mio_json, config_mio_json_len),
         "mio",
         "mio",
         "WB-MIO",
         {"group", "translations"},
         mioNames,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        ASSERT_FALSE(c.text.empty());
        // The embedded length must cover the JSON text alone. A counted terminating zero would be
        // an extra character after the document.
        EXPECT_NE(c.text.back(), '\0');
        // The last two arguments make parsing throw on errors and refuse comments, so the embedded
        // text must be strict JSON.
        const json root = json::parse(c.text, nullptr, true, false);
        EXPECT_EQ(root.at("device_type"), c.deviceType);
        EXPECT_EQ(root.at("device").at("id"), c.id);
        EXPECT_EQ(root.at("device").at("name"), c.name);
        std::set<std::string> members;
        for (auto it = root.begin(); it != root.end(); ++it) {
            members.insert(it.key());
        }
        // The comparison is exact in both directions: an unexpected top-level member fails the
        // test just as a missing one does.
        std::set<std::string> expectedMembers(c.topLevel.begin(), c.topLevel.end());
        expectedMembers.insert({"device_type", "device"});
        EXPECT_EQ(members, expectedMembers);
        EXPECT_FALSE(root.at("device").contains("groups"));
        brelund::TemplateCacheEntry entry;
        // The root has to be set before the indexes are built, because they are made from it.
        entry.root = root;
        entry.buildIndexes();
        ASSERT_NE(entry.channelsByName, nullptr);
        for (const auto& name : c.present) {
            // find returns null for an unknown name but throws when repeats of a name conflict, so
            // this also shows that none of the mapped channels has conflicting repeats.
            EXPECT_NE(entry.channelsByName->find(name), nullptr) << name;
        }
        for (const auto& name : c.absent) {
            EXPECT_EQ(entry.channelsByName->find(name), nullptr) << name;
        }
    }
}

// Repeated channel names are handled according to their content. Equal repeats resolve to the
// first occurrence; differing ones make the lookup fail, since picking either could address the
// wrong register.
TEST(WbIoModules, ConflictingAndEqualRepeats) {
    // The timer channels of the relay templates are the conflicting kind. The relay class does not
    // map them, so the conflict does not get in the way of building relay objects.
    const std::vector<std::pair<std::string, std::vector<std::string>>> conflicting = {
        {embedded(config_wb_mrm2_mini_json, config_wb_mrm2_mini_json_len), {"Timer K1", "Timer K2"}},
        {embedded(config_wb_mr3_json, config_wb_mr3_json_len), {"Timer K1", "Timer K2", "Timer K3"}},
        {embedded(config_wb_mr6c_json, config_wb_mr6c_json_len),
         {"Timer K1", "Timer K2", "Timer K3", "Timer K4", "Timer K5", "Timer K6"}},
        {embedded(config_wb_mr6c_nc_json, config_wb_mr6c_nc_json_len),
         {"Timer K1", "Timer K2", "Timer K3", "Timer K4", "Timer K5", "Timer K6"}},
    };
    for (const auto& [text, names] : conflicting) {
        brelund::TemplateCacheEntry entry;
        entry.root = json::parse(text);
        // Indexing a template with conflicting names must succeed. The conflict is raised later,
        // when such a name is looked up, so the rest of the template stays usable.
        entry.buildIndexes();
        for (const auto& name : names) {
            const std::string message = runtimeErrorOf([&] { entry.channelsByName->find(name); });
            EXPECT_EQ(
                message.rfind("Duplicate channel name '" + name + "' with different significant content.", 0),
                0u)
                << message;
        }
    }
    brelund::TemplateCacheEntry mcm8;
    mcm8.root = json::parse(embedded(config_wb_mcm8_json, config_wb_mcm8_json_len));
    mcm8.buildIndexes();
    // The index keeps both occurrences of the name; choosing between them is left to find.
    ASSERT_EQ(mcm8.channelsByName->index.at("Input 1 counter").size(), 2u);
    const json* found = mcm8.channelsByName->find("Input 1 counter");
    ASSERT_NE(found, nullptr);
    // Compares pointers and not content, because the two occurrences are equal in content and only
    // the address tells which one was returned.
    EXPECT_EQ(found, mcm8.channelsByName->index.at("Input 1 counter").front());
}

}  // namespace
