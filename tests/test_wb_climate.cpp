/*
 * Builds climate devices from small JSON descriptions through the factory maps and checks what the
 * resulting objects expose. The helpers make a device and an io, build() hands both to the factory
 * entry of a key, and the tests then read back the channel map, the ping channel, the init list,
 * the shrunk template and processed readings. Expected errors are compared as full texts. One test
 * parses the embedded templates directly, to show which mapped channels they hold, and another
 * sends a whole configuration through the loader and inspects the captured trace lines.
 */
#include <gtest/gtest.h>

#include <set>

#include "talvexor/devices/wb/wb_ir.h"
#include "talvexor/devices/wb/wb_m1w2.h"
#include "talvexor/devices/wb/wb_msw.h"
#include "talvexor/devices/wb/wb_msw_v3.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

namespace brelund {
// The loader test creates an object of this class to pass to parseIoStructure, which needs a
// complete type. An included header that defined the class as well would clash with this
// definition.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

using brelund::IoInfo;
using brelund::Serial;

namespace {

// The address is taken as JSON so that it can be a number or a text. The default of 12 is what
// ends the device names expected below, such as "wb-msw2_12".
json device(const std::string& type, json address = 12) {
    return {{"type", type}, {"id", "dev"}, {"address", std::move(address)}};
}

// Null parameters leave the member out altogether, which is a different case from an empty object.
// The id is always "io1", and the loader test looks its result up under that id.
json io(const std::string& type, int port, json parameters = nullptr) {
    json out = {{"id", "io1"}, {"type", type}, {"port", port}};
    if (!parameters.is_null()) {
        out["parameters"] = std::move(parameters);
    }
    return out;
}

// The key serves twice, as the factory entry and as the "type" of the device. A key that is not
// registered makes at() throw.
std::unique_ptr<IoInfo> build(const std::string& key, const json& io) {
    return GetFactoryMap<IoInfo>().at(key)(device(key), io);
}

// Returns an empty text when the build succeeds. Since each expected message has some text, a
// missing error shows up as a mismatch and not as a pass.
std::string errorOf(const std::string& key, const json& io) {
    try {
        build(key, io);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The cast to a reference throws std::bad_cast when the object is not a Serial, so a wrong class
// fails the test at once.
const Serial& serial(const IoInfo& object) {
    return dynamic_cast<const Serial&>(object);
}

// The names keep the order of the shrunk template. The callers compare them with sorted lists, so
// the tests also require the channels to come sorted by name.
std::vector<std::string> templateChannelNames(const IoInfo& object) {
    std::vector<std::string> names;
    // A named copy keeps the document alive for the whole loop below, whatever getTemplate
    // returns.
    const json shrunk = serial(object).getTemplate();
    for (const json& channel : shrunk.at("device").at("channels")) {
        names.push_back(channel.at("name").get<std::string>());
    }
    return names;
}

json correctionItem(int value) {
    // The value is the correction in hundredths of a degree, so -1.5 is written as -150. The
    // explicit array call makes the result a list holding one object.
    return json::array({{{"title", "Temperature Correction"}, {"address", 245}, {"value", value}}});
}

// The numbers run from 1 to count, and all the channels feed the same cell, "value".
brelund::ChannelMap rom(int count) {
    brelund::ChannelMap out;
    for (int i = 1; i <= count; ++i) {
        out.emplace("Play from ROM" + std::to_string(i), "value");
    }
    return out;
}

// Returns the channel names, which are the keys of the map, and not the cells they feed. The order
// is that of text, so "Play from ROM10" comes before "Play from ROM2".
std::vector<std::string> sorted(const brelund::ChannelMap& channels) {
    std::vector<std::string> names;
    for (const auto& entry : channels) {
        names.push_back(entry.first);
    }
    std::sort(names.begin(), names.end());
    return names;
}

json parseEmbedded(const unsigned char* data, uint32_t length) {
    return json::parse(std::string(reinterpret_cast<const char*>(data), length));
}

}  // namespace

TEST(WbClimate, TemperatureIoOfTheMultiSensor) {
    // The correction and the scale with offset act in different places: the correction goes into
    // the init list for the device, while scale and offset change the readings on the host.
    const json parameters = {{"temperature_correction", -1.5}, {"scale", 1}, {"offset", 0.2}};
    auto object = build("BL_MS", io("meter_temperature", 0, parameters));

    EXPECT_EQ(object->channels, (brelund::ChannelMap{{"Temperature", "value"}}));
    EXPECT_EQ(object->pingChannel, "Temperature");
    EXPECT_EQ(object->getPingTopic(), "/devices/wb-msw2_12/controls/Temperature/meta/error");
    EXPECT_EQ(object->name, "wb-msw2_12");
    EXPECT_EQ(object->mqttDevice, "wb-msw2_12");
    EXPECT_EQ(object->deviceType, "WB-MSW2");
    EXPECT_EQ(object->initList, correctionItem(-150));
    EXPECT_NE(dynamic_cast<brelund::wb_msw*>(object.get()), nullptr);

    json frame;
    object->processValue(frame, "Temperature", 21.0, 21.0, 21.0);
    for (const char* kind : {"max", "avg", "min"}) {
        // Asserted before the element is read, because the check below indexes into the array.
        ASSERT_EQ(frame["value"][kind].size(), 1u);
        // The reading of 21.0 is multiplied by the scale 1, and the offset 0.2 is added, for each
        // of the three kinds. The correction of -1.5 has no part in it.
        EXPECT_DOUBLE_EQ(frame["value"][kind][0].get<double>(), 21.2) << kind;
    }

    // The shrunk template: identity and bus settings, the one channel in full, no top-level extras.
    const json expected = json::parse(R"({"device_type":"WB-MSW2","device":{"name":"WB-MSW2","id":"wb-msw2",
        "max_read_registers":0,"response_timeout_ms":1,"frame_timeout_ms":12,"channels":[{"name":"Temperature",
        "reg_type":"input","address":0,"type":"temperature","format":"s16","scale":0.1,"error_value":"0x7FFF"}]}})");
    EXPECT_EQ(serial(*object).getTemplate(), expected);
    // The shrunk template remains available through getTemplate, while asking this object for the
    // cached root throws.
    EXPECT_THROW(serial(*object).getCachedTemplateRoot(), std::runtime_error);
}

TEST(WbClimate, ChannelMapsByIoTypeAndPort) {
    // Keys are the channel names as the template spells them, values are the cells they feed. The
    // spelling can differ in case only: the channel "MCU temperature" feeds the cell "MCU
    // Temperature".
    const brelund::ChannelMap mswHealth{{"Serial", "Serial"},
                                        {"Input Voltage", "Voltage"},
                                        {"Uptime", "Uptime"},
                                        {"MCU temperature", "MCU Temperature"},
                                        {"MCU voltage", "MCU Voltage"}};
    const brelund::ChannelMap v3Health{
        {"Serial", "Serial"}, {"FW Version", "FW Version"},           {"Supply Voltage", "Voltage"},
        {"Uptime", "Uptime"}, {"MCU Temperature", "MCU Temperature"}, {"MCU Voltage", "MCU Voltage"}};
    const brelund::ChannelMap moduleHealth{{"Serial NO", "Serial"},
                                           {"Uptime", "Uptime"},
                                           {"Input Voltage", "Voltage"},
                                           {"FW Version", "FW Version"},
                                           {"MCU Temperature", "MCU Temperature"},
                                           {"MCU Voltage", "MCU Voltage"}};
    const auto one = [](const char* name) { return brelund::ChannelMap{{name, "value"}}; };
    // All 32 names in text order, beginning with ROM1, ROM10 and ROM11, as the shrunk template is
    // expected to list them.
    const std::vector<std::string> allRom = sorted(rom(32));
    const std::vector<std::string> romInWbMir = sorted(rom(7));

    // The channel map and the shrunk template are separate expectations because a class can map
    // more than its template holds: for "BL_IR" with "control_ir" 32 channels are mapped and 7 are
    // kept.
    struct Case {
        const char* key;
        const char* ioType;
        // For "BL_MS" temperatures only ports 1 and 2 select external sensors; 3 and -1 fall back
        // to the device's own sensor, as 0 does. "BL_MS_v3" gives the same channel for ports 0 and
        // 2.
        int port;
        brelund::ChannelMap channels;
        // True only for the sensor inside the device. Rows for external sensors expect no init
        // list at all.
        bool correction;                          // the correction item is written
        std::vector<std::string> shrunkChannels;  // names of the shrunk template's channels
    } cases[] = {
        {"BL_MS", "meter_humidity", 5, one("Humidity"), false, {"Humidity"}},
        {"BL_MS", "meter_noise", 0, one("Sound Level"), false, {"Sound Level"}},
        {"BL_MS", "meter_co2", 0, one("CO2"), false, {"CO2"}},
        {"BL_MS", "meter_illuminance", 0, one("Illuminance"), false, {"Illuminance"}},
        {"BL_MS", "meter_temperature", 0, one("Temperature"), true, {"Temperature"}},
        {"BL_MS", "meter_temperature", 3, one("Temperature"), true, {"Temperature"}},
        {"BL_MS", "meter_temperature", -1, one("Temperature"), true, {"Temperature"}},
        {"BL_MS", "meter_temperature", 1, one("External Sensor 1"), false, {"External Sensor 1"}},
        {"BL_MS", "meter_temperature", 2, one("External Sensor 2"), false, {"External Sensor 2"}},
        {"BL_MS", "meter_device_health", 0, mswHealth, false, sorted(mswHealth)},
        {"BL_MS_v3", "meter_humidity", 0, one("Humidity"), false, {"Humidity"}},
        {"BL_MS_v3", "meter_noise", 0, one("Sound Level"), false, {"Sound Level"}},
        {"BL_MS_v3", "meter_co2", 0, one("CO2"), false, {"CO2"}},
        {"BL_MS_v3", "air_quality", 0, one("Air Quality (VOC)"), false, {"Air Quality (VOC)"}},
        {"BL_MS_v3", "meter_illuminance", 0, one("Illuminance"), false, {"Illuminance"}},
        {"BL_MS_v3", "meter_temperature", 0, one("Temperature"), true, {"Temperature"}},
        {"BL_MS_v3", "meter_temperature", 2, one("Temperature"), true, {"Temperature"}},
        {"BL_MS_v3", "control_ir", 4, one("Play from RAM"), false, {"Play from RAM"}},
        {"BL_MS_v3", "meter_device_health", 0, v3Health, false, sorted(v3Health)},
        {"BL_IR",
         "meter_temperature",
         0,
         one("Internal Temperature Sensor"),
         true,
         {"Internal Temperature Sensor"}},
        {"BL_IR",
         "meter_temperature",
         1,
         one("External Temperature Sensor"),
         false,
         {"External Temperature Sensor"}},
        // WB-MIR has no firmware version or MCU channels.
        {"BL_IR", "meter_device_health", 0, moduleHealth, false, {"Input Voltage", "Serial NO", "Uptime"}},
        {"BL_IR", "control_ir", 0, rom(32), false, romInWbMir},
        {"BL_IR", "meter_humidity", 9, rom(32), false, romInWbMir},
        // WB-MIR v2 has no internal sensor channel: the shrunk template keeps none.
        {"BL_IR_v2", "meter_temperature", 0, one("Internal Temperature Sensor"), true, {}},
        {"BL_IR_v2",
         "meter_temperature",
         1,
         one("External Temperature Sensor"),
         false,
         {"External Temperature Sensor"}},
        {"BL_IR_v2", "meter_device_health", 0, moduleHealth, false, sorted(moduleHealth)},
        {"BL_IR_v2", "control_ir", 0, rom(32), false, allRom},
        {"BL_T_2", "meter_device_health", 7, moduleHealth, false, sorted(moduleHealth)},
        {"BL_T_2", "meter_temperature", 0, one("Internal Temperature"), true, {}},
        {"BL_T_2", "meter_temperature", 1, one("External Sensor 1"), false, {"External Sensor 1"}},
        {"BL_T_2", "meter_temperature", 2, one("External Sensor 2"), false, {"External Sensor 2"}},
        // Every io but the health io is a temperature probe.
        {"BL_T_2", "meter_humidity", 1, one("External Sensor 1"), false, {"External Sensor 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.ioType + " port " + std::to_string(c.port));
        auto object = build(c.key, io(c.ioType, c.port));
        EXPECT_EQ(object->channels, c.channels);
        // The ping channel has to be one of the mapped channels, since the ping topic is made from
        // its name.
        EXPECT_EQ(object->channels.count(object->pingChannel), 1u);
        // No row passes parameters, so the correction is 0 where the item is written. In the other
        // rows the init list stays null, which is not the same as an empty array.
        EXPECT_EQ(object->initList, c.correction ? correctionItem(0) : json());
        EXPECT_EQ(templateChannelNames(*object), c.shrunkChannels);
        // Despite the name of the method, the result is compared with the sorted channel names and
        // not with the cells.
        EXPECT_EQ(object->getSortedCells(), sorted(c.channels));
        const json shrunk = serial(*object).getTemplate();
        EXPECT_EQ(shrunk.size(), 2u) << "only device_type and device survive: " << shrunk.dump();
    }
}

TEST(WbClimate, ClassesAndTemplatesPerKey) {
    struct Case {
        const char* key;
        const char* deviceType;
        const char* mqttDevice;
        // A plain function pointer is enough because the lambdas in the rows capture nothing. Each
        // tests the dynamic type, which the device type text alone would not prove: "BL_IR" and
        // "BL_IR_v2" share one class.
        bool (*isClass)(const IoInfo&);
    } cases[] = {
        {"BL_MS", "WB-MSW2", "wb-msw2_12",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_msw*>(&o) != nullptr; }},
        {"BL_MS_v3", "WB-MSW v.3", "wb-msw-v3_12",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_msw_v3*>(&o) != nullptr; }},
        {"BL_IR", "WB-MIR", "wb-mir_12",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_ir*>(&o) != nullptr; }},
        {"BL_IR_v2", "WB-MIR v2", "wb-mir_v2_12",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_ir*>(&o) != nullptr; }},
        {"BL_T_2", "WB-M1W2", "wb-m1w2_12",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_m1w2*>(&o) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const json health = io("meter_device_health", 0);
        // The same key is built through three factory maps, and each result must be the same kind
        // of device. The explicit wrapping gives all three elements one type, without which the
        // braced list could not be deduced.
        for (const auto& object :
             {build(c.key, health),
              std::unique_ptr<IoInfo>(GetFactoryMap<Serial>().at(c.key)(device(c.key), health)),
              std::unique_ptr<IoInfo>(GetFactoryMap<brelund::Modbus>().at(c.key)(device(c.key), health))}) {
            EXPECT_TRUE(c.isClass(*object));
            EXPECT_EQ(object->deviceType, c.deviceType);
            EXPECT_EQ(object->mqttDevice, c.mqttDevice);
            EXPECT_EQ(object->sourceKind, 1);
            EXPECT_EQ(serial(*object).getTemplate().at("device_type"), c.deviceType);
        }
        // The keys must not be registered for these other families, so that a lookup there finds
        // nothing.
        EXPECT_EQ(GetFactoryMap<brelund::ZigBeeIoInfo>().count(c.key), 0u);
        EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count(c.key), 0u);
    }
}

