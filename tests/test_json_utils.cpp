/*
 * Exercises building a lookup index over a JSON array and sorting such an array by name, mainly
 * with malformed or repeated elements. Index tests point a JsonIndex at an array that stays alive
 * beside it, call build, then find, and compare element addresses. Sort tests change a list in
 * place and check it against literal results or a copy taken beforehand. Error texts are collected
 * through errorOf, and kKeys supplies the key list quoted by duplicate-name messages.
 */
#include <gtest/gtest.h>

#include "talvexor/map.h"

using brelund::json_utils::JsonIndex;
using brelund::json_utils::sortChannelsByName;

namespace {

// Turns an exception derived from std::exception into its text, so a test can compare the whole
// message. A normal return gives an empty text, which then fails the comparison with an expected
// message. The exception type is lost here, so a test that cares about it needs its own
// EXPECT_THROW.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The compared keys exactly as the duplicate-name message prints them: compact JSON, in this
// order. Adding, removing or reordering a compared key changes that message, so this text and the
// count of 26 checked in SignificantViewAndKeys must follow.
const char* kKeys =
    R"(["name","address","reg_type","type","format","word_order","byte_order","scale","offset","round_to",)"
    R"("precision","units","enum","error_value","min","max","string_data_size","write_address","on_value",)"
    R"("off_value","default","unsupported_value","shift","consists_of","response_header","read_rate_limit_ms"])";

}  // namespace

TEST(JsonIndex, BuildAndFind) {
    JsonIndex none;
    EXPECT_EQ(errorOf([&] { none.build(); }), "JsonIndex: array pointer is null");
    const json object = json::object();
    // Making an index over a non-array is accepted; the error is raised when build runs.
    JsonIndex notArray{&object, "name", {}};
    EXPECT_THROW(notArray.build(), std::invalid_argument);
    EXPECT_EQ(errorOf([&] { notArray.build(); }), "JsonIndex: input json must be an array");

    const json empty = json::array();
    JsonIndex e{&empty, "name", {}};
    e.build();
    EXPECT_EQ(e.find("x"), nullptr);

    // Just the last element has a string under "name", so the index ends with one entry. The
    // others are passed over without an error, and the number 4 is not turned into the text "4".
    const json odd = json::parse(R"(["s", 3, {"title": "a"}, {"name": 4}, {"name": "A", "address": 1}])");
    JsonIndex o{&odd, "name", {}};
    o.build();
    EXPECT_EQ(o.index.size(), 1u);
    ASSERT_NE(o.find("A"), nullptr);
    // The result points into the source array instead of at a copy, so it is usable only while
    // that array lives and its elements stay in place.
    EXPECT_EQ(o.find("A"), &odd[4]);
    EXPECT_EQ(o.find("4"), nullptr);
}

TEST(JsonIndex, RepeatsByName) {
    const json channels = json::parse(R"([
        {"name": "Temperature", "address": 1, "group": "a", "enabled": true},
        {"name": "CO2", "address": 8},
        {"name": "Temperature", "address": 1, "group": "b", "enabled": false},
        {"name": "Humidity", "address": 2},
        {"name": "Humidity", "address": 3}
    ])");
    // The two Temperature elements differ in group and enabled, which are not compared keys, so
    // they count as equal and the first one is returned. The Humidity elements differ in address,
    // 2 against 3, which is compared.
    JsonIndex index{&channels, "name", {}};
    // The Humidity conflict does not stop build. It surfaces when that name is looked up, so
    // Temperature stays usable.
    index.build();
    EXPECT_EQ(index.find("Temperature"), &channels[0]);
    const std::string message = errorOf([&] { index.find("Humidity"); });
    EXPECT_EQ(message,
              std::string("Duplicate channel name 'Humidity' with different significant content. "
                          "Compared keys: ") +
                  kKeys +
                  R"(. First significant view: {"address":2,"name":"Humidity"}. Conflicting significant )"
                  R"(view: {"address":3,"name":"Humidity"}. First item: {"address":2,"name":"Humidity"}.)"
                  R"( Conflicting item: {"address":3,"name":"Humidity"})");
}

TEST(JsonIndex, RepeatsByOtherFieldCompareWholeElements) {
    const json items = json::parse(R"([{"id": "a", "x": 1}, {"id": "a", "x": 1}, {"id": "b", "group": 1},
                                       {"id": "b", "group": 2}])");
    // Indexing by a field other than "name" compares whole elements. The two "b" elements differ
    // just in group, which would be ignored between channels, yet here they conflict.
    JsonIndex index{&items, "id", {}};
    index.build();
    EXPECT_EQ(index.find("a"), &items[0]);
    EXPECT_EQ(errorOf([&] { index.find("b"); }),
              R"(JsonIndex: duplicate key 'b' by index field 'id' with different content. First item: )"
              R"({"group":1,"id":"b"}. Conflicting item: {"group":2,"id":"b"})");
}

TEST(JsonUtils, SignificantViewAndKeys) {
    EXPECT_EQ(brelund::json_utils::significantChannelCompareKeys().size(), 26u);
    const json channel = json::parse(
        R"({"name": "K1", "reg_type": "coil", "address": 0, "group": "g", "enabled": true, "readonly": false,
            "condition": "x==1", "scale": 0.1, "read_rate_limit_ms": 50, "comment": "c"})");
    // Keys outside the compared list, such as group and enabled, are dropped, leaving five of the
    // ten. They come out alphabetically because the JSON library keeps object keys sorted by
    // default.
    EXPECT_EQ(brelund::json_utils::significantChannelView(channel).dump(),
              R"({"address":0,"name":"K1","read_rate_limit_ms":50,"reg_type":"coil","scale":0.1})");
    EXPECT_EQ(brelund::json_utils::significantChannelView(json("text")), json::object());
}

