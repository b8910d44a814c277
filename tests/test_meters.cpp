/*
 * Checks how the electricity meter classes turn a device and an io configuration into a working
 * object. Small builders at the top make both JSON values, build() passes them to the factory
 * registered for the device type, and the tests compare the object's cells, ping channel, shrunk
 * template, register-init list, scaling and target sizes with tables of cases. The expected
 * channel sets come from generators kept here apart from the classes, so a change to a channel
 * name has to be made on both sides. Further tests cover construction errors, how the loader
 * handles ios that fail to build, and the raw embedded template texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "talvexor/devices/meters/mercury230.h"
#include "talvexor/devices/meters/sdm630mvst.h"
#include "talvexor/devices/meters/wb_map6s.h"
#include "talvexor/devices/meters/wb_map6s_smart.h"
#include "talvexor/devices/meters/wb_mapXe.h"
#include "talvexor/devices/meters/wb_mapXh.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

using brelund::IoInfo;

namespace brelund {
// An empty type with no behaviour of its own. The loader test makes one because parseIoStructure
// takes it as its second argument.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

using Cells = std::map<std::string, std::string>;

// A null argument leaves the "parameters" key out instead of storing null. The difference matters:
// in the cases below a missing key gives the defaults, while an explicit null makes the
// constructor throw type error 306. Use with() to get the explicit null.
json device(const std::string& type, const json& parameters = nullptr) {
    // The fixed address 31 reappears in the expected MQTT names, such as "wb-map12h_31", and as
    // the text "31" in the address member.
    json d = {{"type", type}, {"id", "meter"}, {"address", 31}};
    if (!parameters.is_null()) {
        d["parameters"] = parameters;
    }
    return d;
}

// As in device(), null parameters leave the key out. The fixed id "io1" is what the naming test
// expects to find in ioId.
json io(const std::string& type, int port, const json& parameters = nullptr) {
    json i = {{"id", "io1"}, {"type", type}, {"port", port}};
    if (!parameters.is_null()) {
        i["parameters"] = parameters;
    }
    return i;
}

// The meaning of the port depends on the parameters. On the twelve-channel models it counts single
// phase lines from 1, but with a phase_count of 3 it is the number of a three-phase group.
json line(int port, const json& parameters = nullptr) {
    return io("meter_electricity", port, parameters);
}

// Takes the value by copy, so the caller's JSON stays as it was. It can store an explicit null,
// which device() and io() would drop.
json with(json value, const char* key, const json& member) {
    value[key] = member;
    return value;
}

// Carries no parameters. Cases that need a phase count, a ratio or turns on a health io call io()
// directly.
json health() {
    return io("meter_device_health", 0);
}

// The lookup uses at(), so a type that is not in the table throws std::out_of_range, which is
// neither of the two exception kinds the error tests catch. Errors from the constructor itself
// pass through unchanged.
std::unique_ptr<IoInfo> build(const json& d, const json& i) {
    return GetFactoryMap<IoInfo>().at(d.at("type").get<std::string>())(d, i);
}

// Copies the channel-to-target pairs into an ordered map. That makes them comparable with the
// expected Cells and fixes the iteration order, which the template test relies on.
Cells cells(const IoInfo& object) {
    const auto map = object.getCells();
    return Cells(map.begin(), map.end());
}

// The cast is to a reference, so an object that is not a Serial throws std::bad_cast here instead
// of giving a null pointer. The JSON is returned by value and therefore outlives a temporary
// object.
json shrunk(const IoInfo& object) {
    return dynamic_cast<const brelund::Serial&>(object).getTemplate();
}

// Keeps the order and any duplicates of the channel array. A comparison with a sorted list thus
// also checks how the template is ordered and that no channel appears twice.
std::vector<std::string> templateChannels(const IoInfo& object) {
    std::vector<std::string> names;
    const json t = shrunk(object);
    for (const json& channel : t.at("device").at("channels")) {
        names.push_back(channel.at("name").get<std::string>());
    }
    return names;
}

// The length is passed explicitly because the embedded arrays do not end in a zero byte, so they
// cannot be read as C strings.
std::string templateText(const unsigned char* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The channels of one phase line as the two WB-MAP families map them.
Cells xhLine(const std::string& prefix, int phase) {
    // The leading blank belongs to the suffix, which lets it follow a prefixed or a bare quantity.
    // Prefix "Ch 2 " with phase 2 gives "Ch 2 Irms L2", and an empty prefix gives "Irms L2" for
    // the three-phase models.
    const std::string l = " L" + std::to_string(phase);
    // Frequency has neither prefix nor phase, and the voltage cells have a phase but no prefix,
    // since the groups of one meter share them. Leaving the prefix off these entries is what makes
    // the names match the templates.
    return {{prefix + "AP energy" + l, "AP energy"},
            {prefix + "Irms" + l, "Irms"},
            {prefix + "P" + l, "P"},
            {"Frequency", "Frequency"},
            {prefix + "Phase angle" + l, "Phase angle"},
            {"Urms" + l, "Urms"},
            {"Voltage angle" + l, "Voltage angle"},
            {prefix + "NP energy" + l, "NP energy"},
            {prefix + "RP energy" + l, "RP energy"},
            {prefix + "S energy" + l, "S energy"}};
}

// The E models have their own set of thirteen cells: peak values, PF, Q and S come in, while "NP
// energy" and "S energy" are not mapped. The prefix rule is the same as in xhLine().
Cells xeLine(const std::string& prefix, int phase) {
    const std::string l = " L" + std::to_string(phase);
    return {{"Frequency", "Frequency"},
            {prefix + "AP energy" + l, "AP energy"},
            {prefix + "Ipeak" + l, "Ipeak"},
            {prefix + "Irms" + l, "Irms"},
            {prefix + "P" + l, "P"},
            {prefix + "PF" + l, "PF"},
            {prefix + "Phase angle" + l, "Phase angle"},
            {prefix + "Q" + l, "Q"},
            {prefix + "RP energy" + l, "RP energy"},
            {prefix + "S" + l, "S"},
            {"Upeak" + l, "Upeak"},
            {"Urms" + l, "Urms"},
            {"Voltage angle" + l, "Voltage angle"}};
}

// The total energy is one channel for the whole meter and carries no phase. It maps to its own
// target, "Total AP energy", so it is not mixed up with per-phase energy.
Cells sdmLine(int phase) {
    const std::string l = std::to_string(phase);
    return {{"Frequency", "Frequency"},
            {"Urms L" + l, "Urms"},
            {"Ch 1 Irms L" + l, "Irms"},
            {"Ch 1 P L" + l, "P"},
            {"Ch 1 Phase angle L" + l, "Phase angle"},
            {"Ch Total 1 AP energy", "Total AP energy"}};
}

// The short channel names follow the Mercury template and differ from their targets: "AP1" feeds
// "AP energy", "U1" feeds "Urms" and "I1" feeds "Irms".
Cells mercuryLine(int phase) {
    const std::string l = std::to_string(phase);
    return {{"Frequency", "Frequency"}, {"Q" + l, "Q"},   {"AP" + l, "AP energy"}, {"P" + l, "P"},
            {"U" + l, "Urms"},          {"I" + l, "Irms"}};
}

// Cells shared by several phases collapse into one, because insert() keeps the first entry of a
// key. The duplicates have equal targets, so nothing is lost: three xhLine() maps of ten cells
// share Frequency and join to 28 cells, not 30.
Cells join(std::initializer_list<Cells> parts) {
    Cells all;
    for (const Cells& part : parts) {
        all.insert(part.begin(), part.end());
    }
    return all;
}

// The same three cells are expected on each WB-MAP model's health io. Note the last pair: the
// channel is "Supply voltage" but its target is plain "Voltage".
const Cells kHealth = {{"Serial", "Serial"}, {"Uptime", "Uptime"}, {"Supply voltage", "Voltage"}};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Registry: tables, classes and the firmware choice
// ---------------------------------------------------------------------------------------------------------

TEST(MeterRegistry, KeysBuildTheirClassesInTheirTables) {
    // The check is a plain function pointer, which works because the lambdas capture nothing. The
    // flag says which of the two family tables, Modbus or Mercury, has to list the key.
    struct Case {
        const char* key;
        bool (*isClass)(const IoInfo&);
        bool mercuryFamily;
    };
    // Both H models have a class of their own, while the two E keys build the same class,
    // wb_mapXe. A key that built a sibling class would still derive from the common base, so the
    // casts name the most specific class.
    const Case cases[] = {
        {"BL_EM_12", [](const IoInfo& o) { return dynamic_cast<const brelund::wb_map12h*>(&o) != nullptr; },
         false},
        {"BL_EM_3", [](const IoInfo& o) { return dynamic_cast<const brelund::wb_map3h*>(&o) != nullptr; },
         false},
        {"BL_EM_12_E", [](const IoInfo& o) { return dynamic_cast<const brelund::wb_mapXe*>(&o) != nullptr; },
         false},
        {"BL_EM_3_E", [](const IoInfo& o) { return dynamic_cast<const brelund::wb_mapXe*>(&o) != nullptr; },
         false},
        {"BL_EM_6S", [](const IoInfo& o) { return dynamic_cast<const brelund::wb_map6s*>(&o) != nullptr; },
         false},
        {"BL_EM_6S_SMART",
         [](const IoInfo& o) { return dynamic_cast<const brelund::wb_map6s_smart*>(&o) != nullptr; }, false},
        {"EASTRON_SDM630_MCT",
         [](const IoInfo& o) { return dynamic_cast<const brelund::sdm630mvst*>(&o) != nullptr; }, false},
        {"MERCURY230",
         [](const IoInfo& o) { return dynamic_cast<const brelund::mercury230*>(&o) != nullptr; }, true},
    };
    const auto total = GetFactoryMap<IoInfo>();
    const auto serial = GetFactoryMap<brelund::Serial>();
    const auto modbus = GetFactoryMap<brelund::Modbus>();
    const auto mercury = GetFactoryMap<brelund::Mercury>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const json d = device(c.key);
        const json i = line(1);
        // These two are assertions, not expectations, because the at() calls below would throw
        // std::out_of_range for a missing key and hide which table lacks it.
        ASSERT_EQ(total.count(c.key), 1u);
        ASSERT_EQ(serial.count(c.key), 1u);
        EXPECT_TRUE(c.isClass(*total.at(c.key)(d, i)));
        EXPECT_TRUE(c.isClass(*serial.at(c.key)(d, i)));
        // A key belongs to exactly one family table, so both counts are checked in each round. A
        // meter registered in both would otherwise go unnoticed.
        EXPECT_EQ(modbus.count(c.key), c.mercuryFamily ? 0u : 1u);
        EXPECT_EQ(mercury.count(c.key), c.mercuryFamily ? 1u : 0u);
        if (c.mercuryFamily) {
            EXPECT_TRUE(c.isClass(*mercury.at(c.key)(d, i)));
        } else {
            EXPECT_TRUE(c.isClass(*modbus.at(c.key)(d, i)));
        }
        // Meters must not turn up in tables of unrelated sources, or a loader asking for such a
        // family would build them too.
        EXPECT_EQ(GetFactoryMap<brelund::ZigBeeIoInfo>().count(c.key), 0u);
        EXPECT_EQ(GetFactoryMap<brelund::RemoteSource>().count(c.key), 0u);
    }
}

// Hosts reach the meters' members directly: they must stay where their class names them and be the ones the
// value path reads.
TEST(MeterRegistry, MembersHostsReachAreTheOnesFilled) {
    using brelund::wb_mapXe;
    using brelund::wb_mapXh;
    // These conditions are checked when the test is compiled. Changing a base class or the type of
    // a public member breaks the build of this test, which is a signal that code using the member
    // directly is affected as well.
    static_assert(std::is_base_of_v<brelund::Modbus, wb_mapXh> &&
                  std::is_base_of_v<brelund::Modbus, wb_mapXe>);
    static_assert(std::is_base_of_v<wb_mapXh, brelund::wb_map12h> &&
                  std::is_base_of_v<wb_mapXh, brelund::wb_map3h>);
    // The comparison is exact, so even a change from int to a wider integer type is caught,
    // although ordinary uses would still compile.
    static_assert(std::is_same_v<decltype(wb_mapXh::phaseCount), int>);
    static_assert(std::is_same_v<decltype(wb_mapXh::t_transformation::ratio), double>);
    static_assert(std::is_same_v<decltype(wb_mapXh::transformations),
                                 std::unordered_map<std::string, wb_mapXh::t_transformation>>);
    // Both WB-MAP families use the same container, but each has its own nested t_transformation
    // type, so entries of one family are not interchangeable with the other's.
    static_assert(std::is_same_v<decltype(wb_mapXe::transformations),
                                 std::unordered_map<std::string, wb_mapXe::t_transformation>>);

    // With three phases the port selects a group, so port 2 stands for the channels named "Ch 2
    // ...". The same io JSON is used for a 12H and a 3E meter.
    const json group = line(2, {{"phase_count", 3}, {"transformation", 40}});
    const auto xh = build(device("BL_EM_12"), group);
    // The reference points into the object held by xh, so the pointer has to stay alive as long as
    // h is used. The same pattern repeats for the other models below.
    const auto& h = dynamic_cast<const wb_mapXh&>(*xh);
    EXPECT_EQ(h.phaseCount, 3);
    EXPECT_EQ(h.transformations.at("S energy").ratio, 40.0);
    // Ties the public table to the value path: the ratio 40 stored for "S energy" must be the one
    // applied, so 2.0 becomes 80.0. A second, private copy of the ratio could pass the member
    // checks and still fail here.
    EXPECT_EQ(h.postprocessingValue("S energy", "Ch 2 S energy L1", 2.0), 80.0);
    const auto xe = build(device("BL_EM_3_E"), group);
    const auto& e = dynamic_cast<const wb_mapXe&>(*xe);
    EXPECT_EQ(e.phaseCount, 3);
    EXPECT_EQ(e.transformations.at("Ipeak").ratio, 40.0);
    // A target that does not scale has no entry at all, rather than an entry with ratio 1. Callers
    // that use at() on this map must be ready for that.
    EXPECT_EQ(e.transformations.count("PF"), 0u);

    using brelund::mercury230;
    using brelund::sdm630mvst;
    static_assert(std::is_base_of_v<brelund::Modbus, sdm630mvst> &&
                  std::is_base_of_v<brelund::Mercury, mercury230>);
    static_assert(std::is_same_v<decltype(sdm630mvst::phaseCount), int>);
    static_assert(std::is_same_v<decltype(mercury230::phaseCount), int>);
    // The SDM class keeps an ordered map where the Mercury class keeps an unordered one. Both
    // types are fixed here because users of the members name them.
    static_assert(std::is_same_v<decltype(sdm630mvst::transformations),
                                 std::map<std::string, sdm630mvst::t_transformation>>);
    static_assert(std::is_same_v<decltype(mercury230::transformations),
                                 std::unordered_map<std::string, mercury230::t_transformation>>);

    const auto sdm =
        build(device("EASTRON_SDM630_MCT"), line(1, {{"phase_count", 3}, {"transformation", 5}}));
    const auto& s = dynamic_cast<const sdm630mvst&>(*sdm);
    EXPECT_EQ(s.phaseCount, 3);
    EXPECT_EQ(s.transformations.at("Total AP energy").ratio, 5.0);
    const auto merc = build(device("MERCURY230"), line(4, {{"phase_count", 3}, {"transformation", 10}}));
    const auto& m = dynamic_cast<const mercury230&>(*merc);
    EXPECT_EQ(m.phaseCount, 3);
    EXPECT_EQ(m.transformations.at("Q").ratio, 10.0);

    using brelund::wb_map6s;
    using brelund::wb_map6s_smart;
    static_assert(std::is_base_of_v<brelund::Modbus, wb_map6s> &&
                  std::is_base_of_v<brelund::Modbus, wb_map6s_smart>);
    // The six-channel classes store the bare ratio as a double. There is no struct with a ratio
    // member as in the other meters, which is why the checks below compare at() directly with
    // 20.0.
    static_assert(
        std::is_same_v<decltype(wb_map6s::transformations), std::unordered_map<std::string, double>>);
    static_assert(
        std::is_same_v<decltype(wb_map6s_smart::transformations), std::unordered_map<std::string, double>>);

    // Device parameters are passed as an empty object here, so these builds also take the path
    // where the key exists but holds no version.
    const json sixLine = line(3, {{"transformation", 20}});
    const auto six = build(device("BL_EM_6S", json::object()), sixLine);
    EXPECT_EQ(dynamic_cast<const wb_map6s&>(*six).transformations.at("Irms"), 20.0);
    const auto smart = build(device("BL_EM_6S_SMART", json::object()), sixLine);
    EXPECT_EQ(dynamic_cast<const wb_map6s_smart&>(*smart).transformations.at("Raw AN energy"), 20.0);
}

TEST(MeterRegistry, FirmwareVersionChoosesTheTemplate) {
    // The parameters need a separate flag because a null value has to be told apart from a missing
    // key: the first is an error, the second selects the first firmware.
    struct Case {
        const char* label;
        bool hasParameters;
        json parameters;
        int firmware;  // 1 or 2; 0: the entry throws the JSON library's type error of that id
        int errorId;
    };
    // Only a version of 2, after dropping any fraction, selects the second template, so 2.7 counts
    // as 2. Other numbers, true and a missing version fall back to the first one. Text is not
    // converted: "2" throws type error 302, and null parameters throw 306.
    const Case cases[] = {
        {"version 2", true, {{"version", 2}}, 2, 0},
        {"version 2.7", true, {{"version", 2.7}}, 2, 0},
        {"no parameters", false, nullptr, 1, 0},
        {"empty parameters", true, json::object(), 1, 0},
        {"version 1", true, {{"version", 1}}, 1, 0},
        {"version 3", true, {{"version", 3}}, 1, 0},
        {"version true", true, {{"version", true}}, 1, 0},
        {"version -2", true, {{"version", -2}}, 1, 0},
        {"version text", true, {{"version", "2"}}, 0, 302},
        {"parameters null", true, nullptr, 0, 306},
    };
    struct Model {
        const char* key;
        const char* first;
        const char* second;
        const char* channel;  // a channel of port 1 in both templates
    };
    // The probe channel shows that the right model was built as well as the right firmware: port 1
    // is "Ch 1 Irms L1" on the twelve-channel meter but "Irms L1" on the three-phase one.
    const Model models[] = {{"BL_EM_12", "WB-MAP12H", "WB-MAP12H fw2", "Ch 1 Irms L1"},
                            {"BL_EM_3", "WB-MAP3H", "WB-MAP3H fw2", "Irms L1"}};
    for (const Model& m : models) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.key) + ", " + c.label);
            // Built by hand and not with device(), since device() would drop the null parameters
            // that the last case needs.
            json d = {{"type", m.key}, {"id", "meter"}, {"address", 31}};
            if (c.hasParameters) {
                d["parameters"] = c.parameters;
            }
            // The three tables that list the key choose alike.
            const std::vector<FactoryFunction<IoInfo>> entries = {
                GetFactoryMap<IoInfo>().at(m.key),
                [&m](const json& a, const json& b) -> std::unique_ptr<IoInfo> {
                    // The family tables return pointers to their own base class. The lambda
                    // converts the result to a pointer to IoInfo, so that the three entries fit
                    // into one vector and run through the same checks.
                    return GetFactoryMap<brelund::Serial>().at(m.key)(a, b);
                },
                [&m](const json& a, const json& b) -> std::unique_ptr<IoInfo> {
                    return GetFactoryMap<brelund::Modbus>().at(m.key)(a, b);
                }};
            for (const auto& entry : entries) {
                // The error cases end with the continue below, so the template checks after it see
                // only objects that were built.
                if (c.firmware == 0) {
                    try {
                        entry(d, line(1));
                        ADD_FAILURE() << "no exception";
                    } catch (const json::type_error& e) {
                        // The id is compared as well as the type, because a type error from some
                        // other access would otherwise pass for the expected one.
                        EXPECT_EQ(e.id, c.errorId) << e.what();
                    }
                    continue;
                }
                const auto object = entry(d, line(1));
                const char* name = c.firmware == 2 ? m.second : m.first;
                EXPECT_EQ(object->deviceType, name);
                const json t = shrunk(*object);
                EXPECT_EQ(t.at("device").at("name"), name);
                // This flag tells the two firmware templates apart by content. The name alone
                // could be right while the rest of the template came from the other text.
                EXPECT_EQ(t.at("device").contains("enable_wb_continuous_read"), c.firmware == 2);
                const std::vector<std::string> names = templateChannels(*object);
                // Ten is the size of one xhLine() set. A larger number would mean that channels of
                // other ports survived the shrinking.
                EXPECT_EQ(names.size(), 10u);
                EXPECT_NE(std::find(names.begin(), names.end(), m.channel), names.end());
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Channel maps, ping channels and shrunk templates
// ---------------------------------------------------------------------------------------------------------

TEST(Meters, ChannelsPingAndTemplate) {
    // The last member lists channels that are mapped but must be missing from the shrunk template.
    // The class maps them all the same, so they count in the comparison of cells and are left out
    // of the template comparison.
    struct Case {
        const char* label;
        json device;
        json io;
        Cells cells;
        std::string ping;  // empty: any one of the mapped channels
        std::string deviceType;
        std::set<std::string> notInTemplate;
    };
    // Shared by the cases whose port selects a whole group of three phases.
    const json group3 = {{"phase_count", 3}};
    // On twelve-channel meters a single line splits into group (port - 1) / 3 + 1 and phase (port
    // - 1) % 3 + 1, so port 5 is "Ch 2 ... L2" and port 12 is "Ch 4 ... L3". With three phases,
    // port 4 is group 4. The ping channel differs by family: a WB-MAP group and the Mercury meter
    // use the last phase, while the SDM meter uses the first. An SDM phase count of 2 is accepted
    // and maps one line, and Mercury port 0 maps phase 3.
    const Case cases[] = {
        {"12H line 5",
         device("BL_EM_12"),
         line(5),
         {{"Ch 2 AP energy L2", "AP energy"},
          {"Ch 2 Irms L2", "Irms"},
          {"Ch 2 P L2", "P"},
          {"Frequency", "Frequency"},
          {"Ch 2 Phase angle L2", "Phase angle"},
          {"Urms L2", "Urms"},
          {"Voltage angle L2", "Voltage angle"},
          {"Ch 2 NP energy L2", "NP energy"},
          {"Ch 2 RP energy L2", "RP energy"},
          {"Ch 2 S energy L2", "S energy"}},
         "Ch 2 Irms L2",
         "WB-MAP12H",
         {}},
        {"12H line 12", device("BL_EM_12"), line(12), xhLine("Ch 4 ", 3), "Ch 4 Irms L3", "WB-MAP12H", {}},
        {"12H group 4",
         device("BL_EM_12"),
         line(4, group3),
         join({xhLine("Ch 4 ", 1), xhLine("Ch 4 ", 2), xhLine("Ch 4 ", 3)}),
         "Ch 4 Irms L3",
         "WB-MAP12H",
         {}},
        {"12H fw2 health", device("BL_EM_12", {{"version", 2}}), health(), kHealth, "", "WB-MAP12H fw2", {}},
        {"3H group 1",
         device("BL_EM_3"),
         line(1, group3),
         join({xhLine("", 1), xhLine("", 2), xhLine("", 3)}),
         "Irms L3",
         "WB-MAP3H",
         {}},
        {"3H line 3", device("BL_EM_3"), line(3), xhLine("", 3), "Irms L3", "WB-MAP3H", {}},
        {"3H health", device("BL_EM_3"), health(), kHealth, "", "WB-MAP3H", {"Supply voltage"}},
        {"3H fw2 health",
         device("BL_EM_3", {{"version", 2}}),
         health(),
         kHealth,
         "",
         "WB-MAP3H fw2",
         {"Supply voltage"}},
        {"12E line 5",
         device("BL_EM_12_E"),
         line(5),
         xeLine("Ch 2 ", 2),
         "Ch 2 AP energy L2",
         "WB-MAP12E fw2",
         {}},
        {"12E group 2",
         device("BL_EM_12_E"),
         line(2, group3),
         join({xeLine("Ch 2 ", 1), xeLine("Ch 2 ", 2), xeLine("Ch 2 ", 3)}),
         "Ch 2 AP energy L3",
         "WB-MAP12E fw2",
         {}},
        {"12E health", device("BL_EM_12_E"), health(), kHealth, "", "WB-MAP12E fw2", {}},
        {"3E line 1", device("BL_EM_3_E"), line(1), xeLine("", 1), "AP energy L1", "WB-MAP3E fw2", {}},
        {"3E group 1",
         device("BL_EM_3_E"),
         line(1, group3),
         join({xeLine("", 1), xeLine("", 2), xeLine("", 3)}),
         "AP energy L3",
         "WB-MAP3E fw2",
         {}},
        {"3E health", device("BL_EM_3_E"), health(), kHealth, "", "WB-MAP3E fw2", {"Supply voltage"}},
        {"6S line 3",
         device("BL_EM_6S"),
         line(3, {{"transformation", 20}, {"turns_count", 50}}),
         {{"Urms", "Urms"},
          {"Irms 3", "Irms"},
          {"AP energy 3", "AP energy"},
          {"P 3", "P"},
          {"Phase angle 3", "Phase angle"},
          {"Frequency", "Frequency"}},
         "P 3",
         "WB-MAP6S",
         {}},
        {"6S fw2 line 6",
         device("BL_EM_6S", {{"version", 2}}),
         line(6),
         {{"Urms", "Urms"},
          {"Irms 6", "Irms"},
          {"AP energy 6", "AP energy"},
          {"P 6", "P"},
          {"Phase angle 6", "Phase angle"},
          {"Frequency", "Frequency"}},
         "P 6",
         "WB-MAP6S fw2",
         {}},
        {"6S health", device("BL_EM_6S"), health(), kHealth, "", "WB-MAP6S", {}},
        {"6S smart line 2",
         device("BL_EM_6S_SMART"),
         line(2),
         {{"Urms", "Urms"},
          {"Calculated P 2", "P"},
          {"Calculated AP energy 2", "AP energy"},
          {"Raw Irms 2", "Irms"},
          {"Raw P 2", "Raw P"},
          {"Raw AP energy 2", "Raw AP energy"},
          {"Raw AN energy 2", "Raw AN energy"},
          {"Raw Phase angle 2", "Phase angle"},
          {"Phase coefficient 2", "Phase coefficient"}},
         "Irms 2",
         "WB-MAP6S",
         {"Calculated P 2", "Calculated AP energy 2", "Raw Irms 2", "Raw P 2", "Raw AP energy 2",
          "Raw AN energy 2", "Raw Phase angle 2", "Phase coefficient 2"}},
        {"6S smart fw2 health",
         device("BL_EM_6S_SMART", {{"version", 2}}),
         health(),
         kHealth,
         "",
         "WB-MAP6S fw2",
         {}},
        {"SDM line 2",
         device("EASTRON_SDM630_MCT"),
         line(2, json::object()),
         sdmLine(2),
         "Ch 1 P L2",
         "SDM630MCT",
         {}},
        {"SDM meter",
         device("EASTRON_SDM630_MCT"),
         line(1, {{"phase_count", 3}, {"transformation", 5}}),
         join({sdmLine(1), sdmLine(2), sdmLine(3)}),
         "Ch 1 P L1",
         "SDM630MCT",
         {}},
        {"SDM phase count 2",
         device("EASTRON_SDM630_MCT"),
         line(3, {{"phase_count", 2}}),
         sdmLine(3),
         "Ch 1 P L3",
         "SDM630MCT",
         {}},
        {"SDM without parameters, any io type",
         device("EASTRON_SDM630_MCT"),
         io("meter_temperature", 1),
         sdmLine(1),
         "Ch 1 P L1",
         "SDM630MCT",
         {}},
        {"Mercury line 4",
         device("MERCURY230"),
         line(4, {{"phase_count", 1}}),
         mercuryLine(1),
         "U1",
         "mercury230",
         {}},
        {"Mercury line 0", device("MERCURY230"), line(0), mercuryLine(3), "U3", "mercury230", {}},
        {"Mercury meter",
         device("MERCURY230"),
         line(1, {{"phase_count", 3}, {"transformation", 10}}),
         join({mercuryLine(1), mercuryLine(2), mercuryLine(3)}),
         "U3",
         "mercury230",
         {}},
        {"Mercury temperature",
         device("MERCURY230"),
         io("meter_temperature", 0, {{"phase_count", 2}}),
         {{"Temperature", "Temperature"}},
         "Temperature",
         "mercury230",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto object = build(c.device, c.io);
        EXPECT_EQ(cells(*object), c.cells);
        EXPECT_EQ(object->deviceType, c.deviceType);
        // For health ios the choice of ping channel is left open, but it still has to be one of
        // the mapped cells.
        if (c.ping.empty()) {
            EXPECT_EQ(c.cells.count(object->pingChannel), 1u) << object->pingChannel;
        } else {
            EXPECT_EQ(object->pingChannel, c.ping);
        }
        // For the first case this gives "/devices/wb-map12h_31/controls/Ch 2 Irms L2/meta/error".
        // The channel name goes into the topic as it is, blanks included.
        EXPECT_EQ(object->getPingTopic(),
                  "/devices/" + object->mqttDevice + "/controls/" + object->pingChannel + "/meta/error");

        // Walks the expected cells in key order and drops the exceptions. For the 6S smart line
        // eight of the nine cells are exceptions, so only "Urms" is left in the template.
        std::vector<std::string> expected;
        for (const auto& entry : c.cells) {
            if (c.notInTemplate.count(entry.first) == 0) {
                expected.push_back(entry.first);
            }
        }
        EXPECT_EQ(templateChannels(*object), expected);  // both sorted bytewise
        const json t = shrunk(*object);
        // Other top-level keys of the full template must be gone after shrinking. An extra key
        // that slipped through would change the size even if the two expected ones were correct.
        EXPECT_EQ(t.size(), 2u) << "only device_type and device survive: " << t.dump();
        EXPECT_EQ(t.at("device_type"), c.deviceType);
        EXPECT_FALSE(t.at("device").contains("groups"));
        // Once the object is built, the full template can no longer be had from it: the call has
        // to throw rather than return an empty or stale value.
        EXPECT_THROW(dynamic_cast<const brelund::Serial&>(*object).getCachedTemplateRoot(),
                     std::runtime_error);
    }
}

TEST(Meters, NamesComeFromTheTemplateAndAddress) {
    // The name is the id from the template, an underscore and the address. Both 6S types share one
    // template and therefore give the same name, "wb-map6s_31".
    const struct {
        const char* key;
        const char* mqttDevice;
    } cases[] = {
        {"BL_EM_12", "wb-map12h_31"},        {"BL_EM_3", "wb-map3h_31"},
        {"BL_EM_12_E", "wb-map12e_31"},      {"BL_EM_3_E", "wb-map3e_31"},
        {"BL_EM_6S", "wb-map6s_31"},         {"BL_EM_6S_SMART", "wb-map6s_31"},
        {"MERCURY230", "mercury230ar02_31"}, {"EASTRON_SDM630_MCT", "sdm630mct_31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto object = build(device(c.key), line(1));
        EXPECT_EQ(object->sourceKind, 1);
        // The address was configured as the number 31 and is kept as text.
        EXPECT_EQ(object->address, "31");
        // The configuration sets no name, and the expected name is then the same as the MQTT
        // device name.
        EXPECT_EQ(object->name, c.mqttDevice);
        EXPECT_EQ(object->mqttDevice, c.mqttDevice);
        EXPECT_EQ(object->ioId, "io1");
    }
    // Device settings stay in the shrunk template, the top-level "group" does not.
    const json mercury = shrunk(*build(device("MERCURY230"), line(1)));
    EXPECT_EQ(mercury.at("device").at("protocol"), "mercury230");
    EXPECT_EQ(mercury.at("device").at("name"), "Mercury 230AR-02");
    EXPECT_FALSE(mercury.contains("group"));
    const json map12 = shrunk(*build(device("BL_EM_12"), line(1)));
    // Shrinking must filter the channels without touching the settings next to them, such as this
    // read limit, while a top-level key like "hw" is removed.
    EXPECT_EQ(map12.at("device").at("max_read_registers"), 60);
    EXPECT_FALSE(map12.contains("hw"));
}

// ---------------------------------------------------------------------------------------------------------
// Register-init lists
// ---------------------------------------------------------------------------------------------------------

TEST(Meters, InitLists) {
    // Builds the expected entry for the turns of one phase. The address joins the group number,
    // "46" and the phase counted from 0, so group 2, phase 2 gives "0x2461". The group stays in
    // the title even on three-phase meters, whose channel names have no "Ch" prefix.
    const auto turns = [](int group, int phase, const json& value) {
        return json{{"title", fmt::format("Ch {} L{} Turns", group, phase)},
                    {"value", value},
                    {"address", fmt::format("0x{}46{}", group, phase - 1)}};
    };
    // Same scheme with "4A" in the address: group 2, phase 3 gives "0x24A2". The value is taken as
    // JSON because entries of phases_map are passed on whatever their type.
    const auto actual = [](int group, int phase, const json& value) {
        return json{{"title", fmt::format("Ch {} L{} Actual Phase", group, phase)},
                    {"value", value},
                    {"address", fmt::format("0x{}4A{}", group, phase - 1)}};
    };
    // The address is spelled out per case because the registers run backwards within each half:
    // ports 1, 2 and 3 use 0x1462, 0x1461 and 0x1460, and ports 4, 5 and 6 repeat this from
    // 0x2462.
    const auto line6s = [](int port, const char* address, const json& value) {
        return json{{"title", fmt::format("Ch {}", port)}, {"value", value}, {"address", address}};
    };
    struct Case {
        const char* label;
        json device;
        json io;
        json initList;
    };
    // Turns lose their fraction toward zero (12.9 gives 12, -5.8 gives -5) and are limited to the
    // int range, so 1e12 gives 2147483647. Zero, text and true add no entry and raise no error,
    // while a negative count is kept. On the E models phases_map fills phases from the line's own
    // phase up to phase 3: port 5 with three entries uses two and drops the third. Turns come
    // before phases, and array order counts in the comparison.
    const Case cases[] = {
        {"12H no parameters", device("BL_EM_12"), line(5), json::array()},
        {"12H turns", device("BL_EM_12"), line(5, {{"turns_count", 100}, {"transformation", 40}}),
         json::array({turns(2, 2, 100)})},
        {"12H turns fraction dropped", device("BL_EM_12"), line(1, {{"turns_count", 12.9}}),
         json::array({turns(1, 1, 12)})},
        {"12H turns beyond int", device("BL_EM_12"), line(1, {{"turns_count", 1e12}}),
         json::array({turns(1, 1, 2147483647)})},
        {"12H turns beyond int, unsigned", device("BL_EM_12"), line(1, {{"turns_count", 3000000000u}}),
         json::array({turns(1, 1, 2147483647)})},
        {"12H turns below int", device("BL_EM_12"), line(1, {{"turns_count", -1e12}}),
         json::array({turns(1, 1, -2147483647 - 1)})},
        {"12H negative turns", device("BL_EM_12"), line(1, {{"turns_count", -100}}),
         json::array({turns(1, 1, -100)})},
        {"12H negative turns fraction dropped", device("BL_EM_12"), line(1, {{"turns_count", -5.8}}),
         json::array({turns(1, 1, -5)})},
        {"12H turns 0", device("BL_EM_12"), line(5, {{"turns_count", 0}}), json::array()},
        {"12H turns text", device("BL_EM_12"), line(5, {{"turns_count", "100"}}), json::array()},
        {"12H turns true", device("BL_EM_12"), line(5, {{"turns_count", true}}), json::array()},
        {"12H group turns", device("BL_EM_12"), line(2, {{"phase_count", 3}, {"turns_count", 50}}),
         json::array({turns(2, 1, 50), turns(2, 2, 50), turns(2, 3, 50)})},
        {"3H group turns", device("BL_EM_3"), line(1, {{"phase_count", 3}, {"turns_count", 30}}),
         json::array({turns(1, 1, 30), turns(1, 2, 30), turns(1, 3, 30)})},
        {"3H line 3 turns", device("BL_EM_3"), line(3, {{"turns_count", 30}}),
         json::array({turns(1, 3, 30)})},
        {"12H phases map ignored", device("BL_EM_12"), line(5, {{"phases_map", {2}}}), json::array()},
        {"12H health", device("BL_EM_12"), health(), nullptr},
        {"12E group phases", device("BL_EM_12_E"),
         line(2, {{"phase_count", 3}, {"phases_map", {3, 1, 2, 1}}}),
         json::array({actual(2, 1, 3), actual(2, 2, 1), actual(2, 3, 2)})},
        {"12E line phases", device("BL_EM_12_E"), line(5, {{"phases_map", {2}}}),
         json::array({actual(2, 2, 2)})},
        {"12E line phases up to phase 3", device("BL_EM_12_E"), line(5, {{"phases_map", {"L2", nullptr, 7}}}),
         json::array({actual(2, 2, "L2"), actual(2, 3, nullptr)})},
        {"12E turns before phases", device("BL_EM_12_E"),
         line(7, {{"phases_map", {1, 2, 3}}, {"turns_count", 20}}),
         json::array({turns(3, 1, 20), actual(3, 1, 1), actual(3, 2, 2), actual(3, 3, 3)})},
        {"12E phases map not an array", device("BL_EM_12_E"), line(5, {{"phases_map", 2}}), json::array()},
        {"3E group, titles name the group", device("BL_EM_3_E"),
         line(1, {{"phase_count", 3}, {"turns_count", 5}, {"phases_map", {2}}}),
         json::array({turns(1, 1, 5), turns(1, 2, 5), turns(1, 3, 5), actual(1, 1, 2)})},
        {"3E health", device("BL_EM_3_E"), health(), nullptr},
        {"6S line 3", device("BL_EM_6S"), line(3, {{"transformation", 20}, {"turns_count", 50}}),
         json::array({line6s(3, "0x1460", 50)})},
        {"6S line 1", device("BL_EM_6S"), line(1, {{"turns_count", 8}}),
         json::array({line6s(1, "0x1462", 8)})},
        {"6S line 2", device("BL_EM_6S"), line(2, {{"turns_count", 8}}),
         json::array({line6s(2, "0x1461", 8)})},
        {"6S line 4", device("BL_EM_6S"), line(4, {{"turns_count", 8}}),
         json::array({line6s(4, "0x2462", 8)})},
        {"6S smart line 5", device("BL_EM_6S_SMART"), line(5, {{"turns_count", 8.5}}),
         json::array({line6s(5, "0x2461", 8)})},
        {"6S smart line 6", device("BL_EM_6S_SMART"), line(6, {{"turns_count", 8}}),
         json::array({line6s(6, "0x2460", 8)})},
        {"6S line 0 has no turns register", device("BL_EM_6S"), line(0, {{"turns_count", 8}}), json::array()},
        {"6S line 7 has no turns register", device("BL_EM_6S_SMART"), line(7, {{"turns_count", 8}}),
         json::array()},
        {"6S turns 0", device("BL_EM_6S"), line(3, {{"turns_count", 0}}), json::array()},
        {"6S no turns", device("BL_EM_6S"), line(3), json::array()},
        {"6S health", device("BL_EM_6S"), io("meter_device_health", 3, {{"turns_count", 8}}), json::array()},
        {"6S smart health", device("BL_EM_6S_SMART"), health(), json::array()},
        {"SDM", device("EASTRON_SDM630_MCT"), line(1, {{"turns_count", 8}}), nullptr},
        {"Mercury", device("MERCURY230"), line(1, {{"turns_count", 8}}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // JSON null and an empty array are not equal, so this also tells a meter that sets no list
        // (SDM, Mercury, WB-MAP H and E health) from one that sets an empty one, such as 6S
        // health. The object is a temporary, valid until the comparison is done.
        EXPECT_EQ(build(c.device, c.io)->initList, c.initList);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Readings: ratios and target sizes
// ---------------------------------------------------------------------------------------------------------

TEST(Meters, TransformationRatioScalesItsCells) {
    // The set holds target names and not channel names, because the ratio is chosen by target. One
    // name therefore covers all three phases of a group.
    struct Case {
        const char* label;
        json device;
        json io;
        double ratio;
        std::set<std::string> scaled;  // every other cell passes unchanged
    };
    // Voltage, frequency and angles are missing on purpose: a current transformer changes the
    // current and what is computed from it, not these.
    const std::set<std::string> xh = {"AP energy", "Irms", "P", "NP energy", "RP energy", "S energy"};
    // The power factor is a ratio and does not scale.
    const std::set<std::string> xe = {"AP energy", "Ipeak", "Irms", "P", "Q", "RP energy", "S"};
    const std::set<std::string> mercury = {"Q", "AP energy", "P", "Irms"};
    // The ratio stays a double, as the 2.5 case shows, unlike phase counts and turns, which are
    // cut to whole numbers. Health and temperature ios accept a ratio but apply it to none of
    // their cells.
    const Case cases[] = {
        {"12H line", device("BL_EM_12"), line(5, {{"transformation", 40}}), 40, xh},
        {"12H no ratio", device("BL_EM_12"), line(5), 1, xh},
        {"3H group", device("BL_EM_3", {{"version", 2}}),
         line(1, {{"phase_count", 3}, {"transformation", 2.5}}), 2.5, xh},
        {"12E group", device("BL_EM_12_E"), line(2, {{"phase_count", 3}, {"transformation", 30}}), 30, xe},
        {"3E line", device("BL_EM_3_E"), line(2, {{"transformation", 30}}), 30, xe},
        {"12H health", device("BL_EM_12"), io("meter_device_health", 0, {{"transformation", 40}}), 40, {}},
        {"6S", device("BL_EM_6S"), line(3, {{"transformation", 20}}), 20, {"AP energy", "Irms", "P"}},
        {"6S health", device("BL_EM_6S"), io("meter_device_health", 0, {{"transformation", 20}}), 20, {}},
        {"6S smart",
         device("BL_EM_6S_SMART"),
         line(3, {{"transformation", 20}}),
         20,
         {"P", "AP energy", "Irms", "Raw P", "Raw AP energy", "Raw AN energy"}},
        {"SDM",
         device("EASTRON_SDM630_MCT"),
         line(1, {{"phase_count", 3}, {"transformation", 5}}),
         5,
         {"Irms", "P", "Total AP energy"}},
        // The phase voltage does not pass through the current transformer.
        {"Mercury", device("MERCURY230"), line(1, {{"phase_count", 3}, {"transformation", 10}}), 10, mercury},
        {"Mercury temperature",
         device("MERCURY230"),
         io("meter_temperature", 0, {{"transformation", 10}}),
         10,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto object = build(c.device, c.io);
        for (const auto& entry : object->getCells()) {
            SCOPED_TRACE(entry.first);
            // A fresh frame for each cell means that the comparison below also proves that nothing
            // but this cell's target was written.
            json frame;
            // The three values differ so that swapped arguments are noticed. Their order is
            // average, maximum, minimum: with a ratio of 40 the frame holds 80, 120 and 40.
            object->processValue(frame, entry.first, 2.0, 3.0, 1.0);
            // Cells outside the set must come through with factor 1, so an entry that scales by
            // mistake fails just like one that is missing.
            const double factor = c.scaled.count(entry.second) ? c.ratio : 1.0;
            const json expected = {{"avg", {2.0 * factor}}, {"max", {3.0 * factor}}, {"min", {1.0 * factor}}};
            EXPECT_EQ(frame, json({{entry.second, expected}}));
            // The JSON library treats 2 and 2.0 as equal, so the comparison above cannot see a
            // value stored as an integer. The type needs this check of its own.
            EXPECT_TRUE(frame.at(entry.second).at("avg").at(0).is_number_float());
        }
    }
}

TEST(Meters, ReadingOfAnUnmappedChannelFails) {
    // Port 5 maps the channels of "Ch 2" and phase 2. The channel used below exists on the same
    // meter but belongs to port 1, so this object has to refuse it.
    const auto object = build(device("BL_EM_12"), line(5));
    json frame;
    try {
        object->processValue(frame, "Ch 1 Irms L1", 1, 1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Key by topic \"Ch 1 Irms L1\" not found!");
    }
    // The lookup has to fail before the frame is touched. A partly filled frame would leave an
    // empty target behind for the caller.
    EXPECT_TRUE(frame.is_null());
}

TEST(Meters, TargetSizes) {
    struct Case {
        const char* label;
        json device;
        json io;
        std::map<std::string, int> sizes;
    };
    // The answer follows from the target name and the phase count, not from what is mapped:
    // Mercury returns 1 for "Temperature" on an electricity io too. "Frequency" stays 1 whatever
    // the count. Health ios do not check the phase count, so 2, 0 and -3 come back unchanged, and
    // the plain 6S ignores it and returns 1.
    const Case cases[] = {
        {"12H line", device("BL_EM_12"), line(5), {{"Irms", 1}, {"Frequency", 1}, {"P", 1}}},
        {"3H group",
         device("BL_EM_3"),
         line(1, {{"phase_count", 3}}),
         {{"Irms", 3}, {"Frequency", 1}, {"Urms", 3}, {"AP energy", 3}}},
        {"12H health phase count 2",
         device("BL_EM_12"),
         io("meter_device_health", 0, {{"phase_count", 2}}),
         {{"Serial", 2}, {"Voltage", 2}, {"Frequency", 1}}},
        {"12E group", device("BL_EM_12_E"), line(1, {{"phase_count", 3}}), {{"PF", 3}, {"Frequency", 1}}},
        {"12H health negative phase count",
         device("BL_EM_12"),
         io("meter_device_health", 0, {{"phase_count", -3}}),
         {{"Serial", -3}, {"Frequency", 1}}},
        {"3E health phase count 0",
         device("BL_EM_3_E"),
         io("meter_device_health", 0, {{"phase_count", 0}}),
         {{"Uptime", 0}}},
        {"6S", device("BL_EM_6S"), line(1, {{"phase_count", 3}}), {{"Irms", 1}, {"Frequency", 1}}},
        {"6S smart", device("BL_EM_6S_SMART"), line(1), {{"Irms", 1}, {"Raw P", 1}}},
        {"SDM line",
         device("EASTRON_SDM630_MCT"),
         line(2, json::object()),
         {{"Irms", 1}, {"Urms", 1}, {"Frequency", 1}, {"Total AP energy", 1}, {"Phase angle", 1}}},
        {"SDM meter",
         device("EASTRON_SDM630_MCT"),
         line(1, {{"phase_count", 3}}),
         {{"Irms", 3}, {"Urms", 3}, {"Frequency", 1}, {"Total AP energy", 1}}},
        {"SDM phase count 2", device("EASTRON_SDM630_MCT"), line(1, {{"phase_count", 2}}), {{"Irms", 2}}},
        {"SDM negative phase count",
         device("EASTRON_SDM630_MCT"),
         line(1, {{"phase_count", -1}}),
         {{"Irms", -1}, {"Frequency", 1}}},
        {"Mercury meter",
         device("MERCURY230"),
         line(1, {{"phase_count", 3}}),
         {{"Irms", 3}, {"Urms", 3}, {"Frequency", 1}, {"Temperature", 1}}},
        {"Mercury temperature",
         device("MERCURY230"),
         io("meter_temperature", 0, {{"phase_count", 2}}),
         {{"Temperature", 1}, {"Irms", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto object = build(c.device, c.io);
        for (const auto& size : c.sizes) {
            // 17 occurs nowhere among the expected sizes, so a method that merely handed back its
            // second argument would fail.
            EXPECT_EQ(object->getTargetSize(size.first, 17), size.second) << size.first;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------------------

TEST(Meters, ConstructionErrors) {
    // A case uses one of the last two members. With a message the error is a runtime_error with
    // exactly that text, and with a null message the JSON error id counts.
    struct Case {
        const char* label;
        json device;
        json io;
        const char* message;  // a std::runtime_error with this text; null: a JSON library type error
        int jsonErrorId;
    };
    // The WB-MAP H and E models and Mercury refuse phase counts other than 1 and 3 on electricity
    // ios. The number in the message is the converted one: -2.9 is reported as -2 and 1e300 as
    // 2147483647. The 3H and 3E meters report the name of their twelve-channel relative. Text is
    // not converted to a number but raises type error 302, and parameters that are null or an
    // array raise 306.
    const Case cases[] = {
        {"12H phase count 2", device("BL_EM_12"), line(1, {{"phase_count", 2}}),
         "WB-MAP12H with 2 phase count is not supported!", 0},
        {"3H phase count 0", device("BL_EM_3"), line(1, {{"phase_count", 0}}),
         "WB-MAP12H with 0 phase count is not supported!", 0},
        {"12H phase count beyond int", device("BL_EM_12"), line(1, {{"phase_count", 1e300}}),
         "WB-MAP12H with 2147483647 phase count is not supported!", 0},
        {"12H phase count below int", device("BL_EM_12"), line(1, {{"phase_count", -1e300}}),
         "WB-MAP12H with -2147483648 phase count is not supported!", 0},
        {"12H negative phase count", device("BL_EM_12"), line(1, {{"phase_count", -1}}),
         "WB-MAP12H with -1 phase count is not supported!", 0},
        {"3H negative phase count", device("BL_EM_3"), line(1, {{"phase_count", -1}}),
         "WB-MAP12H with -1 phase count is not supported!", 0},
        {"12E negative phase count", device("BL_EM_12_E"), line(1, {{"phase_count", -1}}),
         "WB-MAP12E with -1 phase count is not supported!", 0},
        {"Mercury negative phase count", device("MERCURY230"), line(1, {{"phase_count", -1}}),
         "Mercury230 with -1 phase count is not supported!", 0},
        {"Mercury negative fraction", device("MERCURY230"), line(1, {{"phase_count", -2.9}}),
         "Mercury230 with -2 phase count is not supported!", 0},
        {"12E phase count 2", device("BL_EM_12_E"), line(1, {{"phase_count", 2}}),
         "WB-MAP12E with 2 phase count is not supported!", 0},
        {"3E phase count 6", device("BL_EM_3_E"), line(1, {{"phase_count", 6}}),
         "WB-MAP12E with 6 phase count is not supported!", 0},
        {"Mercury phase count 2", device("MERCURY230"), line(1, {{"phase_count", 2}}),
         "Mercury230 with 2 phase count is not supported!", 0},
        {"12H phase count text", device("BL_EM_12"), line(1, {{"phase_count", "3"}}), nullptr, 302},
        {"12E transformation text", device("BL_EM_12_E"), line(1, {{"transformation", "40"}}), nullptr, 302},
        {"12H io parameters null", device("BL_EM_12"), with(line(1), "parameters", nullptr), nullptr, 306},
        {"6S transformation text", device("BL_EM_6S"), line(1, {{"transformation", "x"}}), nullptr, 302},
        {"6S version text", device("BL_EM_6S", {{"version", "2"}}), line(1), nullptr, 302},
        {"6S smart device parameters null", with(device("BL_EM_6S_SMART"), "parameters", nullptr), line(1),
         nullptr, 306},
        {"6S io parameters null", device("BL_EM_6S"), with(line(1), "parameters", nullptr), nullptr, 306},
        {"SDM phase count text", device("EASTRON_SDM630_MCT"), line(1, {{"phase_count", "1"}}), nullptr, 302},
        {"SDM io parameters array", device("EASTRON_SDM630_MCT"), line(1, json::array({1})), nullptr, 306},
        {"Mercury transformation null", device("MERCURY230"), line(1, {{"transformation", nullptr}}), nullptr,
         302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // The result is thrown away, since the exception is all that counts here.
            build(c.device, c.io);
            ADD_FAILURE() << "no exception";
        } catch (const json::exception& e) {
            // JSON errors derive from std::exception and not from std::runtime_error, so the two
            // handlers do not overlap. Landing here while a message was expected means that the
            // value failed earlier, during conversion.
            EXPECT_EQ(c.message, nullptr) << e.what();
            EXPECT_EQ(e.id, c.jsonErrorId) << e.what();
        } catch (const std::runtime_error& e) {
            // Stops the test if a JSON error was expected, because there is then no text to
            // compare with.
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Meters, UnknownModelNumber) {
    // Both texts are valid templates, so the failures below can only come from the device type and
    // not from parsing.
    const std::string map12h = templateText(config_map12h_json, config_map12h_json_len);
    const std::string map12e = templateText(config_map12e_fw2_json, config_map12e_fw2_json_len);
    // "BL_EM_6S" has a registered class of its own, yet these two classes must refuse it as well.
    // The constructors are called directly because the factory table would pick a different class
    // for it.
    for (const char* type : {"BL_EM_6S", "BL_EM_4", "BL_EM", "ELECTROTEST"}) {
        SCOPED_TRACE(type);
        const json d = device(type);
        const std::string expected = fmt::format("Unknown device type: \"{}\"", type);
        try {
            brelund::wb_map12h object(d, line(1), map12h);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
        try {
            // Uses a health io, which shows that the type is checked even when no phase line has
            // to be worked out.
            brelund::wb_mapXe object(d, health(), map12e);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(Meters, WbMap6sVersionPicksItsTemplate) {
    struct Case {
        const char* label;
        json device;
        const char* deviceType;
    };
    // The same rule as for the H models: 2 and 2.7 select the second template, and 1, 3, true or
    // no version select the first. Both classes are covered, since each has its own constructor.
    const Case cases[] = {
        {"no parameters", device("BL_EM_6S"), "WB-MAP6S"},
        {"version 1", device("BL_EM_6S", {{"version", 1}}), "WB-MAP6S"},
        {"version 2", device("BL_EM_6S", {{"version", 2}}), "WB-MAP6S fw2"},
        {"version 2.7", device("BL_EM_6S_SMART", {{"version", 2.7}}), "WB-MAP6S fw2"},
        {"version true", device("BL_EM_6S_SMART", {{"version", true}}), "WB-MAP6S"},
        {"version 3", device("BL_EM_6S_SMART", {{"version", 3}}), "WB-MAP6S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto object = build(c.device, line(3));
        EXPECT_EQ(object->deviceType, c.deviceType);
        // The device type and the name inside the shrunk template must agree, which shows that the
        // chosen text was really used and not just its label.
        EXPECT_EQ(shrunk(*object).at("device").at("name"), c.deviceType);
    }
    // The constructor chooses even when handed the other text.
    const std::string first = templateText(config_map6s_json, config_map6s_json_len);
    brelund::wb_map6s object(device("BL_EM_6S", {{"version", 2}}), line(1), first);
    EXPECT_EQ(object.deviceType, "WB-MAP6S fw2");
}

// ---------------------------------------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------------------------------------

TEST(MeterLoader, BuildsGoodIosAndTracesFailedOnes) {
    TraceCapture capture;
    // Starts from an empty capture, because the number and the order of the traces are checked
    // below.
    capture.clear();
    brelund::TemplateCacheCleanupGuard guard;
    // Four ios on three devices: "a" and "m" are good, "bad_count" fails with a runtime_error, and
    // "bad_version" fails with a JSON type error because its device has a text version. A good and
    // a bad io share the first device, so a failure must not take its neighbour down.
    const json cfg = json::parse(R"({"ports": [{"path": "/dev/ttyRS485-3", "devices": [
        {"type": "BL_EM_12", "address": 31, "ios": [
            {"id": "a", "type": "meter_electricity", "port": 5},
            {"id": "bad_count", "type": "meter_electricity", "port": 1, "parameters": {"phase_count": 2}}]},
        {"type": "BL_EM_3", "address": 32, "parameters": {"version": "2"}, "ios": [
            {"id": "bad_version", "type": "meter_electricity", "port": 1}]},
        {"type": "MERCURY230", "address": 33, "ios": [
            {"id": "m", "type": "meter_temperature", "port": 0}]}]}]})");
    // The result is keyed by io id. Failed ios are absent rather than present with a null pointer,
    // which the size check confirms.
    const auto result = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NE(dynamic_cast<const brelund::wb_map12h*>(result.at("a").get()), nullptr);
    EXPECT_NE(dynamic_cast<const brelund::mercury230*>(result.at("m").get()), nullptr);

    // Read before the second load, so that traces of that load cannot enter the count.
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].line, 588);
    // The message must name the failing io and give the original error text, because the trace is
    // the only sign the caller gets of a skipped io. The traces follow the order of the
    // configuration.
    EXPECT_NE(lines[0].message.find("io id=bad_count"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("WB-MAP12H with 2 phase count is not supported!"), std::string::npos);
    EXPECT_EQ(lines[1].line, 574);
    EXPECT_NE(lines[1].message.find("io id=bad_version"), std::string::npos) << lines[1].message;
    EXPECT_NE(lines[1].message.find("type_error.302"), std::string::npos) << lines[1].message;

    // The Mercury family loader sees the meter alone.
    const auto mercury = brelund::parseIoStructure<brelund::Mercury>(cfg, guard, false);
    // The WB-MAP entries are not in the Mercury table, so the same configuration yields just the
    // one io when loaded for that family.
    ASSERT_EQ(mercury.size(), 1u);
    EXPECT_EQ(mercury.begin()->first, "m");
}

// ---------------------------------------------------------------------------------------------------------
// Embedded templates
// ---------------------------------------------------------------------------------------------------------

namespace {

// Lists every channel that some port of a WB-MAP model can map, plus the health channels. For the
// twelve-channel H model that is 3 + 3 * (2 + 4 * 7) + 1 = 94 names.
std::vector<std::string> wbMapNames(bool twelve, bool e) {
    std::vector<std::string> names = {"Frequency", "Serial", "Uptime"};
    for (int phase = 1; phase <= 3; ++phase) {
        const std::string l = " L" + std::to_string(phase);
        names.push_back("Urms" + l);
        names.push_back("Voltage angle" + l);
        if (e) {
            names.push_back("Upeak" + l);
        }
        // Twelve-channel meters have four groups with a "Ch n " prefix. Three-phase meters have
        // one group without a prefix, as in xhLine() and xeLine().
        for (int group = 1; group <= (twelve ? 4 : 1); ++group) {
            const std::string prefix = twelve ? "Ch " + std::to_string(group) + " " : "";
            const std::vector<const char*> xh = {"AP energy", "Irms",      "P",       "Phase angle",
                                                 "NP energy", "RP energy", "S energy"};
            const std::vector<const char*> xe = {"AP energy", "Ipeak",     "Irms", "P",          "PF",
                                                 "Q",         "RP energy", "S",    "Phase angle"};
            for (const char* quantity : e ? xe : xh) {
                names.push_back(prefix + quantity + l);
            }
        }
    }
    // Left out for the three-phase models, whose case lists this name as absent. Adding it here
    // for them would contradict that list.
    if (twelve) {
        names.push_back("Supply voltage");
    }
    return names;
}

// Covers ports 1 to 6 and the health channels, 5 + 6 * 4 = 29 names. The smart class maps further
// names, but they are not in the template and do not belong here.
std::vector<std::string> map6sNames() {
    std::vector<std::string> names = {"Urms", "Frequency", "Serial", "Uptime", "Supply voltage"};
    for (int port = 1; port <= 6; ++port) {
        for (const char* quantity : {"Irms", "AP energy", "P", "Phase angle"}) {
            names.push_back(fmt::format("{} {}", quantity, port));
        }
    }
    return names;
}

// Uses the template's short names, giving 2 + 3 * 5 = 17 channels. It has to agree with
// mercuryLine() and the temperature case above.
std::vector<std::string> mercuryNames() {
    std::vector<std::string> names = {"Frequency", "Temperature"};
    for (int phase = 1; phase <= 3; ++phase) {
        for (const char* quantity : {"Q", "AP", "P", "U", "I"}) {
            names.push_back(fmt::format("{}{}", quantity, phase));
        }
    }
    return names;
}

// Gives 2 + 3 * 4 = 14 names, the same number as the three joined sdmLine() maps. For this
// template the list has to be complete, because the test also compares the total count.
std::vector<std::string> sdmNames() {
    std::vector<std::string> names = {"Frequency", "Ch Total 1 AP energy"};
    for (int phase = 1; phase <= 3; ++phase) {
        for (const char* format : {"Urms L{}", "Ch 1 Irms L{}", "Ch 1 P L{}", "Ch 1 Phase angle L{}"}) {
            names.push_back(fmt::format(format, phase));
        }
    }
    return names;
}

}  // namespace

TEST(MeterTemplates, EmbeddedTextsHoldEveryMappedChannel) {
    struct Case {
        const char* symbol;
        const unsigned char* data;
        uint32_t length;
        const char* deviceType;
        const char* id;
        const char* name;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        bool namesOnly;  // no register map: each channel is {"name", "enabled": false}
    };
    // The three-phase templates spell the supply voltage differently, so their health io lacks it.
    const std::vector<std::string> threePhaseAbsent = {"Supply voltage"};
    // Most templates may hold channels beyond the listed ones. The SDM case at the end is
    // stricter: it sets the last flag, which forbids extra channels and register data.
    const Case cases[] = {
        {"config_map12h_json",
         config_map12h_json,
         config_map12h_json_len,
         "WB-MAP12H",
         "wb-map12h",
         "WB-MAP12H",
         wbMapNames(true, false),
         {},
         false},
        {"config_map12h_fw2_json",
         config_map12h_fw2_json,
         config_map12h_fw2_json_len,
         "WB-MAP12H fw2",
         "wb-map12h",
         "WB-MAP12H fw2",
         wbMapNames(true, false),
         {},
         false},
        {"config_map12e_fw2_json",
         config_map12e_fw2_json,
         config_map12e_fw2_json_len,
         "WB-MAP12E fw2",
         "wb-map12e",
         "WB-MAP12E fw2",
         wbMapNames(true, true),
         {},
         false},
        {"config_map3h_json", config_map3h_json, config_map3h_json_len, "WB-MAP3H", "wb-map3h", "WB-MAP3H",
         wbMapNames(false, false), threePhaseAbsent, false},
        {"config_map3h_fw2_json", config_map3h_fw2_json, config_map3h_fw2_json_len, "WB-MAP3H fw2",
         "wb-map3h", "WB-MAP3H fw2", wbMapNames(false, false), threePhaseAbsent, false},
        {"config_map3e_fw2_json", config_map3e_fw2_json, config_map3e_fw2_json_len, "WB-MAP3E fw2",
         "wb-map3e", "WB-MAP3E fw2", wbMapNames(false, true), threePhaseAbsent, false},
        {"config_map6s_json",
         config_map6s_json,
         config_map6s_json_len,
         "WB-MAP6S",
         "wb-map6s",
         "WB-MAP6S",
         map6sNames(),
         {},
         false},
        {"config_map6s_fw2_json",
         config_map6s_fw2_json,
         config_map6s_fw2_json_len,
         "WB-MAP6S fw2",
         "wb-map6s",
         "WB-MAP6S fw2",
         map6sNames(),
         {},
         false},
        {"config_mercury230_json",
         config_mercury230_json,
         config_mercury230_json_len,
         "mercury230",
         "mercury230ar02",
         "Mercury 230AR-02",
         mercuryNames(),
         {},
         false},
        {"config_sdm630mct_json",
         config_sdm630mct_json,
         config_sdm630mct_json_len,
         "SDM630MCT",
         "sdm630mct",
         "SDM630MCT",
         sdmNames(),
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        ASSERT_GT(c.length, 0u);
        // The length must not count a terminating zero. A zero byte inside the text would also
        // make the strict parse below fail.
        EXPECT_NE(c.data[c.length - 1], '\0');
        // Parses with exceptions on and comments not allowed, so an embedded text has to be plain
        // JSON. A broken one throws and fails the test.
        const json root = json::parse(templateText(c.data, c.length), nullptr, true, false);
        EXPECT_EQ(root.at("device_type"), c.deviceType);
        const json& dev = root.at("device");
        EXPECT_EQ(dev.at("id"), c.id);
        EXPECT_EQ(dev.at("name"), c.name);
        EXPECT_FALSE(dev.contains("groups"));

        // Counts occurrences instead of collecting a set, so that a channel defined twice is
        // noticed.
        std::map<std::string, int> counts;
        for (const json& channel : dev.at("channels")) {
            ++counts[channel.at("name").get<std::string>()];
            if (c.namesOnly) {
                // Compares the whole channel object, so any additional key, such as an address,
                // makes it fail.
                EXPECT_EQ(channel, json({{"name", channel.at("name")}, {"enabled", false}}));
            }
        }
        for (const std::string& name : c.present) {
            // The index operator adds a zero entry for a missing name. The expectation fails in
            // that case, but the count of names further down then includes the added entry.
            EXPECT_EQ(counts[name], 1) << name;
        }
        if (!c.namesOnly) {
            // Every mapped channel carries its register description.
            for (const json& channel : dev.at("channels")) {
                const std::string name = channel.at("name").get<std::string>();
                // Channels that no port maps are passed over, because nothing is required of their
                // contents.
                if (std::find(c.present.begin(), c.present.end(), name) != c.present.end()) {
                    EXPECT_TRUE(channel.contains("reg_type") && channel.contains("address"))
                        << channel.dump();
                }
            }
        }
        for (const std::string& name : c.absent) {
            // Uses count() and not the index operator, which would create the very entry whose
            // absence is being checked.
            EXPECT_EQ(counts.count(name), 0u) << name;
        }
        if (c.namesOnly) {
            // Together with the check that each listed name occurs once, equal sizes mean that the
            // two sets of names are the same.
            EXPECT_EQ(counts.size(), c.present.size()) << "no channels beyond the mapped ones";
            // The three keys are the id, the name and the channels read above, so the device holds
            // no further settings. The root likewise has just the device type and the device.
            EXPECT_EQ(dev.size(), 3u) << dev.dump();
            EXPECT_EQ(root.size(), 2u);
        }
        // The calculated and raw channels of the smart channel set are not in either WB-MAP6S template.
        for (const auto& entry : counts) {
            for (const char* head : {"Calculated", "Raw", "Phase coefficient"}) {
                // A search with rfind() limited to position 0 can match only at the start, so this
                // is a test for a prefix. A name that merely contains "Raw" further on is allowed.
                EXPECT_NE(entry.first.rfind(head, 0), 0u) << entry.first;
            }
        }
    }
}
