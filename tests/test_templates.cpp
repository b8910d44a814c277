// Data checks over every embedded device template: the texts the library carries must parse with the strict
// parser, carry their model's identity and shape, and be exactly as long as their length symbols say.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "talvexor/templates/embedded_templates.h"

namespace {

using nlohmann::json;

// Both members point at the embedded symbols themselves. Keeping the address of the length symbol,
// and not just its value, lets the table test look that symbol up in the library as well.
struct EmbeddedTemplate {
    const char* name;
    const unsigned char* data;
    const uint32_t* len;
};

// The templates this build embeds, as the build lists them.
const std::vector<EmbeddedTemplate>& embeddedTemplates() {
    // The list is built on the first call and never changes afterwards, so pointers to its
    // elements, such as those findEmbedded returns, stay valid until the program ends.
    static const std::vector<EmbeddedTemplate> list{
#include "talvexor/templates/embedded_template_list.inc"
    };
    return list;
}

// Compares by content and returns null when the build does not embed the template. The two
// table-driven tests turn null into a skip, while the tests that name fixed templates assert on
// it.
const EmbeddedTemplate* findEmbedded(const std::string& name) {
    for (const EmbeddedTemplate& t : embeddedTemplates()) {
        if (name == t.name) {
            return &t;
        }
    }
    return nullptr;
}

std::string text(const EmbeddedTemplate& t) {
    // The length comes from the length symbol and not from a search for a terminator, so a NUL
    // inside or at the end of the data would stay in the string and reach the checks.
    return std::string(reinterpret_cast<const char*>(t.data), *t.len);
}

// Parsed once per test program: the STRUNA+ text alone is 7.75 MB.
const json& parsed(const EmbeddedTemplate& t) {
    // Nodes of a std::map do not move when others are added, so a reference returned for one
    // template remains valid while more are parsed.
    static std::map<std::string, json> cache;
    auto it = cache.find(t.name);
    if (it == cache.end()) {
        // The last two arguments make a syntax error throw and make comments in the text count as
        // errors. When parsing throws, nothing has been stored, and the next call for that name
        // parses again.
        it = cache.emplace(t.name, json::parse(text(t), nullptr, true, false)).first;
    }
    return it->second;
}

// The name is the stem of the symbol pair: "map3h" stands for config_map3h_json and
// config_map3h_json_len. It is the only unique field, because "map3h" and "map3h_fw2" share the id
// "wb-map3h".
struct Identity {
    const char* name;
    const char* deviceType;
    const char* id;
    const char* deviceName;
    // Top-level members expected besides "device_type" and "device". The comparison is exact, so
    // an extra member in the template fails just as a missing one does.
    std::vector<const char*> otherMembers;
};

// One row per template the library can carry.
const std::vector<Identity>& identities() {
    // The device type and the device name are separate columns because they can differ: "wb_mao4"
    // has the type "tpl1_wb_mao4" and the name "WB-MAO4". A row added or removed here also changes
    // the count expected in EveryEmbeddedTemplateHasATableRow.
    static const std::vector<Identity> rows{
        {"carel_mpxpro", "CAREL MPXPRO", "carel-mpxpro", "CAREL MPXPRO", {}},
        {"sdm630mct", "SDM630MCT", "sdm630mct", "SDM630MCT", {}},
        {"electrotest", "ELECTROTEST", "electrotest", "ELECTROTEST", {}},
        {"eliwell_id_plus_974", "ELIWELL ID Plus 974", "eliwell-idplus974", "ELIWELL ID Plus 974", {}},
        {"map12h", "WB-MAP12H", "wb-map12h", "WB-MAP12H", {"group", "hw"}},
        {"map12h_fw2", "WB-MAP12H fw2", "wb-map12h", "WB-MAP12H fw2", {"group", "hw"}},
        {"map12e_fw2", "WB-MAP12E fw2", "wb-map12e", "WB-MAP12E fw2", {"group", "hw"}},
        {"map3h", "WB-MAP3H", "wb-map3h", "WB-MAP3H", {"group", "hw"}},
        {"map3h_fw2", "WB-MAP3H fw2", "wb-map3h", "WB-MAP3H fw2", {"group", "hw"}},
        {"map3e_fw2", "WB-MAP3E fw2", "wb-map3e", "WB-MAP3E fw2", {"group", "hw"}},
        {"map6s", "WB-MAP6S", "wb-map6s", "WB-MAP6S", {"group", "hw"}},
        {"wb_mir", "WB-MIR", "wb-mir", "WB-MIR", {"group", "hw"}},
        {"wb_mir_v2", "WB-MIR v2", "wb-mir_v2", "WB-MIR v2", {"hw", "deprecated", "group"}},
        {"wb_mao4", "tpl1_wb_mao4", "wb-mao4", "WB-MAO4", {"group", "hw"}},
        {"wb_mrm2_mini", "WB-MRM2-mini-NO-inputs", "wb-mrm2-mini", "WB-MRM2-mini/NO", {"group", "hw"}},
        {"wb_mr3", "WB-MR3", "wb-mr3", "WB-MR3", {"group", "hw"}},
        {"wb_mr6c", "WB-MR6C", "wb-mr6c", "WB-MR6C", {"group", "hw"}},
        {"wb_mr6c_nc", "WB-MR6C-NC", "wb-mr6c-nc", "WB-MR6C/NC", {"group"}},
        {"wb_msw2", "WB-MSW2", "wb-msw2", "WB-MSW2", {"group", "hw"}},
        {"wb_msw_v3", "WB-MSW v.3", "wb-msw-v3", "WB-MSW v.3", {"group", "hw"}},
        {"wb_mcm16", "WB-MCM16", "wb-mcm16", "WB-MCM16", {"group"}},
        {"wb_mcm8", "WB-MCM8", "wb-mcm8", "WB-MCM8", {"group", "hw"}},
        {"wb_m1w2", "WB-M1W2", "wb-m1w2", "WB-M1W2", {"group", "deprecated"}},
        {"shuft", "Shuft", "shuft", "Shuft", {}},
        {"carel_micro_aria", "CAREL micro ARIA", "carel_micro_aria", "CAREL micro ARIA", {}},
        {"carel_c_pco_mini_din", "CAREL c.pCO mini DIN", "carel_c_pco_mini_din", "CAREL c.pCO mini DIN", {}},
        {"vertro", "Vertro", "vertro", "Vertro", {}},
        {"wb_mai11_simple", "WB-MAI11", "wb-mai11-simple", "WB-MAI11", {}},
        {"pixel_v2", "Pixel v2", "pixel2", "Pixel v2", {}},
        {"syberia5", "Syberia5", "syberia5", "Syberia5", {}},
        {"ph_cl", "PH-CL", "ph-cl", "PH-CL", {}},
        {"lkds_ob", "LkdsOb", "lkds-ob", "LkdsOb", {}},
        {"danfoss_mcx_nevatom", "Danfoss MCX Nevatom", "danfoss_mcx_nevatom", "Danfoss MCX Nevatom", {}},
        {"sch_m168_rio", "SCH_M168_RIO", "sch_m168_rio", "SCH_M168_RIO", {}},
        {"sch_m172", "smarthvac-m172", "smarthvac_m172", "SmartHVAC M172 Performance", {}},
        {"system_air", "SystemAir", "system_air", "SystemAir", {}},
        {"zentek", "Zentek", "zentek", "Zentek", {}},
        {"atlas", "Atlas", "atlas", "Atlas", {}},
        {"sens_ga", "SENS-GA", "sens-ga", "SENS-GA", {}},
        {"sens_lin", "SENS-LIN", "sens-lin", "SENS LIN", {}},
        {"struna_plus", "struna_plus", "struna_plus", "STRUNA+", {}},
        {"wheil_orion_ht", "Wheil_Orion_HT", "wheil_orion_ht", "Wheil_Orion_HT", {}},
        {"mio", "mio", "mio", "WB-MIO", {"group", "translations"}},
        {"mercury230", "mercury230", "mercury230ar02", "Mercury 230AR-02", {"group"}},
        {"map6s_fw2", "WB-MAP6S fw2", "wb-map6s", "WB-MAP6S fw2", {"group", "hw"}},
    };
    return rows;
}

// Both ends are included, so numbered("K", 1, 2) gives "K1" and "K2". A separating blank has to be
// part of the prefix, as in "Input ", and a first number above the last gives an empty list.
std::vector<std::string> numbered(const std::string& prefix, int first, int last) {
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i) {
        names.push_back(prefix + std::to_string(i));
    }
    return names;
}