TEST(WbClimate, TemperatureCorrectionValues) {
    // Corrections are multiplied by 100 and rounded to the nearest integer, with halves going away
    // from zero: 0.125 becomes 12.5 and then 13, -0.125 becomes -13, and -0.004 becomes 0. The
    // limits 10 and -10 are themselves accepted.
    struct Case {
        json correction;  // null: no "parameters" at all
        int value;
    } cases[] = {
        {nullptr, 0}, {10, 1000}, {-10, -1000}, {0.125, 13}, {-0.125, -13}, {3u, 300}, {0, 0}, {-0.004, 0},
    };
    for (const char* key : {"BL_MS", "BL_MS_v3", "BL_IR", "BL_T_2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + " " + c.correction.dump());
            // A null correction becomes null parameters, which io() leaves out, so the first row
            // covers an io without a "parameters" member.
            const json parameters =
                c.correction.is_null() ? json() : json{{"temperature_correction", c.correction}};
            auto object = build(key, io("meter_temperature", 0, parameters));
            // Asserted because the next two lines index into the list.
            ASSERT_EQ(object->initList, correctionItem(c.value));
            // Equality of JSON numbers treats 1000 and 1000.0 as the same, so the comparison above
            // would not notice a floating-point value. The type has to be tested separately.
            EXPECT_TRUE(object->initList[0]["value"].is_number_integer());
            EXPECT_TRUE(object->initList[0]["address"].is_number_integer());
        }
    }
    // An empty "parameters" object also gives the item with 0.
    EXPECT_EQ(build("BL_IR_v2", io("meter_temperature", 0, json::object()))->initList, correctionItem(0));
}

