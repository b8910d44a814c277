// Syberia5, Pixel v2, Shuft and SystemAir air-handling controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "talvexor/devices/controllers/pixel_v2.h"
#include "talvexor/devices/controllers/shuft.h"
#include "talvexor/devices/controllers/syberia5.h"
#include "talvexor/devices/controllers/system_air.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

namespace brelund {
// An empty definition makes the type complete, so the loader test can create a guard object and
// hand it to parseIoStructure.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

using brelund::IoInfo;
using brelund::Serial;

namespace {

// NaN fails every ordered comparison, so a NaN reading shows which way a controller's test is
// written: a Shuft alarm counts it as active, while the Syberia5, Pixel and SystemAir alarm ios
// take no code from it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const char* const kKeys[] = {"GTC5", "PIXEL", "SHUFT", "SYS_AIR"};

// The default address 41 is the one that appears in the expected topics, as in
// "/devices/pixel2_41/...". The id "ahu" does not appear there, because the controller builds its
// MQTT name from its own id and the address.
json device(const std::string& key, int address = 41) {
    return {{"type", key}, {"id", "ahu"}, {"address", address}};
}

// Builds the io part of a configuration. The id is fixed to "io1", which the expected error texts
// rely on because they contain the dumped io.
json io(const std::string& type, int port, json parameters = nullptr) {
    json out = {{"id", "io1"}, {"type", type}, {"port", port}};
    // A null argument leaves the member out altogether instead of storing a null, so a missing
    // "parameters" and an empty one can be tested as separate cases.
    if (!parameters.is_null()) {
        out["parameters"] = std::move(parameters);
    }
    return out;
}

std::unique_ptr<IoInfo> build(const std::string& key, const json& ioJson) {
    // The table is built on the first call and reused, which matters to the template test, where
    // this function runs thousands of times.
    static const FactoryMap<IoInfo> table = GetFactoryMap<IoInfo>();
    return table.at(key)(device(key), ioJson);
}

std::unique_ptr<IoInfo> build(const std::string& key, const std::string& type, int port,
                              json parameters = nullptr) {
    return build(key, io(type, port, std::move(parameters)));
}

// Returns the text of the construction error, or a marker that matches no expected message, so a
// missing exception shows up as a plain string mismatch.
std::string constructionError(const std::string& key, const json& ioJson) {
    try {
        build(key, ioJson);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Collects the keys of the channel map, that is the device channel names; the mapped values are
// cell names such as "value". A set makes comparisons independent of the map's own order.
std::set<std::string> cellNames(const IoInfo& object) {
    std::set<std::string> out;
    for (const auto& entry : object.channels) {
        out.insert(entry.first);
    }
    return out;
}

// Keeps the template's order and any repeated names, so callers can check ordering and duplicates
// as well as membership. A template without "device" or "channels" throws from at().
std::vector<std::string> templateChannelNames(const json& tpl) {
    std::vector<std::string> out;
    for (const json& channel : tpl.at("device").at("channels")) {
        out.push_back(channel.at("name").get<std::string>());
    }
    return out;
}

json embedded(const unsigned char* data, uint32_t length) {
    // The explicit length bounds the copy, so the byte array needs no terminating zero.
    return json::parse(std::string(reinterpret_cast<const char*>(data), length));
}

// A single-channel io: its one channel to "value", the ping channel and the shrunk template name it.
void expectSingleChannel(const IoInfo& object, const std::string& channel) {
    EXPECT_EQ(object.channels, (brelund::ChannelMap{{channel, "value"}}));
    EXPECT_EQ(object.pingChannel, channel);
    // getTemplate is reached through Serial. A reference cast throws std::bad_cast when the object
    // is of another kind, so the test fails instead of using a wrong pointer.
    const json tpl = dynamic_cast<const Serial&>(object).getTemplate();
    EXPECT_EQ(templateChannelNames(tpl), std::vector<std::string>{channel});
}

// The numbers stand in the order avg, max, min, as processValue takes them, while arrays() takes
// max, avg, min. A reading {40, 55.5, 0} is therefore expected as arrays({55.5}, {40.0}, {0.0}).
struct Reading {
    std::string channel;
    double avg, max, min;
};

// Passes one frame through all the readings in order, so results accumulate as they would within
// one period. The frame starts as null and processValue has to create its structure; with no
// readings it stays null.
json feed(const IoInfo& object, const std::vector<Reading>& readings) {
    json frame;
    for (const Reading& r : readings) {
        object.processValue(frame, r.channel, r.avg, r.max, r.min);
    }
    return frame;
}

// Builds the expected frame for the cell "value". A braced number such as {22.0} converts to a
// one-element array, and json::array() stands for an empty one.
json arrays(json max, json avg, json min) {
    return {{"value", {{"max", std::move(max)}, {"avg", std::move(avg)}, {"min", std::move(min)}}}};
}

// For ios that write the same list to max, avg and min although a single reading decides it.
json same(json list) {
    return arrays(list, list, list);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Registry and templates
// ---------------------------------------------------------------------------------------------------------

TEST(HvacControllers, RegistryRowsAndIdentity) {
    // Each type and port pair is an io that maps a single channel, which the exact check of the
    // shrunk template at the end of the loop depends on.
    struct Case {
        const char* key;
        const char* deviceType;
        const char* id;
        const char* type;
        int port;
    } cases[] = {
        {"GTC5", "Syberia5", "syberia5", "meter_temperature", 0},
        {"PIXEL", "Pixel v2", "pixel2", "meter_co2", 0},
        {"SHUFT", "Shuft", "shuft", "meter_temperature", 0},
        {"SYS_AIR", "SystemAir", "system_air", "meter_co2", 0},
    };
    // Each controller must be registered both as a Serial and as a Modbus device, and must stay
    // out of the Mercury table.
    const auto serial = GetFactoryMap<Serial>();
    const auto modbus = GetFactoryMap<brelund::Modbus>();
    const auto mercury = GetFactoryMap<brelund::Mercury>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(serial.count(c.key), 1u);
        EXPECT_EQ(modbus.count(c.key), 1u);
        EXPECT_EQ(mercury.count(c.key), 0u);

        // The device has no "id", so the names below can only come from the class and the address.
        // The virtual data flag accounts for the "virtual_" prefix: address 7 on GTC5 gives the
        // name "virtual_syberia5_7" and the MQTT device "syberia5_7".
        const json d = {{"type", c.key}, {"address", 7}, {"parameters", {{"has_virtual_data", true}}}};
        auto object = modbus.at(c.key)(d, io(c.type, c.port));
        EXPECT_EQ(object->deviceType, c.deviceType);
        EXPECT_EQ(object->sourceKind, 1);
        // The configured address is a number, but the object keeps it as text.
        EXPECT_EQ(object->address, "7");
        EXPECT_EQ(object->mqttDevice, std::string(c.id) + "_7");
        EXPECT_EQ(object->name, std::string("virtual_") + c.id + "_7");
        EXPECT_TRUE(object->initList.is_null());
        EXPECT_EQ(object->getPingTopic(),
                  fmt::format("/devices/{}_7/controls/{}/meta/error", c.id, object->pingChannel));

        // The shrunk template keeps the identity and only the mapped channel.
        const json tpl = object->getTemplate();
        // The two members are "device_type" and "device"; the size check rejects anything else the
        // shrink might leave behind.
        EXPECT_EQ(tpl.size(), 2u);
        EXPECT_EQ(tpl.at("device_type"), c.deviceType);
        EXPECT_EQ(tpl.at("device").at("id"), c.id);
        EXPECT_EQ(tpl.at("device").at("name"), c.deviceType);
        EXPECT_EQ(tpl.at("device").at("channels"),
                  json::array({{{"name", object->pingChannel}, {"enabled", false}}}));
    }
}

// Every name the classes can map is a channel of their template, and the templates hold no other channel.
TEST(HvacControllers, TemplatesHoldExactlyTheMappedChannels) {
    struct Case {
        const char* key;
        const unsigned char* data;
        const uint32_t* length;
        const char* deviceType;
        const char* id;
    } cases[] = {
        {"GTC5", config_syberia5_json, &config_syberia5_json_len, "Syberia5", "syberia5"},
        {"PIXEL", config_pixel_v2_json, &config_pixel_v2_json_len, "Pixel v2", "pixel2"},
        {"SHUFT", config_shuft_json, &config_shuft_json_len, "Shuft", "shuft"},
        {"SYS_AIR", config_system_air_json, &config_system_air_json_len, "SystemAir", "system_air"},
    };
    // The list has to cover every io type through which a template channel can be reached. If a
    // controller gains a channel under a type missing here, the final set comparison fails even
    // though template and class agree. Types a controller does not serve do no harm.
    const char* const types[] = {"control_value",     "control_electricity", "meter_state",
                                 "meter_temperature", "meter_humidity",      "meter_value",
                                 "meter_co2",         "meter_state_array",   "meter_device_health"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const json tpl = embedded(c.data, *c.length);
        EXPECT_EQ(tpl.at("device_type"), c.deviceType);
        const json& dev = tpl.at("device");
        EXPECT_EQ(dev.at("id"), c.id);
        EXPECT_EQ(dev.at("name"), c.deviceType);
        // The three members are id, name and channels.
        EXPECT_EQ(dev.size(), 3u);
        EXPECT_EQ(tpl.size(), 2u);

        std::set<std::string> inTemplate;
        for (const json& channel : dev.at("channels")) {
            // Comparing with a rebuilt object proves that an entry has no members besides its name
            // and a false "enabled".
            EXPECT_EQ(channel, json({{"name", channel.at("name")}, {"enabled", false}}));
            // insert() reports false for a name already in the set, which is how a channel listed
            // twice in the template is found.
            EXPECT_TRUE(inTemplate.insert(channel.at("name").get<std::string>()).second)
                << "repeated " << channel.dump();
        }

        // Gathers the names reached over all types and ports, for the comparison in the opposite
        // direction after the loops.
        std::set<std::string> mapped;
        for (const char* type : types) {
            // The range runs past both ends of the port numbers the controllers use, for example
            // Shuft's meter_state 246, and makes 264 ports for each of the 9 types. A row added
            // above 260 would not be reached and its channel would look unmapped.
            for (int port = -3; port <= 260; ++port) {
                std::unique_ptr<IoInfo> object;
                try {
                    object = build(c.key, type, port);
                } catch (const std::runtime_error&) {
                    continue;  // an io the class does not serve
                }
                // Syberia5 and Shuft throw for an unknown io, but Pixel and SystemAir build an
                // object without channels. The set is then empty and the shrunk template must be
                // empty too, so the size check below compares 0 with 0.
                const auto names = cellNames(*object);
                for (const std::string& name : names) {
                    EXPECT_EQ(inTemplate.count(name), 1u) << type << " " << port << ": " << name;
                }
                // The shrink found every mapped channel in the template.
                EXPECT_EQ(templateChannelNames(dynamic_cast<Serial&>(*object).getTemplate()).size(),
                          names.size());
                mapped.insert(names.begin(), names.end());
            }
        }
        // Equality works both ways: it also fails for a template channel that no type and port
        // combination maps.
        EXPECT_EQ(mapped, inTemplate);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Syberia5
// ---------------------------------------------------------------------------------------------------------

TEST(Syberia5, SingleChannelIos) {
    // For meter_temperature, ports 3, 7 and -1 all lead to "Temp T3", so a port without a row of
    // its own falls back to that sensor. The other types fail on an unknown port, as the next test
    // shows.
    struct Case {
        const char* type;
        int port;
        const char* channel;
    } cases[] = {
        {"control_value", 1, "Inflow fan target"},
        {"control_value", 2, "Temp target"},
        {"control_value", 3, "Extractor fan target"},
        {"control_electricity", 1, "Power_ON_OFF"},
        {"meter_state", 0, "Status"},
        {"meter_temperature", 0, "Room temp"},
        {"meter_temperature", 1, "Temp T1"},
        {"meter_temperature", 2, "Temp T2"},
        {"meter_temperature", 3, "Temp T3"},
        {"meter_temperature", 7, "Temp T3"},
        {"meter_temperature", -1, "Temp T3"},
        {"meter_humidity", 0, "Room humidity"},
        {"meter_value", 0, "Filter usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
        auto object = build("GTC5", c.type, c.port);
        expectSingleChannel(*object, c.channel);
        // An ordinary io stores one number per array, so the requested size of 4 is ignored.
        EXPECT_EQ(object->getTargetSize("value", 4), 1);
        // Readings of ordinary ios are stored unchanged, as floats.
        const json frame = feed(*object, {{c.channel, 21.5, 22, -1}});
        EXPECT_EQ(frame, arrays({22.0}, {21.5}, {-1.0}));
        // The JSON library compares numbers by value, so 22 and 22.0 are equal and the frame
        // comparison above cannot see the storage type. It needs a check of its own.
        EXPECT_TRUE(frame["value"]["max"][0].is_number_float());
    }
}

TEST(Syberia5, UnsupportedIosFail) {
    // Most of these pair a known type with a port it lacks, such as meter_value, which has port 0
    // but not 1. The last one is written by hand because io() always sets a type.
    const json ios[] = {
        io("meter_value", 1), io("control_value", 0),     io("control_electricity", 2),
        io("meter_state", 2), io("meter_state", -1),      io("meter_humidity", 1),
        io("meter_co2", 0),   {{"port", 1}, {"id", "x"}},  // no type: "unknown"
    };
    for (const json& ioJson : ios) {
        EXPECT_EQ(constructionError("GTC5", ioJson),
                  "Конфигурация \"" + ioJson.dump() + "\" не поддерживается");
    }
    // The compact dump, members in key order.
    EXPECT_EQ(
        constructionError("GTC5", io("meter_value", 1, {{"b", 1}, {"a", "т"}})),
        "Конфигурация \"{\"id\":\"io1\",\"parameters\":{\"a\":\"т\",\"b\":1},\"port\":1,\"type\":\"meter_"
        "value\"}\" не поддерживается");
}

TEST(Syberia5, ErrorWordIo) {
    // Port 1 of meter_state is the one that reads four words at once, all mapped to the cell
    // "value"; port 0 is the ordinary "Status" channel.
    auto object = build("GTC5", "meter_state", 1);
    EXPECT_EQ(cellNames(*object),
              (std::set<std::string>{"Error_Code", "Error_Code_1", "Error_Code_2", "Error_Code_3"}));
    // Which of the four words serves for the ping is left open here; it only has to be one that
    // the io maps.
    EXPECT_EQ(cellNames(*object).count(object->pingChannel), 1u);
    EXPECT_EQ(templateChannelNames(dynamic_cast<Serial&>(*object).getTemplate()),
              (std::vector<std::string>{"Error_Code", "Error_Code_1", "Error_Code_2", "Error_Code_3"}));
    // One word can yield many codes, so this io returns the requested size unchanged, 4 for 4 and
    // 9 for 9, where ordinary ios return 1.
    EXPECT_EQ(object->getTargetSize("value", 4), 4);
    EXPECT_EQ(object->getTargetSize("value", 9), 9);
}

TEST(Syberia5, ErrorWordsBecomeCodes) {
    auto object = build("GTC5", "meter_state", 1);
    const auto quiet = [](const char* channel) { return Reading{channel, 0, 0, 0}; };
    // A code is the bit's number counted from 1, plus 16 for each word before it. For 0x8001 in
    // "Error_Code_1", bits 1 and 16 give 17 and 32; for 3 in "Error_Code_2", bits 1 and 2 give 33
    // and 34. Each word also has its own set of bits that are left out.
    struct Case {
        // Besides naming the rule under test, this text is what the failure trace prints.
        const char* what;
        // Order matters, because codes are appended word by word. Four quiet words leave a single
        // 0 and not four, and a quiet word after an active one adds nothing.
        std::vector<Reading> readings;
        // Out-of-range values do not wrap: 1e12 has 0x1000 as its low 16 bits, yet the third word
        // reports all the bits it counts. 65538 still fits in 32 bits, so it is cut to its low 16
        // bits, which leaves 2 and hence code 2.
        json codes;
    } cases[] = {
        {"quiet period",
         {quiet("Error_Code"), quiet("Error_Code_1"), quiet("Error_Code_2"), quiet("Error_Code_3")},
         {0}},
        {"bit 12 of the first word is not counted", {{"Error_Code", 0x1001, 0, 0}}, {1}},
        {"codes of later words follow",
         {{"Error_Code", 0x1001, 0, 0}, quiet("Error_Code_1"), {"Error_Code_2", 3, 0, 0}},
         {1, 33, 34}},
        {"bit 8 of the second word is not counted", {{"Error_Code_1", 256, 0, 0}}, {0}},
        {"second word", {{"Error_Code_1", 0x8001, 0, 0}}, {17, 32}},
        {"fourth word, all bits", {{"Error_Code_3", 0xFFFF, 0, 0}}, {49, 50, 51, 52, 53, 54, 58, 63, 64}},
        {"only the average counts", {{"Error_Code", 0, 0xFFFF, 0xFFFF}}, {0}},
        {"low 16 bits of the word", {{"Error_Code", 65536 + 2, 0, 0}}, {2}},
        {"fraction cut off", {{"Error_Code", 3.99, 0, 0}}, {1, 2}},
        {"NaN", {{"Error_Code", kNaN, 1, 1}}, {0}},
        {"negative", {{"Error_Code", -5, 0, 0}}, {0}},
        {"beyond 32 bits: every bit", {{"Error_Code_2", 1e12, 0, 0}}, {33, 34, 36, 37, 39, 42, 43, 48}},
        {"infinity: every bit",
         {{"Error_Code", kInf, 0, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16}},
        {"a word fed twice lists its codes twice",
         {{"Error_Code", 1, 0, 0}, {"Error_Code", 1, 0, 0}},
         {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one object but start from a new frame, so a code remembered inside the
        // object would turn up in a later case.
        const json frame = feed(*object, c.readings);
        // The average alone decides the codes, yet max, avg and min all receive the same list.
        EXPECT_EQ(frame, same(c.codes));
    }
    // Codes are stored as unsigned integers.
    const json frame = feed(*object, {{"Error_Code", 1, 0, 0}});
    EXPECT_TRUE(frame["value"]["avg"][0].is_number_unsigned());
    EXPECT_TRUE(frame["value"]["min"][0].is_number_unsigned());
}

TEST(Syberia5, ErrorBitList) {
    using brelund::syberia5;
    // The bits are numbered from 1 within their word, before the word's offset is added. The
    // channel name selects the bits to leave out: 0x1001 sets bits 1 and 13, and "Error_Code"
    // drops 13 while an unknown name keeps both.
    EXPECT_EQ(syberia5::errorBits(0x1001, "Error_Code"), (std::vector<uint16_t>{1}));
    EXPECT_EQ(syberia5::errorBits(0x1001, "Other"), (std::vector<uint16_t>{1, 13}));
    // With the offset of 32 for the third word, these eight bits become the codes 33, 34, 36, 37,
    // 39, 42, 43 and 48 seen in the frame test.
    EXPECT_EQ(syberia5::errorBits(0xFFFF, "Error_Code_2"),
              (std::vector<uint16_t>{1, 2, 4, 5, 7, 10, 11, 16}));
    EXPECT_TRUE(syberia5::errorBits(0, "Other").empty());
    // Converting -1 or NaN from double to an unsigned integer is undefined in C++, so such values
    // have to be turned away before the conversion.
    EXPECT_TRUE(syberia5::errorBits(-1, "Other").empty());
    EXPECT_TRUE(syberia5::errorBits(kNaN, "Other").empty());
}

TEST(Syberia5, FramesTheHostAlreadyFilled) {
    auto object = build("GTC5", "meter_state", 1);
    // An array that already holds codes is appended to; an empty one gets no placeholder element.
    json frame = same({5});
    // A word of 2 has only its second bit set, which in the first word is code 2.
    object->processValue(frame, "Error_Code", 2, 0, 0);
    EXPECT_EQ(frame, same({5, 2}));
    frame = same(json::array());
    object->processValue(frame, "Error_Code", 2, 0, 0);
    EXPECT_EQ(frame, same({2}));

    // The existing "avg" holds text, which cannot be appended to, so the error of the JSON library
    // reaches the caller.
    frame = {{"value", {{"avg", "x"}}}};
    EXPECT_THROW(object->processValue(frame, "Error_Code", 2, 0, 0), json::type_error);
    frame = json();
    // "Status" is a real channel of this controller, but it belongs to port 0 and this object was
    // built for port 1.
    EXPECT_THROW(object->processValue(frame, "Status", 2, 0, 0), std::runtime_error);
    // The channel lookup comes before any write, so a rejected reading leaves the frame null.
    EXPECT_TRUE(frame.is_null());
}

// ---------------------------------------------------------------------------------------------------------
// Pixel v2
// ---------------------------------------------------------------------------------------------------------

TEST(PixelV2, SingleChannelIos) {
    // The same channel may be served under two types: "SCo_Дист|Мест" is meter_value 1 and
    // meter_state 3. The writable "SCi_Дист|Мест" differs from it only in the prefix, so the exact
    // spelling matters.
    struct Case {
        const char* type;
        int port;
        const char* channel;
    } cases[] = {
        {"control_value", 0, "SCi_Уставка_t"},
        {"control_value", 6, "SCi_Сброс_аварии"},
        {"control_value", 9, "SCi_Дист|Мест"},
        {"control_value", 10, "SCi_Таймер"},
        {"meter_value", 0, "SCo_Зима|Лето"},
        {"meter_value", 1, "SCo_Дист|Мест"},
        {"meter_value", 17, "SCo_Код_Состояние"},
        {"meter_value", 24, "SCo_Уставка_Задатчик"},
        {"meter_co2", 0, "SCo_CO2"},
        {"meter_humidity", 0, "SCo_Влажность"},
        {"control_electricity", 0, "SCi_Пуск"},
        {"control_electricity", 2, "SCi_Уставка_ВГ"},
        {"meter_state", 0, "SCo_Пуск|Стоп"},
        {"meter_state", 3, "SCo_Дист|Мест"},
        {"meter_state", 4, "SCo_Зима|Лето"},
        {"meter_state", 16, "SCo_Status_Охлад"},
        {"meter_temperature", 0, "SCo_t_наружная"},
        {"meter_temperature", 5, "SCo_t_обр_воды2"},
        {"meter_state_array", 0, "SCo_Код_Аварии"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
        auto object = build("PIXEL", c.type, c.port);
        expectSingleChannel(*object, c.channel);
        // Cyrillic letters and the "|" sign go into the topic as they are, without escaping.
        EXPECT_EQ(object->getPingTopic(),
                  std::string("/devices/pixel2_41/controls/") + c.channel + "/meta/error");
    }
    // The temporary object lives until the end of the full expression, so passing a reference to
    // it into feed() is valid. The percent sign in the name must not be taken for a format mark.
    const json frame = feed(*build("PIXEL", "meter_value", 9), {{"SCo_%ВП", 40, 55.5, 0}});
    EXPECT_EQ(frame, arrays({55.5}, {40.0}, {0.0}));
}

TEST(PixelV2, IosWithoutRowHaveNoChannels) {
    // Ports 7 and 8 are a gap between the control_value rows 6 and 9, and 25 follows the last
    // meter_value row tested above. Alarm decoding exists for port 0 of meter_state_array alone.
    const std::pair<const char*, int> ios[] = {{"control_value", 7},     {"control_value", 8},
                                               {"meter_value", 25},      {"meter_state", -1},
                                               {"meter_state_array", 1}, {"meter_device_health", 0}};
    for (const auto& [type, port] : ios) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(port));
        // Construction succeeds here, where Syberia5 and Shuft would throw. The missing row shows
        // itself only when a reading arrives.
        auto object = build("PIXEL", type, port);
        EXPECT_TRUE(object->channels.empty());
        EXPECT_EQ(object->pingChannel, "");
        // With an empty ping channel the control part of the topic is empty too, hence the two
        // slashes in a row.
        EXPECT_EQ(object->getPingTopic(), "/devices/pixel2_41/controls//meta/error");
        // Comparing with json::array() requires an empty array; a null would not pass.
        EXPECT_EQ(dynamic_cast<Serial&>(*object).getTemplate().at("device").at("channels"), json::array());
        json frame;
        // EXPECT_THROW checks only the type, so the exception is caught by hand to compare its
        // exact message.
        try {
            object->processValue(frame, "SCo_Код_Аварии", 1, 1, 1);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Key by topic \"SCo_Код_Аварии\" not found!");
        }
        EXPECT_TRUE(frame.is_null());
    }
}

TEST(PixelV2, AlarmWordBecomesCodes) {
    auto object = build("PIXEL", "meter_state_array", 0);
    const std::string alarm = "SCo_Код_Аварии";
    // The alarm io returns the requested size, since one word can hold up to 32 codes. A plain
    // meter_state io answers 1 even when asked for 6.
    EXPECT_EQ(object->getTargetSize("value", 1), 1);
    EXPECT_EQ(object->getTargetSize("value", 6), 6);
    EXPECT_EQ(build("PIXEL", "meter_state", 0)->getTargetSize("value", 6), 1);

    // The expected list for a full 32-bit word, codes 1 to 32 in ascending order.
    json all = json::array();
    for (int i = 1; i <= 32; ++i) {
        all.push_back(i);
    }
    // Bit n, counted from 1, is code n: 5 is binary 101 and gives 1 and 3, and 2147483648 is the
    // top bit and gives 32. Feeding 5, 5 and 6 gives 1, 3, 2, because 6 holds bits 2 and 3 and 3
    // is already listed. Unlike Syberia5, a quiet word leaves empty arrays without a 0, and
    // infinity yields no codes, while a finite value that is too large, such as 1e15, yields all
    // 32.
    struct Case {
        std::vector<double> averages;  // one reading period per value, fed into one frame
        json codes;
    } cases[] = {
        {{0}, json::array()},  {{5}, {1, 3}},           {{2147483648.0}, {32}},  {{1.9}, {1}},
        {{-1}, json::array()}, {{kNaN}, json::array()}, {{kInf}, json::array()}, {{-kInf}, json::array()},
        {{4294967295.0}, all}, {{1e15}, all},           {{5, 5, 6}, {1, 3, 2}},  // each code once, in the
                                                                                 // order first seen
    };
    for (const Case& c : cases) {
        // The JSON library prints NaN and the infinities as null, so those cases share the trace
        // text "[null]".
        SCOPED_TRACE(json(c.averages).dump());
        json frame;
        for (double avg : c.averages) {
            // The constant 0xFFFF would add the codes 1 to 16 if max or min were decoded by
            // mistake.
            object->processValue(frame, alarm, avg, 0xFFFF, 0xFFFF);  // only the average counts
        }
        EXPECT_EQ(frame, same(c.codes));
    }
    // Codes already in the arrays (in any numeric kind) are not added again.
    json frame = same({1.0});
    // A word of 3 means codes 1 and 2. The stored 1.0 equals 1 by value, so only 2 is appended.
    object->processValue(frame, alarm, 3, 0, 0);
    EXPECT_EQ(frame, same({1, 2}));
}

// ---------------------------------------------------------------------------------------------------------
// Shuft
// ---------------------------------------------------------------------------------------------------------

TEST(Shuft, ErrorTable) {
    // An "E" entry has its own number plus 100, so E01 is 101 and E141 is 241. The three alarms
    // given as text have 97 to 99 and so rank below every one of those, which decides what the
    // folding test finds as the lowest code.
    const auto& errors = brelund::shuft::m_errors;
    EXPECT_EQ(errors.size(), 112u);
    const std::pair<const char*, int> present[] = {{"Non-critical alarm", 97},
                                                   {"Signal of an alarm", 98},
                                                   {"Critical alarm", 99},
                                                   {"E01", 101},
                                                   {"E09", 109},
                                                   {"E33", 133},
                                                   {"E35", 135},
                                                   {"E93", 193},
                                                   {"E104", 204},
                                                   {"E141", 241}};
    for (const auto& [text, code] : present) {
        // The assertion stops the test before at() could throw for a missing entry.
        ASSERT_EQ(errors.count(text), 1u) << text;
        EXPECT_EQ(errors.at(text), code) << text;
    }
    // The numbering has gaps, and an absent entry does not shift those after it: E34 is missing,
    // yet E35 is still 135. "E1" is absent because numbers below 10 are spelled with a leading
    // zero.
    for (const char* absent : {"E1", "E34", "E78", "E84", "E88", "E92", "E94", "E102", "E105", "E113", "E127",
                               "E132", "E142", "E00"}) {
        EXPECT_EQ(errors.count(absent), 0u) << absent;
    }
}

TEST(Shuft, SingleChannelIos) {
    // meter_temperature gives the supply air sensor for ports 0, 7 and -4 alike. The long setpoint
    // name containing " | " is one channel, not two.
    struct Case {
        const char* type;
        int port;
        const char* channel;
    } cases[] = {
        {"control_value", 1, "Supply fan speed setpoint"},
        {"control_value", 2,
         "Temperature regulator setpoint | Temperature regulator setpoint in winter mode"},
        {"control_value", 5, "Reset alarms"},
        {"control_electricity", 1, "Operating mode"},
        {"control_electricity", 2, "Manual switching season"},
        {"meter_temperature", 0, "Supply air temperature"},
        {"meter_temperature", 7, "Supply air temperature"},
        {"meter_temperature", -4, "Supply air temperature"},
        {"meter_value", 0, "Fan speed control"},
        {"meter_value", 8, "Control of auxiliary heater output"},
        {"meter_value", 10, "Current state of the installation 0-Off, 1-On"},
        {"meter_value", 11, "Current mode 0-Winter, 1-Summer"},
        {"meter_state", 100, "Cr_Dmp.Sv Air damper"},
        {"meter_state", 201, "Electric heater stage 1"},
        {"meter_state", 226, "Step 6 heater 2"},
        {"meter_state", 246, "Stage 6 auxiliary heater"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
        auto object = build("SHUFT", c.type, c.port);
        expectSingleChannel(*object, c.channel);
        EXPECT_EQ(object->getTargetSize("value", 5), 1);
    }
    // A meter_state row outside the alarm io keeps its readings as they are.
    const json frame = feed(*build("SHUFT", "meter_state", 201), {{"Electric heater stage 1", 0.5, 1, 0}});
    EXPECT_EQ(frame, arrays({1.0}, {0.5}, {0.0}));
}

TEST(Shuft, UnsupportedIosFail) {
    // These include gaps between valid rows, such as meter_value 9 between 8 and 10, and
    // meter_state 2 right after the alarm ports.
    const json ios[] = {
        io("meter_value", 9),   io("meter_state", -1),   io("meter_state", 2),       io("meter_state", 209),
        io("control_value", 0), io("meter_humidity", 0), io("meter_state_array", 0),
    };
    for (const json& ioJson : ios) {
        EXPECT_EQ(constructionError("SHUFT", ioJson),
                  "Конфигурация \"" + ioJson.dump() + "\" не поддерживается");
    }
    // The members are given as type, port, id but expected as id, port, type, because the JSON
    // library keeps object members sorted by key.
    EXPECT_EQ(constructionError("SHUFT", {{"type", "meter_value"}, {"port", 9}, {"id", "z"}}),
              "Конфигурация \"{\"id\":\"z\",\"port\":9,\"type\":\"meter_value\"}\" не поддерживается");
}

TEST(Shuft, AlarmIo) {
    // Both ports build the same alarm io; the table of codes doubles as its list of channels.
    for (int port : {0, 1}) {
        SCOPED_TRACE(port);
        auto object = build("SHUFT", "meter_state", port);
        EXPECT_EQ(object->channels.size(), 112u);
        for (const auto& [text, code] : brelund::shuft::m_errors) {
            EXPECT_EQ(object->channels.count(text), 1u) << text;
            EXPECT_EQ(object->channels.at(text), "value");
        }
        EXPECT_EQ(object->channels.count(object->pingChannel), 1u);
        const auto names = templateChannelNames(dynamic_cast<Serial&>(*object).getTemplate());
        EXPECT_EQ(names.size(), 112u);
        // The order is that of the bytes and not of the numbers, so E104 comes before E33.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        // The codes are folded into one number per array, so even a request for 112 elements gives
        // 1.
        EXPECT_EQ(object->getTargetSize("value", 112), 1);
    }
}

TEST(Shuft, AlarmCodesFoldIntoHighestAndLowest) {
    // An active channel offers its code to each of the three arrays by that array's own reading.
    // Max and avg keep the highest code, min keeps the lowest, and 0 stands for no alarm.
    auto object = build("SHUFT", "meter_state", 1);
    // In "per reading", E05 has a min of 0 and so does not count there: min becomes 99 from
    // "Critical alarm", while max and avg become 105. A stored 0 does not count as the lowest
    // code, otherwise min could never leave it. A reading is active unless it equals 0, which is
    // why NaN and -1 count.
    struct Case {
        const char* what;
        std::vector<Reading> readings;
        json expected;
    } cases[] = {
        {"quiet", {{"E05", 0, 0, 0}, {"Critical alarm", 0, 0, 0}}, same({0})},
        {"per reading", {{"E05", 0.5, 1, 0}, {"Critical alarm", 1, 1, 1}}, arrays({105}, {105}, {99})},
        {"lowest stays", {{"Critical alarm", 1, 1, 1}, {"E05", 1, 1, 1}}, arrays({105}, {105}, {99})},
        {"highest of several",
         {{"E141", 1, 1, 1}, {"E01", 1, 1, 1}, {"E77", 1, 1, 1}},
         arrays({241}, {241}, {101})},
        {"NaN counts as active", {{"E10", kNaN, 0, 0}}, arrays({0}, {110}, {0})},
        {"negative counts as active", {{"Non-critical alarm", 0, 0, -1}}, arrays({0}, {0}, {97})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(feed(*object, c.readings), c.expected);
    }
    // Elements are read as ints whatever their numeric kind; values beyond int do not wrap.
    json frame = arrays({150.7}, {1e300}, {-1e300});
    // E05 offers 105. In max, 150.7 is cut to 150 and stays the highest; in avg and min, the huge
    // values are limited to the ends of the int range and stay the highest and the lowest.
    object->processValue(frame, "E05", 1, 1, 1);
    EXPECT_EQ(frame, arrays({150}, {std::numeric_limits<int>::max()}, {std::numeric_limits<int>::min()}));
    // The element was a float before the call, so this shows that the folded value is written back
    // as an integer.
    EXPECT_TRUE(frame["value"]["max"][0].is_number_integer());

    // An array that is already there must hold a number as its first element. An empty one is
    // refused just like one holding text, instead of being filled.
    frame = {{"value", {{"avg", {0}}, {"max", json::array()}, {"min", {0}}}}};
    EXPECT_THROW(object->processValue(frame, "E05", 1, 1, 1), json::type_error);
    frame = {{"value", {{"avg", {0}}, {"max", {"x"}}, {"min", {0}}}}};
    EXPECT_THROW(object->processValue(frame, "E05", 1, 1, 1), json::type_error);
    frame = json();
    // Even though "Status" sounds general, it is not in the alarm table, so the lookup rejects it.
    EXPECT_THROW(object->processValue(frame, "Status", 1, 1, 1), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------------------
// SystemAir
// ---------------------------------------------------------------------------------------------------------

TEST(SystemAir, SingleChannelIos) {
    // Some channels are served under two types: "VentActual.Cor_SAF" is meter_value 25, which
    // keeps the number, and meter_state 8, which reduces it to on or off.
    struct Case {
        const char* type;
        int port;
        const char* channel;
    } cases[] = {
        {"control_value", 0, "VentSettings.Cor_RestartPowerOn"},
        {"control_value", 17, "Alarms.AlaAcknow"},
        {"control_value", 21, "TimePro.TimeGroupStatusFanFullSpeed"},
        {"control_value", 41, "VentSettings.Cor_ExtraSeqY5Manual"},
        {"meter_temperature", 0, "VentActual.Cor_OutdoorTemp"},
        {"meter_temperature", 12, "VentActual.Cor_DeIcingTemp"},
        {"meter_humidity", 2, "VentActual.Cor_HumidityOutDoor"},
        {"meter_co2", 0, "VentActual.Cor_CO2Sensor"},
        {"meter_value", 9, "VentActual.Cor_SFP"},
        {"meter_value", 25, "VentActual.Cor_SAF"},
        {"meter_value", 32, "VentActual.Cor_EAFPID_Output"},
        {"meter_state", 0, "VentActual.Cor_UnitRunMode"},
        {"meter_state", 1, "TimePro.TimeGroupStatusFanFullSpeed"},
        {"meter_state", 8, "VentActual.Cor_SAF"},
        {"meter_state", 13, "VentActual.Cor_HeatCoolCV1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
        auto object = build("SYS_AIR", c.type, c.port);
        expectSingleChannel(*object, c.channel);
        EXPECT_EQ(object->getTargetSize("value", 115), 1);
    }
}

TEST(SystemAir, IosWithoutRowHaveNoChannels) {
    // The first four lie one past the highest port tested above for their type. The alarm ios
    // exist for ports 0 to 2 only, so meter_state_array has no channels at 3 or -1.
    const std::pair<const char*, int> ios[] = {
        {"control_value", 42},    {"meter_temperature", 13}, {"meter_co2", 1},        {"meter_state", 14},
        {"meter_state_array", 3}, {"meter_state_array", -1}, {"meter_electricity", 0}};
    for (const auto& [type, port] : ios) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(port));
        auto object = build("SYS_AIR", type, port);
        EXPECT_TRUE(object->channels.empty());
        EXPECT_EQ(object->pingChannel, "");
        EXPECT_EQ(dynamic_cast<Serial&>(*object).getTemplate().at("device").at("channels"), json::array());
        // Without channels the alarm treatment does not apply either, so the size is 1, while a
        // real alarm io returns 115.
        EXPECT_EQ(object->getTargetSize("value", 115), 1);
        json frame;
        EXPECT_THROW(object->processValue(frame, "AlaData.AlaPt1_Status", 1, 1, 1), std::runtime_error);
    }
}

TEST(SystemAir, ScaleAndOffset) {
    // A scale other than 1 takes the place of the transformation: 0.5 with 10 turns 3 into 1.5,
    // not 15. A scale of 1 leaves the transformation in force, so 3 * 10 + 2 gives 32. The offset
    // is added last, and a scale of 0 is applied as given.
    struct Case {
        json parameters;
        double reading, expected;
    } cases[] = {
        {nullptr, 3, 3},
        {json::object(), 3, 3},
        {{{"scale", 1}, {"transformation", 10}, {"offset", 2}}, 3, 32},
        {{{"scale", 0.5}, {"transformation", 10}}, 3, 1.5},
        {{{"transformation", 0.1}}, 215, 21.5},
        {{{"offset", -273.15}}, 300, 300 - 273.15},
        {{{"scale", 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.dump());
        auto object = build("SYS_AIR", "meter_value", 9, c.parameters);
        const json frame = feed(*object, {{"VentActual.Cor_SFP", c.reading, c.reading, c.reading}});
        // Products such as 215 * 0.1 are not exact in binary, so the comparison allows a few units
        // in the last place.
        EXPECT_DOUBLE_EQ(frame["value"]["avg"][0].get<double>(), c.expected);
        EXPECT_DOUBLE_EQ(frame["value"]["max"][0].get<double>(), c.expected);
        EXPECT_DOUBLE_EQ(frame["value"]["min"][0].get<double>(), c.expected);
    }
    // A parameter that is present must be a number. A null offset is an error although a missing
    // one is fine, and it is reported on construction, before any reading.
    const json bad[] = {{{"scale", "2"}}, {{"offset", nullptr}}, {{"transformation", json::array()}}};
    for (const json& parameters : bad) {
        EXPECT_THROW(build("SYS_AIR", "meter_value", 9, parameters), json::type_error) << parameters.dump();
    }
    json notObject = io("meter_value", 9);
    // Likewise "parameters" itself has to be an object when it is given.
    notObject["parameters"] = json::array();
    EXPECT_THROW(build("SYS_AIR", notObject), json::type_error);
}

TEST(SystemAir, StateIosGiveOnOff) {
    // Port 0 is the run mode: 1 and 2 mean running. Other ports are on when above 0. Scale never applies.
    auto runMode = build("SYS_AIR", "meter_state", 0, {{"scale", 10}, {"offset", 5}});
    // The match with 1 or 2 is exact: an average of 1.5 lies between two running modes and still
    // gives 0.
    EXPECT_EQ(feed(*runMode, {{"VentActual.Cor_UnitRunMode", 1.5, 2, 1}}), arrays({1.0}, {0.0}, {1.0}));
    EXPECT_EQ(feed(*runMode, {{"VentActual.Cor_UnitRunMode", kNaN, 3, 0}}), arrays({0.0}, {0.0}, {0.0}));
    auto fan = build("SYS_AIR", "meter_state", 3, {{"scale", 10}});
    // An average of 0.2 already counts as on; there is no threshold or rounding.
    EXPECT_EQ(feed(*fan, {{"TimePro.TimeGroupStatusCor_ExtraTimeGroup1", 0.2, 1, 0}}),
              arrays({1.0}, {1.0}, {0.0}));
    // The test "above 0" is false for NaN and true for infinity, so neither needs special
    // treatment.
    EXPECT_EQ(feed(*fan, {{"TimePro.TimeGroupStatusCor_ExtraTimeGroup1", -1, kInf, kNaN}}),
              arrays({1.0}, {0.0}, {0.0}));
}

TEST(SystemAir, AlarmIos) {
    // Alarm points are numbered from 1 and written without leading zeros.
    EXPECT_EQ(brelund::system_air::makeAlaName(1), "AlaData.AlaPt1_Status");
    EXPECT_EQ(brelund::system_air::makeAlaName(115), "AlaData.AlaPt115_Status");
    // The three ports map the same 115 points and differ only in which statuses they record and
    // how, which the next test covers.
    for (int port : {0, 1, 2}) {
        SCOPED_TRACE(port);
        auto object = build("SYS_AIR", "meter_state_array", port);
        EXPECT_EQ(object->channels.size(), 115u);
        for (int n = 1; n <= 115; ++n) {
            EXPECT_EQ(object->channels.count(brelund::system_air::makeAlaName(n)), 1u) << n;
        }
        // In byte order "AlaPt100_Status" sorts ahead of "AlaPt1_Status", so the expected ping
        // channel is not the first name of a sorted list.
        EXPECT_EQ(object->pingChannel, "AlaData.AlaPt1_Status");
        EXPECT_EQ(templateChannelNames(dynamic_cast<Serial&>(*object).getTemplate()).size(), 115u);
        EXPECT_EQ(object->getTargetSize("value", 115), 115);
    }
}

TEST(SystemAir, AlarmViews) {
    const std::string pt12 = "AlaData.AlaPt12_Status";
    const json empty = json::array();
    // Port 0 stores status * 65536 + point: status 3 at point 12 gives 196608 + 12 = 196620. Ports
    // 1 and 2 store the bare point number. Statuses 0, 4 and 6 count as idle on port 0, which is
    // why the readings 1, 4 and 6 leave only the average, 65548.
    struct Case {
        int port;
        // Each of the three readings is judged separately and fills its own array. In the last
        // port 2 case with two points, 7.9 is cut to status 7, so point 1 joins min alone.
        std::vector<Reading> readings;
        // A status is the low 16 bits of the reading, so 65543, which is 65536 + 7, counts as 7. A
        // huge value such as 1e12 is limited first and gives status 65535. Points whose three
        // readings are all 0 leave "value" as an empty object, whereas NaN or negative readings
        // still create the empty arrays.
        json expected;
    } cases[] = {
        // Port 0: every point that is not idle, with its status in the upper 16 bits.
        {0, {{pt12, 3, 3, 0}}, arrays({196620}, {196620}, empty)},
        {0, {{pt12, 3, 3, 0}, {pt12, 3, 3, 0}}, arrays({196620}, {196620}, empty)},
        {0, {{pt12, 1, 4, 6}}, arrays(empty, {65548}, empty)},
        {0, {{pt12, 65535, 0, 0}}, arrays(empty, {4294901772u}, empty)},
        {0, {{pt12, 1e12, 0, 0}}, arrays(empty, {4294901772u}, empty)},
        {0, {{pt12, 8, 0, 0}, {"AlaData.AlaPt115_Status", 7, 0, 0}}, arrays(empty, {524300, 458867}, empty)},
        // Port 1: points in status 7 only.
        {1, {{pt12, 0, 7, 0}}, arrays({12}, empty, empty)},
        {1, {{pt12, 0, 5, 0}}, arrays(empty, empty, empty)},
        {1, {{pt12, 0, 8, 0}}, arrays(empty, empty, empty)},
        {1, {{pt12, 0, 65543, 0}}, arrays({12}, empty, empty)},
        // Port 2: statuses 2, 3, 5, 7 and 8 or above.
        {2, {{pt12, 0, 9, 0}}, arrays({12}, empty, empty)},
        {2, {{pt12, 0, 4, 0}}, arrays(empty, empty, empty)},
        {2, {{pt12, 0, 65543, 0}}, arrays({12}, empty, empty)},
        {2, {{pt12, 2, 3, 5}, {"AlaData.AlaPt1_Status", 1, 6, 7.9}}, arrays({12}, {12}, {12, 1})},
        // Readings that say nothing about a status.
        {0, {{pt12, kNaN, kInf, -kInf}}, arrays(empty, empty, empty)},
        {0, {{pt12, -3, -3, -3}}, arrays(empty, empty, empty)},
        {2, {{pt12, 0, 0, 0}, {"AlaData.AlaPt2_Status", 0, 0, 0}}, {{"value", json::object()}}},
    };
    for (const Case& c : cases) {
        // The trace is taken from the first reading, so each case needs at least one.
        SCOPED_TRACE(
            json({c.port, c.readings.front().avg, c.readings.front().max, c.readings.front().min}).dump());
        auto object = build("SYS_AIR", "meter_state_array", c.port);
        const json frame = feed(*object, c.readings);
        EXPECT_EQ(frame, c.expected);
    }
    // Values already present in any numeric kind are not added again.
    auto object = build("SYS_AIR", "meter_state_array", 1);
    json frame = arrays({12.0}, empty, empty);
    // The reading of 7 would record point 12 in max, where it already stands as 12.0, so nothing
    // is added.
    object->processValue(frame, pt12, 0, 7, 0);
    EXPECT_EQ(frame, arrays({12}, empty, empty));
}

TEST(SystemAir, PushUniqueU32) {
    json array;
    // The first call turns the null json into an array. 0 is a value like any other here and is
    // stored once.
    brelund::system_air::push_unique_u32(array, 0);
    brelund::system_air::push_unique_u32(array, 4294967295u);
    brelund::system_air::push_unique_u32(array, 0);
    EXPECT_EQ(array, json::array({0, 4294967295u}));
    // The largest 32-bit value does not fit a signed int, so the element must be kept as an
    // unsigned number.
    EXPECT_TRUE(array[1].is_number_unsigned());
    json text = "x";
    // Only null and arrays can take an element; a string is refused and not overwritten.
    EXPECT_THROW(brelund::system_air::push_unique_u32(text, 1), json::type_error);
}

// ---------------------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------------------

TEST(HvacControllers, LoaderBuildsSupportedIosAndTracesTheRest) {
    TraceCapture capture;
    // Drops whatever was captured earlier, since the test counts the lines exactly.
    capture.clear();
    brelund::TemplateCacheCleanupGuard guard;
    // Uses the registry key as the device id as well, and takes the ios as a ready array.
    const auto ahu = [](const char* key, int address, json ios) {
        return json{{"type", key}, {"id", key}, {"address", address}, {"ios", std::move(ios)}};
    };
    // Each device pairs an alarm io with one that fails or has no channels, so the test shows that
    // a failing io is skipped without losing its neighbours or the devices after it.
    const json cfg = {{"ports",
                       {{{"path", "/dev/ttyRS485-5"},
                         {"devices",
                          {ahu("GTC5", 41,
                               {{{"id", "s_err"}, {"type", "meter_state"}, {"port", 1}},
                                {{"id", "s_bad"}, {"type", "meter_value"}, {"port", 1}}}),
                           ahu("PIXEL", 42,
                               {{{"id", "p_alarm"}, {"type", "meter_state_array"}, {"port", 0}},
                                {{"id", "p_none"}, {"type", "control_value"}, {"port", 7}}}),
                           ahu("SHUFT", 43,
                               {{{"id", "h_alarm"}, {"type", "meter_state"}, {"port", 0}},
                                {{"id", "h_bad"}, {"type", "meter_value"}, {"port", 9}}}),
                           ahu("SYS_AIR", 44,
                               {{{"id", "a_alarm"}, {"type", "meter_state_array"}, {"port", 2}},
                                {{"id", "a_bad"},
                                 {"type", "meter_value"},
                                 {"port", 9},
                                 {"parameters", {{"scale", "x"}}}}})}}}}}};
    auto result = brelund::parseIoStructure<brelund::Modbus>(cfg, guard, false);
    std::set<std::string> ids;
    for (const auto& entry : result) {
        ids.insert(entry.first);
    }
    // "p_none" is loaded although no row exists for it, because Pixel accepts such an io; it
    // leaves no trace line either.
    EXPECT_EQ(ids, (std::set<std::string>{"s_err", "p_alarm", "p_none", "h_alarm", "a_alarm"}));
    EXPECT_EQ(result.at("s_err")->getTargetSize("value", 4), 4);
    EXPECT_EQ(result.at("a_alarm")->channels.size(), 115u);

    const auto lines = capture.lines();
    // An assertion is needed here because the loop below indexes the lines; it also proves that
    // the five loaded ios traced nothing.
    ASSERT_EQ(lines.size(), 3u);
    // The messages are expected in the order of the configuration. For the wrong parameter type
    // only the library's error identifier is compared, not the wording after it.
    const char* const expected[] = {
        "Конфигурация \"{\"id\":\"s_bad\",\"port\":1,\"type\":\"meter_value\"}\" не "
        "поддерживается",
        "Конфигурация \"{\"id\":\"h_bad\",\"port\":9,\"type\":\"meter_value\"}\" не "
        "поддерживается",
        "[json.exception.type_error.302]"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].level, 4);
        // A substring search lets the loader put other text around the exception message.
        EXPECT_NE(lines[i].message.find(expected[i]), std::string::npos) << lines[i].message;
    }
}