// Lets a row mix number ranges with literal names. The parts are joined in the order given and
// duplicates are kept.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Channel names a template must hold, must lack, and name beginnings none of its channels may have.
struct ChannelNames {
    // Has to be a name from identities(); otherwise the parameterised test would merely skip the
    // row. The last loop of EveryEmbeddedTemplateHasATableRow checks this.
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Serves where a whole family of names is ruled out: "Raw" forbids a channel called "Raw" and
    // each longer name that begins with it.
    std::vector<std::string> absentPrefixes;
};

const std::vector<ChannelNames>& channelNameRows() {
    // Names are compared with their case, so "Supply Voltage" and "Supply voltage" are different
    // channels. Numbered families often list the neighbour of the range as absent: "wb_mr3" must
    // hold "K1" to "K3" and must not hold "K4".
    static const std::vector<ChannelNames> rows{
        {"wb_mir",
         numbered("Play from ROM", 1, 7),
         concat({{"FW Version", "MCU Temperature", "MCU Voltage"}, numbered("Play from ROM", 8, 32)}),
         {}},
        {"wb_mir_v2", {}, {"Internal Temperature Sensor"}, {}},
        {"wb_m1w2", {}, {"Internal Temperature"}, {}},
        {"wb_mcm16", {"Serial NO"}, {"Serial"}, {}},
        {"map3h", {"Supply Voltage"}, {"Supply voltage"}, {}},
        {"map3h_fw2", {"Supply Voltage"}, {"Supply voltage"}, {}},
        {"map3e_fw2", {"Supply Voltage"}, {"Supply voltage"}, {}},
        {"map12h", {"Supply voltage"}, {}, {}},
        {"map12h_fw2", {"Supply voltage"}, {}, {}},
        {"map12e_fw2", {"Supply voltage"}, {}, {}},
        {"wb_mrm2_mini",
         concat({numbered("K", 1, 2), numbered("Input ", 1, 2)}),
         {"K3", "Input 0", "Input 3"},
         {}},
        {"wb_mr3", concat({numbered("K", 1, 3), numbered("Input ", 0, 3)}), {"K4", "Input 4"}, {}},
        {"wb_mr6c", concat({numbered("K", 1, 6), numbered("Input ", 0, 6)}), {"K7", "Input 7"}, {}},
        {"wb_mr6c_nc", concat({numbered("K", 1, 6), numbered("Input ", 0, 6)}), {"K7", "Input 7"}, {}},
        {"carel_mpxpro", numbered("Input ", 1, 10), {"Input 0", "Input 11"}, {}},
        {"lkds_ob", {}, {"LB Execution Type"}, {}},
        {"map6s", {}, {}, {"Calculated", "Raw", "Phase coefficient"}},
        {"map6s_fw2", {}, {}, {"Calculated", "Raw", "Phase coefficient"}},
        {"sens_ga",
         concat({numbered("Threshold ", 1, 5),
                 {"Special Mode",  "Overrange",     "Fault",      "Temp 1",     "Temp 2",
                  "CH %vol ×0.01", "Cn %LEL ×0.01", "Valid Data", "nP Mode",    "Hysteresis %LEL",
                  "Thr1 Type",     "Thr1 Value",    "Thr2 Type",  "Thr2 Value", "Thr3 Type",
                  "Thr3 Value",    "Thr4 Type",     "Thr4 Value", "Thr5 Type",  "Thr5 Value"}}),
         {},
         {}},
        // The SENS LIN channels are generated per io; the template holds none of them.
        {"sens_lin", {}, {}, {"addr_"}},
    };
    return rows;
}