TEST(WbClimate, ErrorTexts) {
    // Values just outside the limits, such as 10.001 and -10.5, must be refused. An explicit null
    // is an error too, although a correction that is absent counts as 0.
    struct Case {
        const char* key;
        // The row for "BL_T_2" with "control_ir" and port -1 expects the port message, so the
        // range of ports applies there whatever the io type is. The io that has only an id is
        // reported with the type 'unknown' and port 0.
        json io;
        // The wording is compared in full and differs between the classes: "WB-MSW v.3" ends its
        // range message with "10C", the others with "10 °C", and both "BL_IR" keys report as
        // "WB-IR".
        const char* text;
    } cases[] = {
        {"BL_MS", io("meter_temperature", 0, {{"temperature_correction", "1.5"}}),
         "WB-MS temperature_correction must be a number"},
        {"BL_MS", io("meter_temperature", 0, {{"temperature_correction", true}}),
         "WB-MS temperature_correction must be a number"},
        {"BL_MS", io("meter_temperature", 0, {{"temperature_correction", nullptr}}),
         "WB-MS temperature_correction must be a number"},
        {"BL_MS", io("meter_temperature", 0, {{"temperature_correction", 10.5}}),
         "WB-MS temperature_correction must be in range -10..10 °C"},
        {"BL_MS", io("meter_temperature", 0, {{"temperature_correction", -11}}),
         "WB-MS temperature_correction must be in range -10..10 °C"},
        {"BL_MS_v3", io("meter_temperature", 0, {{"temperature_correction", "1.5"}}),
         "WB-MSW v.3 temperature_correction must be a number"},
        {"BL_MS_v3", io("meter_temperature", 0, {{"temperature_correction", 10.001}}),
         "WB-MSW v.3 temperature_correction must be in range -10..10C"},
        {"BL_IR", io("meter_temperature", 0, {{"temperature_correction", json::array({1})}}),
         "WB-IR temperature_correction must be a number"},
        {"BL_IR_v2", io("meter_temperature", 0, {{"temperature_correction", -10.5}}),
         "WB-IR temperature_correction must be in range -10..10 °C"},
        {"BL_T_2", io("meter_temperature", 0, {{"temperature_correction", "x"}}),
         "WB-M1W2 temperature_correction must be a number"},
        {"BL_T_2", io("meter_temperature", 0, {{"temperature_correction", 1e9}}),
         "WB-M1W2 temperature_correction must be in range -10..10 °C"},
        {"BL_IR", io("meter_temperature", 2), "WB-IR unsupported meter_temperature port=2"},
        {"BL_IR_v2", io("meter_temperature", -1), "WB-IR unsupported meter_temperature port=-1"},
        {"BL_T_2", io("meter_temperature", 3), "WB-M1W2 is supporting only 0-2 ports"},
        {"BL_T_2", io("control_ir", -1), "WB-M1W2 is supporting only 0-2 ports"},
        // Io types a multi-sensor does not serve leave no channel to ping.
        {"BL_MS", io("air_quality", 0), "BL_MS: unsupported io type 'air_quality' port 0"},
        {"BL_MS", io("control_ir", 3), "BL_MS: unsupported io type 'control_ir' port 3"},
        {"BL_MS", io("meter_temprature", 0), "BL_MS: unsupported io type 'meter_temprature' port 0"},
        {"BL_MS", {{"id", "io1"}}, "BL_MS: unsupported io type 'unknown' port 0"},
        {"BL_MS_v3", io("meter_voltage", 1), "BL_MS_v3: unsupported io type 'meter_voltage' port 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.key, c.io), c.text) << c.key << " " << c.io.dump();
    }
}

TEST(WbClimate, ScaleAndOffset) {
    // Per key, a temperature io that reads scale and offset.
    const std::pair<const char*, int> temperatureIos[] = {
        {"BL_MS", 0},    {"BL_MS", 1},  {"BL_MS_v3", 5}, {"BL_IR", 0},
        {"BL_IR_v2", 1}, {"BL_T_2", 0}, {"BL_T_2", 2},
    };
    // Covers internal and external sensors alike: unlike the correction, scale and offset apply to
    // both.
    for (const auto& [key, port] : temperatureIos) {
        SCOPED_TRACE(std::string(key) + " port " + std::to_string(port));
        auto scaled = build(key, io("meter_temperature", port, {{"scale", 0.5}, {"offset", -3}}));
        // 50.0 * 0.5 - 3 gives 22.0. The offset is added after the scaling; added before it, the
        // result would be 23.5.
        EXPECT_DOUBLE_EQ(scaled->postprocessingValue("value", "any", 50.0), 22.0);
        auto zero = build(key, io("meter_temperature", port, {{"scale", 0}}));
        // A scale of 0 is used as given and is not taken for a missing one, so the reading becomes
        // 0.
        EXPECT_DOUBLE_EQ(zero->postprocessingValue("value", "x", 50.0), 0.0);
        auto plain = build(key, io("meter_temperature", port));
        // Without parameters the scale defaults to 1 and the offset to 0, so the reading is
        // unchanged.
        EXPECT_DOUBLE_EQ(plain->postprocessingValue("value", "x", 50.0), 50.0);

        try {
            build(key, io("meter_temperature", port, {{"offset", "1"}}));
            // Reached only when the build did not throw. Without this line a text offset that was
            // accepted would let the test pass.
            ADD_FAILURE() << "a text offset was accepted";
        } catch (const json::type_error& e) {
            // In the JSON library this id stands for a conversion from the wrong type, here from a
            // text to a number.
            EXPECT_EQ(e.id, 302);
        }
        try {
            build(key, io("meter_temperature", port, "scale 2"));
            ADD_FAILURE() << "text parameters were accepted";
        } catch (const json::type_error& e) {
            // This id is raised when value() is called on something that is not an object, so it
            // shows that the parameters were looked into and not ignored.
            EXPECT_EQ(e.id, 306);
        }
    }

    // Other ios keep their readings as they come, whatever their "parameters" say, and never read them.
    auto humidity = build("BL_MS", io("meter_humidity", 0, {{"scale", 10}}));
    EXPECT_DOUBLE_EQ(humidity->postprocessingValue("value", "Humidity", 45.5), 45.5);
    for (const char* key : {"BL_MS", "BL_MS_v3", "BL_IR", "BL_IR_v2", "BL_T_2"}) {
        // A text in place of the object would throw for a temperature io, as shown above. That the
        // build succeeds here proves that health ios never look at their parameters.
        auto health = build(key, io("meter_device_health", 0, "not an object"));
        EXPECT_EQ(health->initList, json()) << key;
        json frame;
        health->processValue(frame, "Uptime", 3600, 3600, 3600);
        EXPECT_EQ(frame, json::parse(R"({"Uptime":{"max":[3600.0],"avg":[3600.0],"min":[3600.0]}})")) << key;
    }
    // The ROM command ios pass readings through too.
    auto ir = build("BL_IR_v2", io("control_ir", 0, {{"scale", 3}}));
    json frame;
    // The numbers are given as average, maximum and minimum. The scale of 3 has no effect, and the
    // reading goes to the cell "value", which all ROM channels share.
    ir->processValue(frame, "Play from ROM32", 1, 1, 0);
    EXPECT_EQ(frame, json::parse(R"({"value":{"max":[1.0],"avg":[1.0],"min":[0.0]}})"));
}

TEST(WbClimate, HealthReadingsFeedTheirCells) {
    auto object = build("BL_MS", io("meter_device_health", 0));
    json frame;
    // The three figures differ on purpose, so that exchanged arguments would show: the average
    // comes first, then the maximum, then the minimum.
    object->processValue(frame, "Input Voltage", 4.9, 5.0, 4.8);
    object->processValue(frame, "MCU temperature", 40, 41, 39);
    EXPECT_EQ(frame["Voltage"]["max"], json::array({5.0}));
    EXPECT_EQ(frame["MCU Temperature"]["min"], json::array({39.0}));
    // This is the spelling of the cell, not of the channel "MCU temperature". Lookup goes by
    // channel name and minds the case, so the name counts as unknown and throws.
    EXPECT_THROW(object->processValue(frame, "MCU Temperature", 1, 1, 1), std::runtime_error);
}

// Every name a class can map is in its embedded template, except the ones the template is known to lack.
TEST(WbClimate, EmbeddedTemplatesHoldTheMappedChannels) {
    const std::vector<std::string> mswHealth{"Serial", "Input Voltage", "Uptime", "MCU temperature",
                                             "MCU voltage"};
    const std::vector<std::string> moduleHealth{"Serial NO", "Uptime", "Input Voltage"};
    const std::vector<std::string> moduleMcu{"FW Version", "MCU Temperature", "MCU Voltage"};
    std::vector<std::string> rom1to7, rom8to32;
    // Splits the names at 7 because the template of "WB-MIR" holds ROM1 to ROM7 only, while that
    // of "WB-MIR v2" holds all 32.
    for (int i = 1; i <= 32; ++i) {
        (i <= 7 ? rom1to7 : rom8to32).push_back("Play from ROM" + std::to_string(i));
    }
    // The first list is taken by value and extended, so the shared lists stay unchanged and calls
    // can be nested.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    struct Case {
        const char* symbol;
        // Parsed while the table is being built, so a malformed template throws before the first
        // row is checked.
        json text;
        const char* deviceType;
        const char* id;
        std::set<std::string> topLevel;  // besides "device_type" and "device"
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"config_wb_msw2_json",
         parseEmbedded(config_wb_msw2_json, config_wb_msw2_json_len),
         "WB-MSW2",
         "wb-msw2",
         {"group", "hw"},
         join({"Humidity", "Sound Level", "CO2", "Illuminance", "Temperature", "External Sensor 1",
               "External Sensor 2"},
              mswHealth),
         {}},
        {"config_wb_msw_v3_json",
         parseEmbedded(config_wb_msw_v3_json, config_wb_msw_v3_json_len),
         "WB-MSW v.3",
         "wb-msw-v3",
         {"group", "hw"},
         {"Humidity", "Sound Level", "CO2", "Air Quality (VOC)", "Illuminance", "Temperature",
          "Play from RAM", "Serial", "FW Version", "Supply Voltage", "Uptime", "MCU Temperature",
          "MCU Voltage"},
         {}},
        {"config_wb_mir_json",
         parseEmbedded(config_wb_mir_json, config_wb_mir_json_len),
         "WB-MIR",
         "wb-mir",
         {"group", "hw"},
         join(join({"Internal Temperature Sensor", "External Temperature Sensor"}, moduleHealth), rom1to7),
         join(moduleMcu, rom8to32)},
        {"config_wb_mir_v2_json",
         parseEmbedded(config_wb_mir_v2_json, config_wb_mir_v2_json_len),
         "WB-MIR v2",
         "wb-mir_v2",
         {"group", "hw", "deprecated"},
         join(join(join({"External Temperature Sensor"}, moduleHealth), moduleMcu), join(rom1to7, rom8to32)),
         {"Internal Temperature Sensor"}},
        {"config_wb_m1w2_json",
         parseEmbedded(config_wb_m1w2_json, config_wb_m1w2_json_len),
         "WB-M1W2",
         "wb-m1w2",
         {"group", "deprecated"},
         join(join({"External Sensor 1", "External Sensor 2"}, moduleHealth), moduleMcu),
         {"Internal Temperature"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const json& t = c.text;
        EXPECT_EQ(t.at("device_type"), c.deviceType);
        EXPECT_EQ(t.at("device").at("id"), c.id);
        // For these five templates the device name repeats the device type, so one column serves
        // both checks.
        EXPECT_EQ(t.at("device").at("name"), c.deviceType);
        std::set<std::string> topLevel;
        for (const auto& member : t.items()) {
            if (member.key() != "device_type" && member.key() != "device") {
                topLevel.insert(member.key());
            }
        }
        EXPECT_EQ(topLevel, c.topLevel);
        EXPECT_FALSE(t.at("device").contains("groups"));

        // A multiset keeps repeated names, so a count of 1 below also proves that a mapped channel
        // occurs only once.
        std::multiset<std::string> names;
        for (const json& channel : t.at("device").at("channels")) {
            names.insert(channel.at("name").get<std::string>());
        }
        for (const std::string& name : c.present) {
            EXPECT_EQ(names.count(name), 1u) << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_EQ(names.count(name), 0u) << name;
        }
    }

    // The sub-device references: "Input 1" and "Input 2" of WB-M1W2, and "Input 1" of WB-MIR v2, which also
    // has a discrete input of that name (no class maps either).
    const json m1w2 = parseEmbedded(config_wb_m1w2_json, config_wb_m1w2_json_len);
    const json mir2 = parseEmbedded(config_wb_mir_v2_json, config_wb_mir_v2_json_len);
    // Returns copies of all channels with that name, in template order. The order matters for
    // "WB-MIR v2", where the first "Input 1" is the sub-device and the second the discrete input.
    const auto withName = [](const json& t, const std::string& name) {
        std::vector<json> out;
        for (const json& channel : t["device"]["channels"]) {
            if (channel["name"] == name) {
                out.push_back(channel);
            }
        }
        return out;
    };
    // All three tuples have to come out as the same type for the list to be deduced, which is why
    // each count is written as an unsigned literal.
    for (const auto& [t, name, count] : {std::tuple{m1w2, "Input 1", 1u}, std::tuple{m1w2, "Input 2", 1u},
                                         std::tuple{mir2, "Input 1", 2u}}) {
        const auto found = withName(t, name);
        // Asserted so that the first element exists before it is read.
        ASSERT_EQ(found.size(), count) << name;
        EXPECT_EQ(found[0].at("id"), "");
        EXPECT_EQ(found[0].at("oneOf").size(), 3u);
        // The preset device type has to be the first of the three choices offered.
        EXPECT_EQ(found[0].at("device_type"), found[0].at("oneOf")[0]);
        EXPECT_FALSE(found[0].contains("address"));
    }
    EXPECT_EQ(withName(mir2, "Input 1")[1].at("reg_type"), "discrete");
}

TEST(WbClimate, LoaderBuildsAndReportsPerIo) {
    // Created before the loader runs, so that the lines it writes are captured.
    TraceCapture capture;
    // Four ios on two devices: one good and two faulty on the first, one good on the second. The
    // address of the second device is given as a text.
    const json cfg = {
        {"ports",
         json::array(
             {{{"devices",
                json::array({
                    {{"type", "BL_MS"},
                     {"id", "ms"},
                     {"address", 12},
                     {"ios", json::array({io("meter_temperature", 0, {{"temperature_correction", 1}}),
                                          {{"id", "bad"},
                                           {"type", "meter_temperature"},
                                           {"port", 0},
                                           {"parameters", {{"temperature_correction", 11}}}},
                                          {{"id", "unserved"}, {"type", "air_quality"}, {"port", 0}}})}},
                    {{"type", "BL_T_2"},
                     {"id", "t2"},
                     {"address", "41"},
                     {"ios", json::array({{{"id", "probe"}, {"type", "meter_temperature"}, {"port", 1}}})}},
                })}}})}};
    brelund::TemplateCacheCleanupGuard guard;
    const auto result = brelund::parseIoStructure<brelund::Modbus>(cfg, guard, false);
    // A faulty io is left out without stopping the ones after it: "probe" is built although "bad"
    // and "unserved" come earlier.
    ASSERT_EQ(result.size(), 2u);
    // The correction of 1 degree is written as 100.
    EXPECT_EQ(result.at("io1")->initList, correctionItem(100));
    EXPECT_EQ(result.at("probe")->name, "wb-m1w2_41");

    std::vector<TraceLine> lines;
    for (const TraceLine& line : capture.lines()) {
        // Only lines of this level are counted, so the loader may write others without breaking
        // the test.
        if (line.level == 4) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const TraceLine& line : lines) {
        // Both reports must come from the same statement of the loader. Code inserted or removed
        // above that statement in map.cpp changes the number expected in the next check.
        EXPECT_EQ(line.unit, "map.cpp");
        EXPECT_EQ(line.line, 588);
    }
    // The reports follow the order of the configuration, so "bad" comes first. The text thrown by
    // the class stands unchanged after the description of the io.
    EXPECT_NE(lines[0].message.find(
                  "io id=bad type=meter_temperature port=0: WB-MS temperature_correction must be in "
                  "range -10..10 °C."),
              std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[1].message.find(": BL_MS: unsupported io type 'air_quality' port 0."), std::string::npos)
        << lines[1].message;
}

TEST(WbClimate, DeviceTypeIsNotReadWhereNothingNeedsIt) {
    // A host may call a factory entry with a device whose "type" is not a text.
    for (const char* key : {"BL_MS", "BL_MS_v3", "BL_IR", "BL_IR_v2", "BL_T_2"}) {
        // Each io uses port 0, which all the temperature classes accept.
        for (const json& o :
             {io("meter_temperature", 0), io("meter_device_health", 0), io("control_ir", 0)}) {
            // Keeps "control_ir" for the two keys that begin with "BL_IR". "BL_MS", for one, does
            // not serve that type and would throw.
            if (o.at("type") == "control_ir" && std::string(key).rfind("BL_IR", 0) != 0) {
                continue;
            }
            SCOPED_TRACE(std::string(key) + " " + o.dump());
            json d = device(key);
            // A number in place of the text makes an attempt to read the type as a string throw,
            // which would fail the test.
            d["type"] = 5;
            // Calls the factory entry directly, because build() would make its own device with a
            // valid type.
            const auto object = GetFactoryMap<IoInfo>().at(key)(d, o);
            EXPECT_FALSE(object->pingChannel.empty());
        }
    }
}
