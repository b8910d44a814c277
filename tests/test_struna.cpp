// STRUNA+ level gauges: "N_M" addresses, inline templates cut from the generated 64-channel template, the
// five classes' channels, names and error codes, and their trip through the registry and the loader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <typeinfo>

#include "talvexor/devices/struna/struna_dd1.h"
#include "talvexor/devices/struna/struna_detail.h"
#include "talvexor/devices/struna/struna_dpuc.h"
#include "talvexor/devices/struna/struna_dut.h"
#include "talvexor/devices/struna/struna_dzo.h"
#include "talvexor/devices/struna/struna_ppp.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

namespace brelund {
// An empty class without state; the loader test creates one because parseIoStructure takes a guard
// as its second argument.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

using brelund::CodeTable;
using brelund::IoInfo;
namespace sd = brelund::struna_detail;

namespace {

// Returns the message of a std::exception, or an empty string when f returns normally. Comparing
// the result with a non-empty message therefore also proves that f threw. Exceptions of other
// types pass through to the caller.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The generated template's channels by name, parsed once per test program.
const std::map<std::string, json>& templateChannels() {
    // A function-local static is initialised once even when several threads arrive together. The
    // at() calls throw if the template lacks the expected structure, and emplace keeps the first
    // channel when a name occurs twice.
    static const std::map<std::string, json> channels = [] {
        const std::string text(reinterpret_cast<const char*>(config_struna_plus_json),
                               config_struna_plus_json_len);
        std::map<std::string, json> byName;
        const json root = json::parse(text);
        for (const json& channel : root.at("device").at("channels")) {
            byName.emplace(channel.at("name").get<std::string>(), channel);
        }
        return byName;
    }();
    return channels;
}

// Creates the object through the factory map instead of naming a class, so each test that uses it
// also covers the registration of the key. An unregistered key makes table.at throw
// std::out_of_range.
std::unique_ptr<IoInfo> build(const json& device, const json& io) {
    static const FactoryMap<IoInfo> table = GetFactoryMap<IoInfo>();
    return table.at(device.at("type").get<std::string>())(device, io);
}

// The address is a json value and not a string, so that tests can also pass numbers, null or
// arrays. The id is the same for every device, which shows that names built later do not come from
// it.
json device(const std::string& key, json address) {
    return {{"type", key}, {"id", "tank"}, {"address", std::move(address)}};
}

json io(const std::string& type, int port, const std::string& id = "io1") {
    return {{"id", id}, {"type", type}, {"port", port}};
}

// Gives nullptr when the object is of another class. The pointer refers to the object passed in
// and must not be used after that object is destroyed.
template <typename C>
const C* as(const IoInfo& object) {
    return dynamic_cast<const C*>(&object);
}

// The class behind a key, and the channel number the object keeps.
struct KeyClass {
    // std::type_info cannot be copied, so a reference is kept; the object behind a typeid
    // expression lives until the program ends.
    const std::type_info& type;
    std::function<int(const IoInfo&)> channelNumber;
};

// Each reader dereferences its cast without a check, so it may be called only with an object of
// the class listed for the same key.
const std::map<std::string, KeyClass>& keyClasses() {
    static const std::map<std::string, KeyClass> classes{
        {"STRUNA_PPP",
         {typeid(brelund::struna_ppp),
          [](const IoInfo& o) { return as<brelund::struna_ppp>(o)->channelNumber; }}},
        {"STRUNA_DUT",
         {typeid(brelund::struna_dut),
          [](const IoInfo& o) { return as<brelund::struna_dut>(o)->channelNumber; }}},
        {"STRUNA_DPUC",
         {typeid(brelund::struna_dpuc),
          [](const IoInfo& o) { return as<brelund::struna_dpuc>(o)->channelNumber; }}},
        {"STRUNA_DD1",
         {typeid(brelund::struna_dd1),
          [](const IoInfo& o) { return as<brelund::struna_dd1>(o)->channelNumber; }}},
        {"STRUNA_DZO",
         {typeid(brelund::struna_dzo),
          [](const IoInfo& o) { return as<brelund::struna_dzo>(o)->channelNumber; }}},
    };
    return classes;
}

// Builds the full expected text around an inner reason. The device is dumped whole, so a
// comparison also proves that the error reports the caller's device unchanged, with its original
// address text.
std::string wrapped(const std::string& key, const json& dev, const std::string& inner) {
    return key + ": failed to parse device.address as 'N_M'. err='" + inner + "'. device=" + dev.dump();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------------------

TEST(StrunaAddress, AcceptedTexts) {
    // The rows vary what stands between the numbers: "_", " - ", a word, ":" and Cyrillic text all
    // work. Outer white space is ignored and leading zeros have no effect, so "005_07" gives 5 and
    // 7. "247_64" holds the upper limit of both numbers.
    const struct {
        std::string text;
        int slaveId;
        int channel;
    } cases[] = {
        {"5_12", 5, 12},
        {" 5 - 12 ", 5, 12},
        {"5 abc 12", 5, 12},
        {"005_07", 5, 7},
        {"1:1", 1, 1},
        {"247_64", 247, 64},
        {"\t12  канал  3\n", 12, 3},
        {"5_7" + std::string(61, ' '), 5, 7},  // 64 characters: the longest accepted
    };
    for (const auto& c : cases) {
        const auto parsed = sd::parseNmAddressStrict(device("STRUNA_PPP", c.text), "STRUNA_PPP");
        EXPECT_EQ(parsed, std::make_pair(c.slaveId, c.channel)) << c.text;
    }
}

TEST(StrunaAddress, RejectedTextsNameTheRuleAndTheDevice) {
    // 3 + 62 = 65 characters, one more than the longest accepted text, although the numbers
    // themselves are valid.
    const std::string tooLong = "5_7" + std::string(62, ' ');
    // Far beyond the length limit; the address must be rejected and still be quoted in full in the
    // message.
    const std::string huge = std::string(100000, ' ') + "5_7";
    // The format is checked before the ranges: "5_123" has too many channel digits and fails as
    // text, while "5_65" has the right form and fails the range. The slave id is checked before
    // the channel, so "0_99", which breaks both ranges, reports only the slave id.
    const struct {
        json address;
        std::string inner;
    } cases[] = {
        {"5_123", "address='5_123' does not match N_M"},
        {"1234_5", "address='1234_5' does not match N_M"},
        {"5", "address='5' does not match N_M"},
        {"5_", "address='5_' does not match N_M"},
        {"", "address='' does not match N_M"},
        {"-5_7", "address='-5_7' does not match N_M"},
        {tooLong, "address='" + tooLong + "' does not match N_M"},
        {huge, "address='" + huge + "' does not match N_M"},
        {"0_1", "modbus slave id must be in range 1..247, got 0"},
        {"248_1", "modbus slave id must be in range 1..247, got 248"},
        {"0_0", "modbus slave id must be in range 1..247, got 0"},
        {"0_99", "modbus slave id must be in range 1..247, got 0"},
        {"5_0", "STRUNA channel must be in range 1..64, got 0"},
        {"5_65", "STRUNA channel must be in range 1..64, got 65"},
        {5, "address must be a string in format N_M"},
        {nullptr, "address must be a string in format N_M"},
        {json::array({"5_7"}), "address must be a string in format N_M"},
    };
    for (const auto& c : cases) {
        const json dev = device("STRUNA_DZO", c.address);
        // On failure only the first 80 characters of the device are printed, because one row
        // carries 100000 spaces.
        EXPECT_EQ(errorOf([&] { sd::parseNmAddressStrict(dev, "STRUNA_DZO"); }),
                  wrapped("STRUNA_DZO", dev, c.inner))
            << dev.dump().substr(0, 80);
    }

    // A missing address gives the same message as an address of the wrong type, and so does a
    // device that is not an object. In both cases the caller sees the wrapped text and not an
    // error from the json library.
    const json noAddress = {{"type", "STRUNA_PPP"}};
    EXPECT_EQ(errorOf([&] { sd::parseNmAddressStrict(noAddress, "STRUNA_PPP"); }),
              wrapped("STRUNA_PPP", noAddress, "address must be a string in format N_M"));
    const json notAnObject = json::array({1, 2});
    EXPECT_EQ(errorOf([&] { sd::parseNmAddressStrict(notAnObject, "STRUNA_PPP"); }),
              wrapped("STRUNA_PPP", notAnObject, "address must be a string in format N_M"));
}

TEST(StrunaAddress, ModbusDeviceCarriesTheSlaveId) {
    const json dev = {{"type", "STRUNA_PPP"}, {"address", "7_3"}, {"parameters", {{"x", 1}}}};
    // The result must be the same device with only the address replaced: "7_3" becomes the number
    // 7 and the channel part is gone. Type and parameters have to survive, because the whole
    // objects are compared.
    json expected = dev;
    expected["address"] = 7;
    const json made = sd::makeModbusDevice(dev, "STRUNA_PPP");
    EXPECT_EQ(made, expected);
    // Needed beside the comparison above, since json treats 7 and 7.0 as equal and a
    // floating-point address would pass there.
    EXPECT_TRUE(made.at("address").is_number_integer());

    const json bad = device("STRUNA_PPP", "7");
    EXPECT_EQ(errorOf([&] { sd::makeModbusDevice(bad, "STRUNA_PPP"); }),
              wrapped("STRUNA_PPP", bad, "address='7' does not match N_M"));
}

// ---------------------------------------------------------------------------------------------------------
// Inline template builder
// ---------------------------------------------------------------------------------------------------------

namespace {

// A complete channel description that starts switched off, so a test can see whether the builder
// switched it on.
json channel(const std::string& name, int address) {
    return {
        {"name", name}, {"reg_type", "input"}, {"address", address}, {"type", "value"}, {"enabled", false}};
}

// The entries "group" and "groups" and the name "Small" are there to be left out or replaced: the
// expected inline templates do not contain them. The read limit of 42 must be carried over.
json smallSource(json channels) {
    return {{"device_type", "small"},
            {"group", "g"},
            {"device",
             {{"id", "small"},
              {"name", "Small"},
              {"max_read_registers", 42},
              {"groups", json::array({{{"title", "g"}}})},
              {"channels", std::move(channels)}}}};
}

// The inline template from both selection paths, which must agree.
json buildBothWays(const json& source, const brelund::ChannelMap& map, int slaveId) {
    // The index points into source instead of owning the channels, so source has to outlive it.
    // The array and the key field are set before build() is called.
    brelund::json_utils::JsonIndex index;
    index.array = &source.at("device").at("channels");
    index.keyField = "name";
    index.build();
    const json withIndex =
        sd::buildInlineTemplateFromSelectedChannels("STRUNA_PPP", source, map, slaveId, &index);
    const json withoutIndex =
        sd::buildInlineTemplateFromSelectedChannels("STRUNA_PPP", source, map, slaveId, nullptr);
    EXPECT_EQ(withIndex, withoutIndex);
    return withIndex;
}

}  // namespace

TEST(StrunaInlineTemplate, SelectedChannelsSwitchedOnAndSorted) {
    // "B" is listed twice with identical content and must come out once. "C" is not selected and
    // must vanish. The source order B, A turns into A, B, so the result depends neither on the
    // template's order nor on the map's.
    const json source = smallSource({channel("B", 2), channel("A", 1), channel("C", 3), channel("B", 2)});
    json a = channel("A", 1);
    json b = channel("B", 2);
    a["enabled"] = true;
    b["enabled"] = true;
    // The id ends in the slave id passed in, here 9, and the name is the fixed "STRUNA+". Both
    // selected channels are complete copies in which only "enabled" has changed.
    const json expected = {{"device_type", "small"},
                           {"device",
                            {{"id", "struna_plus_inline_9"},
                             {"name", "STRUNA+"},
                             {"max_read_registers", 42},
                             {"channels", json::array({a, b})}}}};
    EXPECT_EQ(buildBothWays(source, {{"B", "value"}, {"A", "value"}}, 9), expected);

    // Without a device type in the source the result has none either; the builder neither fails
    // nor puts in a default.
    json noType = source;
    noType.erase("device_type");
    EXPECT_FALSE(buildBothWays(noType, {{"A", "value"}}, 9).contains("device_type"));
}

TEST(StrunaInlineTemplate, Failures) {
    // "Bare" lacks the "type" field that the other channels have. The two "Clash" entries share a
    // name but differ in address, so unlike identical duplicates they cannot be merged.
    const json source = smallSource({channel("A", 1),
                                     {{"name", "Bare"}, {"reg_type", "input"}, {"address", 5}},
                                     channel("Clash", 1),
                                     channel("Clash", 2)});
    brelund::json_utils::JsonIndex index;
    index.array = &source.at("device").at("channels");
    index.keyField = "name";
    index.build();

    const brelund::ChannelMap missing{{"A", "value"}, {"CH03 Nothing", "value"}, {"CH03 Other", "value"}};
    // Joins the names in the map's own iteration order, so no particular order is assumed here.
    // "A" is left out because the source has it; one channel that is found must not hide those
    // that are missing.
    std::string names;
    for (const auto& entry : missing) {
        if (entry.first != "A") {
            names += (names.empty() ? "" : ", ") + entry.first;
        }
    }
    // The error shows the channel after it was switched on, so the expected dump needs "enabled"
    // set to true even though the source entry has no such field.
    json bare = source.at("device").at("channels").at(1);
    bare["enabled"] = true;
    const json dev = json::object({{"id", "x"}});

    const struct {
        const char* what;
        json source;
        brelund::ChannelMap map;
        std::string message;
    } cases[] = {
        {"empty map", source, {}, "STRUNA_PPP: cannot build inline template for empty channel map"},
        {"missing", source, missing,
         "STRUNA_PPP: failed to find selected channels in source template. missing=[" + names + "]"},
        {"no type",
         source,
         {{"Bare", "value"}},
         "STRUNA_PPP: incomplete inline channel description. channel=" + bare.dump()},
        {"no device",
         json::object({{"device_type", "x"}}),
         {{"A", "value"}},
         "STRUNA_PPP: source template does not contain device.channels"},
        {"no channels",
         json::object({{"device", dev}}),
         {{"A", "value"}},
         "STRUNA_PPP: source template does not contain device.channels"},
        {"not an object",
         json::array(),
         {{"A", "value"}},
         "STRUNA_PPP: source template does not contain device.channels"},
    };
    for (const auto& c : cases) {
        // The cast gives the null pointer the same type as &index, which the braced list needs in
        // order to deduce one element type.
        for (const brelund::json_utils::JsonIndex* i : {&index, static_cast<decltype(&index)>(nullptr)}) {
            // The index refers to the channels of source and fits no other template. Rows with a
            // different source therefore run without an index in both passes.
            const brelund::json_utils::JsonIndex* useIndex = c.source == source ? i : nullptr;
            EXPECT_EQ(errorOf([&] {
                          sd::buildInlineTemplateFromSelectedChannels("STRUNA_PPP", c.source, c.map, 7,
                                                                      useIndex);
                      }),
                      c.message)
                << c.what << (useIndex ? " with index" : " without index");
        }
    }

    // One name, two different channels: the duplicate-channel error, whichever path finds them.
    const std::string clash =
        brelund::json_utils::duplicateChannelMessage("Clash", channel("Clash", 1), channel("Clash", 2));
    EXPECT_EQ(errorOf([&] {
                  sd::buildInlineTemplateFromSelectedChannels("STRUNA_PPP", source, {{"Clash", "value"}}, 7,
                                                              &index);
              }),
              clash);
    // The two paths meet the clash at different stages. With the index the message shows the
    // entries as they stand in the source, with "enabled" false; without it the channels have
    // already been switched on, so the expected text needs "enabled" true in both.
    json onFirstEnabled = channel("Clash", 1);
    onFirstEnabled["enabled"] = true;
    json onSecondEnabled = channel("Clash", 2);
    onSecondEnabled["enabled"] = true;
    EXPECT_EQ(errorOf([&] {
                  sd::buildInlineTemplateFromSelectedChannels("STRUNA_PPP", source, {{"Clash", "value"}}, 7,
                                                              nullptr);
              }),
              brelund::json_utils::duplicateChannelMessage("Clash", onFirstEnabled, onSecondEnabled));
}

TEST(StrunaInlineTemplate, UniqueErrorCode) {
    json array = json::array();
    // Code 0 stands for no error and must leave the array empty.
    sd::addUniqueErrorCode(array, 0);
    EXPECT_EQ(array, json::array());
    sd::addUniqueErrorCode(array, 5);
    sd::addUniqueErrorCode(array, 5);
    EXPECT_EQ(array.dump(), "[5]");
    // 5.0 counts as equal to 5, so nothing is added and the existing element keeps its form. The
    // checks compare dumped text because a json comparison would not tell [5] from [5.0].
    json floats = json::array({5.0});
    sd::addUniqueErrorCode(floats, 5);
    EXPECT_EQ(floats.dump(), "[5.0]");
    sd::addUniqueErrorCode(floats, 3);
    EXPECT_EQ(floats.dump(), "[5.0,3]");
}

// ---------------------------------------------------------------------------------------------------------
// Tables and the generated template
// ---------------------------------------------------------------------------------------------------------

TEST(StrunaTables, ExportedSizes) {
    // The sizes are checked one by one because the count of distinct names further down can miss a
    // lost row. For example, DUT and DPUC both map "DUT or DPUC Level", so if one of them dropped
    // it the total would stay the same.
    EXPECT_EQ(brelund::struna_ppp::m_channel_map.size(), 12u);
    EXPECT_EQ(brelund::struna_ppp::m_error_map.size(), 12u);
    EXPECT_EQ(brelund::struna_ppp::m_basic_errors.size(), 3u);
    EXPECT_EQ(brelund::struna_ppp::m_hv_errors.size(), 4u);
    EXPECT_EQ(brelund::struna_ppp::m_dpf_errors.size(), 6u);
    EXPECT_EQ(brelund::struna_dut::m_channel_map.size(), 2u);
    EXPECT_EQ(brelund::struna_dut::m_errors.size(), 4u);
    EXPECT_EQ(brelund::struna_dpuc::m_channel_map.size(), 3u);
    EXPECT_EQ(brelund::struna_dpuc::m_errors.size(), 5u);
    EXPECT_EQ(brelund::struna_dd1::m_channel_map.size(), 9u);
    EXPECT_EQ(brelund::struna_dd1::m_error_base_map.size(), 9u);
    EXPECT_EQ(brelund::struna_dd1::m_errors.size(), 6u);
    EXPECT_EQ(brelund::struna_dzo::m_channel_map.size(), 24u);
    EXPECT_EQ(brelund::struna_dzo::m_error_base_map.size(), 6u);
    EXPECT_EQ(brelund::struna_dzo::m_errors.size(), 5u);
}

namespace {

// What a class can map, from its own tables: value suffixes, and error bases with their error tables.
struct NameSource {
    // The error tables are held by pointer and belong to the device classes. A full error name is
    // the channel prefix, the base and the text of a table row, which itself begins with "Error".
    const char* key;
    std::vector<std::string> suffixes;
    std::vector<std::pair<std::string, const CodeTable*>> errorBases;
};

// Takes the mapped value of each row and ignores the key. Repeated values stay in the list; the
// set in the test below removes them.
template <typename Map>
std::vector<std::string> values(const Map& map) {
    std::vector<std::string> out;
    for (const auto& row : map) {
        out.push_back(row.second);
    }
    return out;
}

// Pairs every base in the map with the same error table. This suits DD1 and DZO, whose bases share
// one table, but not PPP, where each row names its own.
template <typename Map>
std::vector<std::pair<std::string, const CodeTable*>> bases(const Map& map, const CodeTable& table) {
    std::vector<std::pair<std::string, const CodeTable*>> out;
    for (const auto& row : map) {
        out.emplace_back(row.second, &table);
    }
    return out;
}

// PPP rows carry both a base name and a table pointer, so they are copied pair by pair. DUT and
// DPUC have one base each and no base map, which is why those names are written out here.
std::vector<NameSource> nameSources() {
    std::vector<std::pair<std::string, const CodeTable*>> pppBases;
    for (const auto& row : brelund::struna_ppp::m_error_map) {
        pppBases.emplace_back(row.second.baseName, row.second.errorTable);
    }
    return {
        {"STRUNA_PPP", values(brelund::struna_ppp::m_channel_map), pppBases},
        {"STRUNA_DUT", values(brelund::struna_dut::m_channel_map), {{"DUT", &brelund::struna_dut::m_errors}}},
        {"STRUNA_DPUC",
         values(brelund::struna_dpuc::m_channel_map),
         {{"DPUC", &brelund::struna_dpuc::m_errors}}},
        {"STRUNA_DD1", values(brelund::struna_dd1::m_channel_map),
         bases(brelund::struna_dd1::m_error_base_map, brelund::struna_dd1::m_errors)},
        {"STRUNA_DZO", values(brelund::struna_dzo::m_channel_map),
         bases(brelund::struna_dzo::m_error_base_map, brelund::struna_dzo::m_errors)},
    };
}

}  // namespace

TEST(StrunaTables, EveryMappableNameIsInTheGeneratedTemplate) {
    const std::map<std::string, json>& channels = templateChannels();
    // A set, because several classes or io types can lead to the same channel. DD1 alone gives 9
    // values and 9 * 6 error names, 63 per channel number, while the level channel shared by DUT
    // and DPUC is counted once.
    std::set<std::string> all;
    for (const NameSource& source : nameSources()) {
        for (int m = 1; m <= 64; ++m) {
            const std::string prefix = sd::channelPrefix(m);
            std::vector<std::string> names;
            for (const std::string& suffix : source.suffixes) {
                names.push_back(prefix + " " + suffix);
            }
            for (const auto& [base, table] : source.errorBases) {
                for (const auto& row : *table) {
                    names.push_back(prefix + " " + base + " " + row.first);
                }
            }
            for (const std::string& name : names) {
                EXPECT_EQ(channels.count(name), 1u) << source.key << ": \"" << name << "\"";
                all.insert(name);
            }
        }
    }
    // 176 distinct names per channel number.
    EXPECT_EQ(all.size(), 64u * 176u);
}

// ---------------------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------------------

namespace {

// The slave id and channel number are written out and not taken from the address, so that a row
// such as "005_07" checks the parsing against 5 and 7. For error ios the map holds the code of
// each channel.
struct ObjectCase {
    const char* key;
    const char* address;
    const char* ioType;
    int port;
    int slaveId;
    int channelNumber;
    std::map<std::string, int> channels;  // code 0: a value channel
};

// GoogleTest finds this function through the argument's namespace and uses it to show a failing
// row as readable text instead of raw bytes.
void PrintTo(const ObjectCase& c, std::ostream* os) {
    *os << c.key << " " << c.address << " " << c.ioType << " " << c.port;
}

// Turns short texts into full channel names: base "CH03 DUT" and text "Not Ready" give "CH03 DUT
// Error Not Ready", with the code unchanged.
std::map<std::string, int> errors(const std::string& base, std::map<std::string, int> codes) {
    std::map<std::string, int> out;
    for (const auto& [text, code] : codes) {
        out.emplace(base + " Error " + text, code);
    }
    return out;
}

// Must stay above kPressure and kGas. Variables in a file are initialised from top to bottom, and
// basicAnd reads this map while those two are being built.
const std::map<std::string, int> kBasic{{"Not Ready", 1}, {"Disabled", 2}, {"No Connection", 3}};

// Works on its own copy of the argument. insert does not overwrite, so on an equal text the more
// specific entry would win over the basic one.
std::map<std::string, int> basicAnd(std::map<std::string, int> more) {
    more.insert(kBasic.begin(), kBasic.end());
    return more;
}

const std::map<std::string, int> kPressure =
    basicAnd({{"Secondary Not Ready", 5}, {"No Calibration", 6}, {"Sensor Break", 7}});
const std::map<std::string, int> kGas = basicAnd({{"Ki Not Ready", 13}, {"Mip Not Ready", 14}});

// Port numbers are counted separately for each io type: on PPP, port 4 is "Hv" for meter_value but
// "Tsr" for meter_state_array, where "Hv" is port 5. On DZO, meter_gas_ch and meter_gas_cn with
// the same port lead to the same channel.
const std::vector<ObjectCase>& objectCases() {
    static const std::vector<ObjectCase> cases{
        {"STRUNA_PPP", "7_3", "meter_value", 4, 7, 3, {{"CH03 Hv", 0}}},
        {"STRUNA_PPP", "7_3", "meter_value", 0, 7, 3, {{"CH03 H", 0}}},
        {"STRUNA_PPP", "7_3", "meter_value", 8, 7, 3, {{"CH03 Vmax", 0}}},
        {"STRUNA_PPP", "7_3", "meter_temperature", 0, 7, 3, {{"CH03 Tsr", 0}}},
        {"STRUNA_PPP", "7_3", "meter_temperature", 2, 7, 3, {{"CH03 Tpf", 0}}},
        {"STRUNA_PPP", "7_3", "meter_state_array", 5, 7, 3,
         errors("CH03 Hv", basicAnd({{"Out Of Range", 4}}))},
        {"STRUNA_PPP", "7_3", "meter_state_array", 4, 7, 3, errors("CH03 Tsr", kBasic)},
        {"STRUNA_PPP", "005_07", "meter_state_array", 11, 5, 7, errors("CH07 Vmax", kBasic)},
        {"STRUNA_PPP", "247-64", "meter_state_array", 10, 247, 64, errors("CH64 Dpf", kPressure)},
        {"STRUNA_DUT", "7_3", "meter_value", 0, 7, 3, {{"CH03 DUT or DPUC Level", 0}}},
        {"STRUNA_DUT", "7_3", "meter_temperature", 0, 7, 3, {{"CH03 DUT Temperature", 0}}},
        {"STRUNA_DUT", "7_3", "meter_state_array", 0, 7, 3, errors("CH03 DUT", basicAnd({{"No Float", 8}}))},
        {"STRUNA_DPUC", "7_3", "meter_value", 0, 7, 3, {{"CH03 DUT or DPUC Level", 0}}},
        {"STRUNA_DPUC", "7_3", "meter_value", 1, 7, 3, {{"CH03 DPUC DU Count Code", 0}}},
        {"STRUNA_DPUC", "7_3", "meter_value", 2, 7, 3, {{"CH03 DPUC Threshold Code", 0}}},
        {"STRUNA_DPUC", "7_3", "meter_state_array", 0, 7, 3,
         errors("CH03 DPUC", basicAnd({{"Fault", 9}, {"Calc", 10}}))},
        {"STRUNA_DD1", "7_3", "meter_value", 0, 7, 3, {{"CH03 DD01", 0}}},
        {"STRUNA_DD1", "7_3", "meter_value", 8, 7, 3, {{"CH03 DD09", 0}}},
        {"STRUNA_DD1", "7_3", "meter_state_array", 8, 7, 3, errors("CH03 DD09", kPressure)},
        {"STRUNA_DD1", "7_3", "meter_state_array", 0, 7, 3, errors("CH03 DD01", kPressure)},
        {"STRUNA_DZO", "7_3", "meter_gas_ch", 3, 7, 3, {{"CH03 DZO03", 0}}},
        {"STRUNA_DZO", "7_3", "meter_gas_cn", 3, 7, 3, {{"CH03 DZO03", 0}}},
        {"STRUNA_DZO", "7_3", "meter_gas_ch", 0, 7, 3, {{"CH03 DZO Fraction", 0}}},
        {"STRUNA_DZO", "7_3", "meter_value", 0, 7, 3, {{"CH03 DZO Status Range Code", 0}}},
        {"STRUNA_DZO", "7_3", "meter_value", 6, 7, 3, {{"CH03 DZO Status Purpose Code", 0}}},
        {"STRUNA_DZO", "7_3", "meter_value", 11, 7, 3, {{"CH03 DZO05 Status Purpose Code", 0}}},
        {"STRUNA_DZO", "7_3", "meter_state_array", 0, 7, 3, errors("CH03 DZO", kGas)},
        {"STRUNA_DZO", "7_3", "meter_state_array", 5, 7, 3, errors("CH03 DZO05", kGas)},
    };
    return cases;
}

class StrunaObjectTest : public ::testing::TestWithParam<ObjectCase> {};

}  // namespace

TEST_P(StrunaObjectTest, ChannelsNamesTemplateAndCodes) {
    const ObjectCase& c = GetParam();
    const std::unique_ptr<IoInfo> object = build(device(c.key, c.address), io(c.ioType, c.port));
    const KeyClass& cls = keyClasses().at(c.key);
    // typeid applied to a reference to a polymorphic object gives the class actually created, not
    // IoInfo.
    const IoInfo& ref = *object;
    EXPECT_EQ(typeid(ref), cls.type);
    EXPECT_EQ(cls.channelNumber(*object), c.channelNumber);

    // Every channel, reading or error, is mapped to the cell "value"; the error codes do not
    // appear here and are checked through the frames at the end.
    brelund::ChannelMap expectedCells;
    for (const auto& entry : c.channels) {
        expectedCells.emplace(entry.first, "value");
    }
    EXPECT_EQ(object->getCells(), expectedCells);
    // An error io has several channels, so the test only asks that the ping channel is one of
    // them; a ping channel outside the cells would never be switched on in the inline template.
    EXPECT_EQ(expectedCells.count(object->pingChannel), 1u) << object->pingChannel;

    // Name, mqtt device and ping topic all derive from the slave id. The device id "tank" and the
    // channel number take no part.
    const std::string name = "struna_plus_inline_" + std::to_string(c.slaveId);
    EXPECT_EQ(object->name, name);
    EXPECT_EQ(object->mqttDevice, name);
    EXPECT_EQ(object->address, std::to_string(c.slaveId));
    EXPECT_EQ(object->getPingTopic(),
              "/devices/" + name + "/controls/" + object->pingChannel + "/meta/error");
    EXPECT_EQ(object->deviceType, "STRUNA+");
    EXPECT_EQ(object->sourceKind, 1);
    EXPECT_TRUE(object->hasInlineTemplate);
    EXPECT_TRUE(object->initList.is_null());

    const bool errorIo = std::string(c.ioType) == "meter_state_array";
    // An error io returns the requested size because it can hold any number of codes, while a
    // value io answers 1 for the same requests.
    EXPECT_EQ(object->getTargetSize("value", 6), errorIo ? 6 : 1);
    EXPECT_EQ(object->getTargetSize("other", 11), errorIo ? 11 : 1);

    const auto* serial = as<brelund::Serial>(*object);
    ASSERT_NE(serial, nullptr);
    // An object with an inline template holds its template itself, so asking for the cached one
    // must fail, although getTemplate below succeeds.
    EXPECT_EQ(errorOf([&] { serial->getCachedTemplateRoot(); }), "Serial template cache is not initialized");
    json expectedChannels = json::array();
    for (const auto& entry : c.channels) {  // std::map: in byte order of the names
        // Starts from the complete entry of the generated template, so a field lost or altered on
        // the way into the object shows up as a difference; only "enabled" is expected to change.
        json channel = templateChannels().at(entry.first);
        channel["enabled"] = true;
        expectedChannels.push_back(channel);
    }
    const json expectedTemplate = {{"device_type", "struna_plus"},
                                   {"device",
                                    {{"id", name},
                                     {"name", "STRUNA+"},
                                     {"max_read_registers", 42},
                                     {"response_timeout_ms", 500},
                                     {"channels", expectedChannels}}}};
    EXPECT_EQ(serial->getTemplate(), expectedTemplate);

    // Every channel active at once, fed in name order: the codes in that order; a value io keeps readings.
    json frame;
    std::vector<int> codes;
    for (const auto& [channel, code] : c.channels) {
        // The three numbers are average, maximum and minimum. Only the maximum is non-zero, which
        // is enough to make an error channel count as active.
        object->processValue(frame, channel, 0, 1, 0);
        codes.push_back(code);
    }
    if (errorIo) {
        // The same list is expected under all three keys, since an error code has no separate
        // average, maximum or minimum.
        const json expected = codes;
        EXPECT_EQ(frame, json({{"value", {{"max", expected}, {"avg", expected}, {"min", expected}}}}));
    } else {
        // Compared as text so that readings must be stored as floating-point numbers: 0.0 and 0
        // would be equal as json values.
        EXPECT_EQ(frame.dump(), R"({"value":{"avg":[0.0],"max":[1.0],"min":[0.0]}})");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StrunaObjectTest, ::testing::ValuesIn(objectCases()));

TEST(StrunaObject, ConstructionErrors) {
    // Devices whose addresses are rejected get names, because the expected message has to contain
    // a dump of the very same json.
    const json dev = device("STRUNA_DD1", "5_123");
    const json numeric = device("STRUNA_DZO", 5);
    // An io without "type" is reported as 'unknown' and not as a json access error.
    const json noType = {{"id", "io1"}, {"port", 0}};
    // Many of the ports lie just outside the accepted range: PPP takes meter_value ports up to 8,
    // so 9 is refused, and -1 covers the lower end for error ios. The last two rows show that
    // address errors reach the caller through construction with their full text.
    const struct {
        json device;
        json io;
        std::string message;
    } cases[] = {
        {device("STRUNA_PPP", "7_3"), io("meter_temperature", 3),
         "STRUNA_PPP: unsupported type='meter_temperature', port=3"},
        {device("STRUNA_PPP", "7_3"), io("meter_value", 9),
         "STRUNA_PPP: unsupported type='meter_value', port=9"},
        {device("STRUNA_PPP", "7_3"), io("meter_state_array", 12),
         "STRUNA_PPP: unsupported type='meter_state_array', port=12"},
        {device("STRUNA_PPP", "7_3"), io("meter_state_array", -1),
         "STRUNA_PPP: unsupported type='meter_state_array', port=-1"},
        {device("STRUNA_PPP", "7_3"), noType, "STRUNA_PPP: unsupported type='unknown', port=0"},
        {device("STRUNA_DUT", "7_3"), io("meter_state_array", 1),
         "STRUNA_DUT: unsupported type='meter_state_array', port=1"},
        {device("STRUNA_DUT", "7_3"), io("meter_value", 1),
         "STRUNA_DUT: unsupported type='meter_value', port=1"},
        {device("STRUNA_DPUC", "7_3"), io("meter_state_array", 1),
         "STRUNA_DPUC: unsupported type='meter_state_array', port=1"},
        {device("STRUNA_DPUC", "7_3"), io("meter_temperature", 0),
         "STRUNA_DPUC: unsupported type='meter_temperature', port=0"},
        {device("STRUNA_DD1", "7_3"), io("meter_value", 9),
         "STRUNA_DD1: unsupported type='meter_value', port=9"},
        {device("STRUNA_DD1", "7_3"), io("meter_state_array", 9),
         "STRUNA_DD1: unsupported type='meter_state_array', port=9"},
        {device("STRUNA_DZO", "7_3"), io("meter_gas_ch", 6),
         "STRUNA_DZO: unsupported type='meter_gas_ch', port=6"},
        {device("STRUNA_DZO", "7_3"), io("meter_value", 12),
         "STRUNA_DZO: unsupported type='meter_value', port=12"},
        {device("STRUNA_DZO", "7_3"), io("meter_state_array", 6),
         "STRUNA_DZO: unsupported type='meter_state_array', port=6"},
        {dev, io("meter_value", 0), wrapped("STRUNA_DD1", dev, "address='5_123' does not match N_M")},
        {numeric, io("meter_gas_ch", 0),
         wrapped("STRUNA_DZO", numeric, "address must be a string in format N_M")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { build(c.device, c.io); }), c.message)
            << c.device.dump() << " " << c.io.dump();
    }
}

TEST(StrunaObject, NamesFollowTheSlaveIdAlone) {
    const auto first = build(device("STRUNA_PPP", "7_3"), io("meter_value", 0, "a"));
    const auto second = build(device("STRUNA_PPP", "7_3"), io("meter_temperature", 1, "b"));
    // Another class and another channel, but the same slave id 7, so the name must match the first
    // two objects.
    const auto other = build(device("STRUNA_DUT", "7_4"), io("meter_value", 0, "c"));
    // Asking for virtual data must not change the name or the template either.
    json virtualDevice = device("STRUNA_PPP", "7_3");
    virtualDevice["parameters"] = {{"has_virtual_data", true}};
    const auto virtualData = build(virtualDevice, io("meter_value", 0, "d"));
    for (const IoInfo* o : {first.get(), second.get(), other.get(), virtualData.get()}) {
        EXPECT_EQ(o->name, "struna_plus_inline_7");
        EXPECT_EQ(o->mqttDevice, "struna_plus_inline_7");
        const json tpl = as<brelund::Serial>(*o)->getTemplate();
        EXPECT_EQ(tpl.at("device").at("id"), "struna_plus_inline_7");
        // An assertion that stops the test, because the next line reads element 0.
        ASSERT_EQ(tpl.at("device").at("channels").size(), 1u);
        EXPECT_EQ(tpl.at("device").at("channels").at(0).at("name"), o->pingChannel);
    }
    EXPECT_EQ(first->pingChannel, "CH03 H");
    EXPECT_EQ(second->pingChannel, "CH03 Tar");
    EXPECT_EQ(other->pingChannel, "CH04 DUT or DPUC Level");

    // "parameters" still go through the serial base, which checks their shape.
    json badParameters = device("STRUNA_PPP", "7_3");
    // The number 1 instead of true: the json library does not convert numbers to bool, so reading
    // the flag throws a type error.
    badParameters["parameters"] = {{"has_virtual_data", 1}};
    EXPECT_THROW(build(badParameters, io("meter_value", 0)), json::type_error);
}

TEST(StrunaObject, ErrorFrames) {
    const auto object = build(device("STRUNA_PPP", "7_3"), io("meter_state_array", 5));
    json frame;
    // All three numbers are zero, so the error is inactive. The call still creates the three
    // lists, and the frame shows "no errors" instead of lacking the key.
    object->processValue(frame, "CH03 Hv Error Not Ready", 0, 0, 0);
    EXPECT_EQ(frame.dump(), R"({"value":{"avg":[],"max":[],"min":[]}})");
    // The maximum of 1 makes the error active and adds its code 4. The second, identical call must
    // not add it again.
    object->processValue(frame, "CH03 Hv Error Out Of Range", 0, 1, 0);
    object->processValue(frame, "CH03 Hv Error Out Of Range", 0, 1, 0);
    EXPECT_EQ(frame.dump(), R"({"value":{"avg":[4],"max":[4],"min":[4]}})");
    // NaN is not equal to zero and counts as active, and so does a negative minimum alone. The
    // codes 1 and 2 are appended after 4, so the list keeps the order of arrival and is not
    // sorted.
    object->processValue(frame, "CH03 Hv Error Not Ready", std::numeric_limits<double>::quiet_NaN(), 0, 0);
    object->processValue(frame, "CH03 Hv Error Disabled", 0, 0, -2);
    EXPECT_EQ(frame.dump(), R"({"value":{"avg":[4,1,2],"max":[4,1,2],"min":[4,1,2]}})");

    // The channel asked for next belongs to "H", while this object serves only "Hv". The call must
    // throw before it touches the frame, even though the values passed are active.
    const json before = frame;
    EXPECT_EQ(errorOf([&] { object->processValue(frame, "CH03 H Error Not Ready", 1, 1, 1); }),
              "Key by topic \"CH03 H Error Not Ready\" not found!");
    EXPECT_EQ(frame, before);
}

TEST(StrunaObject, ValueFrames) {
    const auto object = build(device("STRUNA_DZO", "7_3"), io("meter_gas_cn", 0));
    json frame;
    // Each call appends one element to every list, in the argument order average, maximum,
    // minimum. The second call shows that zero is an ordinary reading here and is kept, unlike in
    // an error frame.
    object->processValue(frame, "CH03 DZO Fraction", 2.5, 3.0, 2.0);
    object->processValue(frame, "CH03 DZO Fraction", 0, 0, 0);
    EXPECT_EQ(frame.dump(), R"({"value":{"avg":[2.5,0.0],"max":[3.0,0.0],"min":[2.0,0.0]}})");
}

// ---------------------------------------------------------------------------------------------------------
// Registry and loader
// ---------------------------------------------------------------------------------------------------------

TEST(StrunaRegistry, KeysInTheSerialTables) {
    const auto ioInfo = GetFactoryMap<IoInfo>();
    const auto serial = GetFactoryMap<brelund::Serial>();
    const auto modbus = GetFactoryMap<brelund::Modbus>();
    const auto mercury = GetFactoryMap<brelund::Mercury>();
    for (const auto& [key, cls] : keyClasses()) {
        EXPECT_EQ(ioInfo.count(key), 1u) << key;
        EXPECT_EQ(serial.count(key), 1u) << key;
        EXPECT_EQ(mercury.count(key), 0u) << key;
        // Stops the test when the key is absent, since modbus.at(key) below would throw.
        ASSERT_EQ(modbus.count(key), 1u) << key;
        // One device and io fit all the keys, because each of these classes supports meter_value
        // on port 0. The object comes from the Modbus table this time, and the type check shows
        // that it leads to the same class as the IoInfo table.
        const std::unique_ptr<brelund::Modbus> object =
            modbus.at(key)(device(key, "3_1"), io("meter_value", 0));
        const brelund::Modbus& ref = *object;
        EXPECT_EQ(typeid(ref), cls.type) << key;
        EXPECT_EQ(object->name, "struna_plus_inline_3");
    }
}

TEST(StrunaLoader, BadIosAreTracedAndSkipped) {
    TraceCapture capture;
    // The number of lines is checked exactly below, so the capture has to start empty.
    capture.clear();
    // Two faults at different levels: "bad_port" is a single unsupported io beside two good ones,
    // which must still load, and "tank2" has an address without a channel part, so its only io
    // cannot be built.
    const json cfg = {
        {"ports",
         json::array({{{"path", "/dev/ttyRS485-8"},
                       {"devices", json::array({
                                       {{"type", "STRUNA_PPP"},
                                        {"id", "tank1"},
                                        {"address", "12_1"},
                                        {"ios", json::array({io("meter_value", 0, "level"),
                                                             io("meter_state_array", 0, "alarms"),
                                                             io("meter_temperature", 3, "bad_port")})}},
                                       {{"type", "STRUNA_DZO"},
                                        {"id", "tank2"},
                                        {"address", "12"},
                                        {"ios", json::array({io("meter_gas_ch", 1, "gas")})}},
                                   })}}})}};
    brelund::TemplateCacheCleanupGuard guard;
    const auto result = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    std::set<std::string> ids;
    for (const auto& entry : result) {
        ids.insert(entry.first);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"alarms", "level"}));