// Names that occur twice collapse in the set, so this shows presence but not duplicates. A missing
// member or a name that is not a string throws, which the test framework reports as a failure.
std::set<std::string> channelNames(const json& root) {
    std::set<std::string> names;
    for (const json& channel : root.at("device").at("channels")) {
        names.insert(channel.at("name").get<std::string>());
    }
    return names;
}

// True when every byte outside string literals belongs to a token: the text is on one line, without blanks.
bool isMinified(const std::string& s) {
    // Blanks within string literals are data, so the scan has to know whether it is inside one.
    // The text is not validated here; the strict parser does that separately.
    bool inString = false;
    bool escaped = false;
    for (char c : s) {
        if (inString) {
            // The character after a backslash is passed over whatever it is. In "a\" b" the
            // escaped quote does not end the string, so the blank after it is accepted; in "a\\"
            // the second backslash uses up the escape and the quote closes the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // These four characters are the only whitespace JSON allows between tokens, so a
            // single newline at the end of the text is enough to fail.
            return false;
        } else if (c == '"') {
            inString = true;
        }
    }
    return true;
}

// The array's own size, as the dynamic symbol table of the library records it.
std::size_t symbolSize(const void* address, std::string& symbolName) {
    // dladdr1 finds the symbol that covers an address and, with RTLD_DL_SYMENT, also hands out its
    // symbol table entry, which plain dladdr does not.
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
        // The entry can be null although the call succeeded, when the address lies in a loaded
        // object but no symbol matches. The 0 returned then differs from each size the callers
        // expect, so the lookup failure shows up as a test failure.
        return 0;
    }
    // A std::string must not be assigned from a null pointer, hence the replacement by an empty
    // name.
    symbolName = info.dli_sname != nullptr ? info.dli_sname : "";
    return static_cast<const ElfW(Sym)*>(entry)->st_size;
}