TEST(SortChannelsByName, LeavesNonArraysAndSingleItemsAlone) {
    for (json value : {json::object(), json("text"), json(), json::array()}) {
        const json before = value;
        sortChannelsByName(value);
        EXPECT_EQ(value, before);
    }
    json one = json::parse(R"([{"name": "A", "address": 1}])");
    // Equal content would not reveal that the array had been rebuilt, so the element's address is
    // remembered and compared as well.
    const json* element = &one[0];
    sortChannelsByName(one);
    EXPECT_EQ(&one[0], element);  // not rebuilt

    // A single item is still checked for a string name, although there is nothing to sort. The
    // list must come out of the failed call unchanged.
    for (const char* bad : {R"([{"title": "A"}])", R"([{"name": 3}])", R"([5])"}) {
        json list = json::parse(bad);
        const json before = list;
        EXPECT_EQ(errorOf([&] { sortChannelsByName(list); }),
                  "channel item must contain string field 'name'. Item: " + before[0].dump());
        EXPECT_EQ(list, before);
    }
}

TEST(SortChannelsByName, SortsBytewiseAndDropsExactRepeats) {
    json list =
        json::parse(R"([{"name": "Input 10"}, {"name": "Input 2"}, {"name": "Input 1"}, {"name": "CO2"},
                               {"name": "a"}, {"name": "Z"}])");
    sortChannelsByName(list);
    std::vector<std::string> names;
    for (const json& c : list) {
        names.push_back(c["name"]);
    }
    // Digits are compared as characters, not numbers: "Input 10" comes before "Input 2" because
    // '1' is less than '2'. Upper case sorts before lower case, so "Z" precedes "a".
    EXPECT_EQ(names, (std::vector<std::string>{"CO2", "Input 1", "Input 10", "Input 2", "Z", "a"}));

    json repeats = json::parse(R"([{"name": "b", "address": 1, "group": "x"}, {"name": "a"},
                                   {"name": "b", "address": 1, "group": "y"}])");
    sortChannelsByName(repeats);
    // The "b" elements differ just in group, so one is dropped. The survivor is the one that came
    // first in the input, with group "x".
    EXPECT_EQ(repeats.dump(), R"([{"name":"a"},{"address":1,"group":"x","name":"b"}])");

    json single = json::parse(R"([{"name": "b", "enabled": true}, {"name": "b", "enabled": false}])");
    sortChannelsByName(single);
    EXPECT_EQ(single.dump(), R"([{"enabled":true,"name":"b"}])");
}

TEST(SortChannelsByName, ConflictingRepeatsThrowAndLeaveInput) {
    // The conflicting "T" items are separated by "A" and the input is not in sorted order, so a
    // sort applied before the throw would show up in the final comparison with the copy.
    json list = json::parse(R"([{"name": "T", "address": 1}, {"name": "A"}, {"name": "T", "address": 2}])");
    const json before = list;
    const std::string message = errorOf([&] { sortChannelsByName(list); });
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(
        message.rfind("Duplicate channel name 'T' with different significant content. Compared keys: ", 0),
        0u);
    EXPECT_NE(
        message.find(R"(First item: {"address":1,"name":"T"}. Conflicting item: {"address":2,"name":"T"})"),
        std::string::npos);
    EXPECT_EQ(list, before);
}

TEST(JsonUtils, ErrorTextsReplaceInvalidUtf8) {
    // The byte 0xFF cannot occur in valid UTF-8, and the JSON library's default dump throws on it.
    // Messages must show the replacement character U+FFFD instead, whose three UTF-8 bytes are
    // spelled out in the next string.
    const std::string bad = "\xff";
    const std::string shown = "\xEF\xBF\xBD";
    const json repeated =
        json::array({{{"name", "T"}, {"address", 1}, {"units", bad}}, {{"name", "T"}, {"address", 2}}});
    const json byId = json::array({{{"id", "a"}, {"x", bad}}, {{"id", "a"}}});
    const std::string duplicate =
        std::string("Duplicate channel name 'T' with different significant content. Compared keys: ") +
        kKeys + R"(. First significant view: {"address":1,"name":"T","units":")" + shown +
        R"("}. Conflicting significant view: {"address":2,"name":"T"}. First item: {"address":1,"name":"T",)"
        R"("units":")" +
        shown + R"("}. Conflicting item: {"address":2,"name":"T"})";
    struct Case {
        const char* label;
        std::function<void()> run;
        std::string expected;
    };
    const Case cases[] = {
        {"index by name",
         [&] {
             JsonIndex index{&repeated, "name", {}};
             index.build();
             index.find("T");
         },
         duplicate},
        {"sort by name",
         [&] {
             json list = repeated;
             sortChannelsByName(list);
         },
         duplicate},
        {"index by other field",
         [&] {
             JsonIndex index{&byId, "id", {}};
             index.build();
             index.find("a");
         },
         R"(JsonIndex: duplicate key 'a' by index field 'id' with different content. First item: {"id":"a","x":")" +
             shown + R"("}. Conflicting item: {"id":"a"})"},
        {"channel without name",
         [&] {
             json list = json::array({{{"title", bad}}});
             sortChannelsByName(list);
         },
         R"(channel item must contain string field 'name'. Item: {"title":")" + shown + R"("})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.run();
            ADD_FAILURE() << "no exception";
        } catch (const json::exception& e) {
            ADD_FAILURE() << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
    }
}