    const std::vector<TraceLine> lines = capture.lines();
    // One line for each io that failed, in the order of the configuration. The test stops on any
    // other number, because lines[0] and lines[1] are read below.
    ASSERT_EQ(lines.size(), 2u);
    for (const TraceLine& line : lines) {
        EXPECT_EQ(line.level, 4);
        EXPECT_EQ(line.function, "parseIoStructure");
    }
    // Searches for the text instead of comparing the whole line, so the loader may put its own
    // words around the error of the device class.
    EXPECT_NE(lines[0].message.find("STRUNA_PPP: unsupported type='meter_temperature', port=3"),
              std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[1].message.find("STRUNA_DZO: failed to parse device.address as 'N_M'. "
                                    "err='address='12' does not match N_M'"),
              std::string::npos)
        << lines[1].message;
}

TEST(StrunaObject, ConcurrentBuildsAgree) {
    const json dev = device("STRUNA_PPP", "9_12");
    // The object is destroyed at the end of this statement, so the template is stored as a json
    // value of its own. This first call also fills the static factory table in build before any
    // thread uses it.
    const json reference = as<brelund::Serial>(*build(dev, io("meter_state_array", 10)))->getTemplate();
    // Has its full size before the first thread starts and is never resized, so each thread can
    // write its own element without a lock.
    std::vector<json> templates(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < templates.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run; dev is shared but only read.
        threads.emplace_back([&templates, &dev, i] {
            templates[i] = as<brelund::Serial>(*build(dev, io("meter_state_array", 10)))->getTemplate();
        });
    }
    // All threads must be joined before the results are read, and before the vectors they refer to
    // go out of scope.
    for (std::thread& t : threads) {
        t.join();
    }
    for (const json& t : templates) {
        EXPECT_EQ(t, reference);
    }
}