// Compares JSON values and shows them as compact text when they differ.
::testing::AssertionResult isJson(const json& value, const json& expected) {
    // The expected value converts implicitly, so callers can pass a C string, an int or a bool.
    // Types still count: the text "42" is not equal to the number 42.
    if (value == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << value.dump() << " is not " << expected.dump();
}

// Names the cases in the test output.
void PrintTo(const Identity& row, std::ostream* os) {
    *os << row.name;
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the same
// namespace as the row types. Without them a failing case would be shown as raw bytes.
void PrintTo(const ChannelNames& row, std::ostream* os) {
    *os << row.name;
}

class EmbeddedTemplateTest : public ::testing::TestWithParam<Identity> {};

// Goes from the outside inwards: symbols and length first, then the raw text, then the parsed
// document. Assertions guard each step whose failure would make the following ones meaningless,
// and expectations let the rest continue.
TEST_P(EmbeddedTemplateTest, MatchesTheTable) {
    const Identity& row = GetParam();
    const EmbeddedTemplate* t = findEmbedded(row.name);
    if (t == nullptr) {
        GTEST_SKIP() << "config_" << row.name << "_json is not embedded in this build";
    }
    const std::string symbol = std::string("config_") + row.name + "_json";

    // Has to come before the next check: with a length of 0 the unsigned index below would wrap
    // round to 4294967295 and read far outside the array.
    ASSERT_GT(*t->len, 0u);
    EXPECT_NE(t->data[*t->len - 1], 0) << "the text ends with a NUL";
    std::string name;
    // The call fills in the name that the next check compares, so each pair of checks has to stay
    // in this order. Comparing the size recorded by the linker with the length value proves that
    // the two symbols agree.
    EXPECT_EQ(symbolSize(t->data, name), *t->len);
    EXPECT_EQ(name, symbol);
    EXPECT_EQ(symbolSize(t->len, name), sizeof(uint32_t));
    EXPECT_EQ(name, symbol + "_len");
    EXPECT_TRUE(isMinified(text(*t)));

    // The first call parses and caches the document, so the second one costs only a lookup.
    // Stopping here keeps a parse error from surfacing again as an exception from the line below.
    ASSERT_NO_THROW(parsed(*t)) << symbol << " does not parse with the strict parser";
    const json& root = parsed(*t);
    ASSERT_TRUE(root.is_object());

    std::set<std::string> members;
    for (const auto& item : root.items()) {
        members.insert(item.key());
    }
    std::set<std::string> expected(row.otherMembers.begin(), row.otherMembers.end());
    // For "mio" this gives "device", "device_type", "group" and "translations", and the template
    // must have exactly these four members.
    expected.insert({"device_type", "device"});
    EXPECT_EQ(members, expected);

    EXPECT_TRUE(isJson(root.at("device_type"), row.deviceType));
    const json& device = root.at("device");
    ASSERT_TRUE(device.is_object());
    EXPECT_TRUE(isJson(device.at("id"), row.id));
    EXPECT_TRUE(isJson(device.at("name"), row.deviceName));
    EXPECT_FALSE(device.contains("groups"));
    ASSERT_TRUE(device.contains("channels"));
    ASSERT_TRUE(device.at("channels").is_array());
    for (const json& channel : device.at("channels")) {
        ASSERT_TRUE(channel.is_object()) << channel.dump();
        // The name checks elsewhere read each channel name as a string and would throw on a
        // channel without one, so this rule is tested here with the offending channel in the
        // message.
        ASSERT_TRUE(channel.contains("name") && channel.at("name").is_string()) << channel.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EmbeddedTemplateTest, ::testing::ValuesIn(identities()),
                         [](const ::testing::TestParamInfo<Identity>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite. The name column meets both conditions,
                             // while ids such as "wb-mr3" contain hyphens.
                             return std::string(info.param.name);
                         });

class TemplateChannelNamesTest : public ::testing::TestWithParam<ChannelNames> {};

TEST_P(TemplateChannelNamesTest, HoldsAndLacksTheListedNames) {
    const ChannelNames& row = GetParam();
    const EmbeddedTemplate* t = findEmbedded(row.name);
    if (t == nullptr) {
        GTEST_SKIP() << "config_" << row.name << "_json is not embedded in this build";
    }
    const std::set<std::string> names = channelNames(parsed(*t));
    for (const std::string& name : row.present) {
        EXPECT_EQ(names.count(name), 1u) << "missing channel \"" << name << "\"";
    }
    for (const std::string& name : row.absent) {
        EXPECT_EQ(names.count(name), 0u) << "unexpected channel \"" << name << "\"";
    }
    for (const std::string& prefix : row.absentPrefixes) {
        for (const std::string& name : names) {
            // Searching backwards from position 0 can match only at the very start, so the result
            // is 0 exactly when the name begins with the prefix. A prefix found further inside a
            // name is accepted.
            EXPECT_NE(name.rfind(prefix, 0), 0u) << "unexpected channel \"" << name << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TemplateChannelNamesTest, ::testing::ValuesIn(channelNameRows()),
                         [](const ::testing::TestParamInfo<ChannelNames>& info) {
                             return std::string(info.param.name);
                         });

TEST(EmbeddedTemplates, EveryEmbeddedTemplateHasATableRow) {
    std::set<std::string> known;
    for (const Identity& row : identities()) {
        known.insert(row.name);
    }
    // The set drops repeated names, so this fixed count fails for a duplicated row as well as for
    // one that was added or removed.
    EXPECT_EQ(known.size(), 45u);
    for (const EmbeddedTemplate& t : embeddedTemplates()) {
        EXPECT_EQ(known.count(t.name), 1u) << "config_" << t.name << "_json is not a template of the library";
    }
    for (const ChannelNames& row : channelNameRows()) {
        // A mistyped name in channelNameRows() would find no template and turn its case into a
        // skip, so it is caught here.
        EXPECT_EQ(known.count(row.name), 1u) << row.name;
    }
}

// Channels no class maps, and the WB-MAI11 health channels beside its name-only ones: each stands as the
// maker describes it, members in the maker's order, at its place in the maker's channel order.
TEST(EmbeddedTemplates, ChannelsWithTheMakersRegisterFacts) {
    using ordered = nlohmann::ordered_json;
    const char* supply3h =
        R"({"name": "Supply Voltage", "reg_type": "input", "address": 121, "type": "voltage",
        "scale": 0.001, "enabled": false, "group": "hw_info"})";
    // Differs from the text above in its type: "value" with the unit "V" in place of "voltage".
    const char* supply3e = R"({"name": "Supply Voltage", "reg_type": "input", "address": 121, "type": "value",
        "units": "V", "scale": 0.001, "enabled": false, "group": "hw_info"})";
    struct Case {
        const char* name;
        // Counted from 0 in the "channels" array.
        std::size_t position;
        const char* channel;
        const char* next;  // the name of the channel after it
    };
    const Case cases[] = {
        {"map3h", 29, supply3h, "Uptime"},
        {"map3h_fw2", 29, supply3h, "Uptime"},
        {"map3e_fw2", 38, supply3e, "Uptime"},
        {"wb_mcm16", 17,
         R"({"name": "Serial NO", "type": "text", "reg_type": "input", "address": 270, "format": "u32"})",
         "Uptime"},
        {"wb_mai11_simple", 11,
         R"({"name": "Serial", "type": "text", "reg_type": "input", "address": 270, "format": "u32",
             "group": "hw_info"})",
         "FW Version"},
        {"wb_mai11_simple", 12,
         R"({"name": "FW Version", "reg_type": "input", "address": 250, "type": "text", "format": "string",
             "string_data_size": 16, "enabled": false, "group": "hw_info"})",
         "Uptime"},
        {"wb_mai11_simple", 13,
         R"({"name": "Uptime", "reg_type": "input", "address": 104, "format": "u32", "group": "hw_info"})",
         "Input Voltage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.channel);
        const EmbeddedTemplate* t = findEmbedded(c.name);
        ASSERT_NE(t, nullptr);
        // Parsed afresh because the cached documents are plain json, which sorts object members
        // and so loses the order under test. The result is a copy, since a reference into the
        // temporary document would dangle after this statement.
        const ordered channels = ordered::parse(text(*t)).at("device").at("channels");
        // Covers the channel and the one after it, since indexing a constant array past its end is
        // undefined.
        ASSERT_GT(channels.size(), c.position + 1);
        // Comparing dumps makes the order of members count. The expected text is parsed and dumped
        // too, so the line breaks and blanks of the literals above have no effect.
        EXPECT_EQ(channels[c.position].dump(), ordered::parse(c.channel).dump());
        EXPECT_EQ(channels[c.position + 1].at("name"), c.next);
    }
    // The WB-MAI11 channels without a public register description keep their names only.
    const json& mai = parsed(*findEmbedded("wb_mai11_simple")).at("device").at("channels");
    ASSERT_EQ(mai.size(), 15u);
    for (std::size_t i : {0u, 10u, 14u}) {
        // The expected name is taken from the channel itself, so what is tested is the shape: a
        // name, "enabled" set to false and no other member.
        EXPECT_TRUE(isJson(mai[i], {{"name", mai[i].at("name")}, {"enabled", false}}));
    }
}

std::string twoDigits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

TEST(StrunaPlusTemplate, FollowsTheBlockRule) {
    const EmbeddedTemplate* t = findEmbedded("struna_plus");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t->len, 7750519u);

    const json& device = parsed(*t).at("device");
    EXPECT_TRUE(isJson(device.at("max_read_registers"), 42));
    EXPECT_TRUE(isJson(device.at("response_timeout_ms"), 500));
    const json& channels = device.at("channels");
    // This is 64 blocks of 493 channels each, and 493 is also the sum of the group counts below.
    ASSERT_EQ(channels.size(), 31552u);

    static const std::map<std::string, int> kGroupCounts{
        {"info", 2},
        {"masks_ppp", 14},
        {"values_ppp", 15},
        {"status_ppp", 73},
        {"service", 5},
        {"masks_grdd", 9},
        {"values_grdd", 9},
        {"status_grdd", 63},
        {"masks_grdzo", 5},
        {"values_grdzo", 5},
        {"status_grdzo", 40},
        {"sec12_info", 4},
        {"sec12_masks_dt", 21},
        {"sec12_values_dt", 42},
        {"sec12_status_dt", 126},
        {"sec12_masks_dp", 5},
        {"sec12_values_dp", 25},
        {"sec12_status_dp", 30},
    };
    std::map<std::string, int> perPrefix;
    std::map<std::string, int> perGroup;
    std::set<std::string> names;
    std::map<std::string, json> addressOf;
    for (const json& c : channels) {
        const std::string name = c.at("name");
        EXPECT_TRUE(names.insert(name).second) << "duplicate channel \"" << name << "\"";
        // The first five characters include the blank: "CH01 H" is counted under "CH01 ".
        perPrefix[name.substr(0, 5)]++;
        perGroup[c.at("group").get<std::string>()]++;
        // Kept as JSON because an address may be a number, such as 1027, or a text, such as
        // "4116:0:1".
        addressOf[name] = c.at("address");
        EXPECT_TRUE(isJson(c.at("enabled"), false)) << name;
        EXPECT_TRUE(isJson(c.at("readonly"), true)) << name;
        EXPECT_TRUE(isJson(c.at("reg_type"), "input")) << name;
        // The Russian name must begin with the same two-digit number: for "CH07 Hv Error Out Of
        // Range" the expected beginning is "Канал 07 ".
        EXPECT_EQ(c.at("name_ru").get<std::string>().rfind("Канал " + name.substr(2, 2) + " ", 0), 0u)
            << name;
        if (c.value("format", "") == "float") {
            EXPECT_TRUE(isJson(c.at("word_order"), "little_endian")) << name;
            EXPECT_TRUE(isJson(c.at("error_value"), "0xFFFFFFFF")) << name;
        }
    }
    // Has to run before the loop, because looking up a missing prefix there inserts it and would
    // raise the size.
    EXPECT_EQ(perPrefix.size(), 64u);
    for (int nn = 1; nn <= 64; ++nn) {
        const std::string number = twoDigits(nn);
        EXPECT_EQ(perPrefix["CH" + number + " "], 493) << "CH" << number;
        for (const auto& [group, count] : kGroupCounts) {
            EXPECT_EQ(perGroup["ch" + number + "_" + group], count) << "ch" << number << "_" << group;
        }
    }
    // The lookups above have already failed for a group that is missing, so what this adds is that
    // no group exists beyond the 64 times 18 expected, which is 1152.
    EXPECT_EQ(perGroup.size(), 64u * kGroupCounts.size());

    // Blocks lie 512 addresses apart: the address of "H" in block n is 1027 + (n - 1) * 512, which
    // gives 1539 for block 2 and 33283 for block 64. A name that does not exist would yield null
    // and fail the comparison.
    EXPECT_TRUE(isJson(addressOf["CH01 H"], 1027));
    EXPECT_TRUE(isJson(addressOf["CH02 H"], 1539));
    EXPECT_TRUE(isJson(addressOf["CH64 H"], 33283));
    EXPECT_TRUE(isJson(addressOf["CH07 Hv Error Out Of Range"], "4116:0:1"));
    const json& last = channels.back();
    EXPECT_TRUE(isJson(last.at("name"), "CH64 ДП05 Error Out Of Range"));
    EXPECT_TRUE(isJson(last.at("address"), "33553:0:1"));
}

}  // namespace
