/*
 * Checks the helpers that turn alarm readings into arrays of codes: one fills an io's channel map
 * from a code table, one appends a code unless it is already there, and one applies a channel's
 * three readings to a frame. The tests pass readings through feed() into a json frame that is kept
 * from call to call, as within one period, and compare the whole frame. The shared table includes
 * a text whose code is 0, since such a code must not be stored.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvexor/devices/alarm_array.h"

using brelund::CodeTable;
using brelund::IoInfo;

namespace {

const CodeTable kTable{{"door open", 12}, {"overheat", 7}, {"manual mode", 0}};

// An alarm io over kTable, as a device class sets it up.
IoInfo alarmIo() {
    IoInfo object(json{{"id", "alarms"}, {"type", "meter_state_array"}, {"port", 0}});
    // An entry that is not in the table, put in first so that the channel map test shows the map
    // is replaced and not merely added to.
    object.channels.emplace("left over", "other");
    brelund::detail::fillAlarmChannels(object, kTable);
    return object;
}

json arrays(json codes) {
    return {{"avg", codes}, {"max", codes}, {"min", codes}};
}

void feed(const IoInfo& object, json& frame, const std::string& channel, double avg, double max, double min,
          const CodeTable& table = kTable) {
    brelund::detail::processAlarmValue(object, frame, channel, avg, max, min, table);
}

}  // namespace

TEST(AlarmArray, ChannelMapHoldsEveryTextOfTheTable) {
    const IoInfo object = alarmIo();
    EXPECT_EQ(object.channels,
              (brelund::ChannelMap{{"door open", "value"}, {"overheat", "value"}, {"manual mode", "value"}}));
    EXPECT_EQ(object.channels.count(object.pingChannel), 1u);
}

TEST(AlarmArray, UniqueCodePush) {
    struct Case {
        const char* what;
        json before;
        int code;
        json after;
    };
    const Case cases[] = {
        {"null becomes an array", nullptr, 7, {7}},
        {"appended at the end", {12}, 7, {12, 7}},
        {"present once stays once", {12, 7}, 12, {12, 7}},
        {"a float of equal value counts", {7.0}, 7, {7.0}},
        {"an unsigned of equal value counts", json::array({json(7u)}), 7, json::array({json(7u)})},
        {"non-numbers are never equal", {"7", json::array({7}), true}, 7, {"7", json::array({7}), true, 7}},
        {"a negative code is a code", {1}, -3, {1, -3}},
        {"zero is no code", {12}, 0, {12}},
        {"zero leaves null alone", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        json array = c.before;
        brelund::detail::pushUniqueCode(array, c.code);
        EXPECT_EQ(array, c.after) << c.what;
    }

    // Json comparison treats 7 and 7.0 as equal, so the cases above cannot tell them apart; the
    // stored type is checked on its own.
    json pushed;
    brelund::detail::pushUniqueCode(pushed, 7);
    EXPECT_TRUE(pushed[0].is_number_integer());

    json object = json::object();
    EXPECT_THROW(brelund::detail::pushUniqueCode(object, 7), json::type_error);
}

TEST(AlarmArray, ReadingsOfOnePeriod) {
    const IoInfo object = alarmIo();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Readings of 0 on an untouched frame still create the three arrays, empty.
    json frame;
    feed(object, frame, "door open", 0, 0, 0);
    EXPECT_EQ(frame, (json{{"value", arrays(json::array())}}));

    // Any one reading being non-zero raises the alarm in all three arrays, once.
    feed(object, frame, "door open", 0, 0, 3);
    EXPECT_EQ(frame, (json{{"value", arrays({12})}}));
    feed(object, frame, "door open", 1, 1, 1);
    EXPECT_EQ(frame, (json{{"value", arrays({12})}}));

    // A code stands once per array, in feeding order; a code of 0 never stands.
    feed(object, frame, "manual mode", 1, 1, 1);
    // NaN differs from 0, so this single NaN reading raises code 7 in the three arrays.
    feed(object, frame, "overheat", 0, nan, 0);
    EXPECT_EQ(frame, (json{{"value", arrays({12, 7})}}));
    EXPECT_TRUE(frame["value"]["avg"][1].is_number_integer());
}

TEST(AlarmArray, ExistingArraysOnlyGainCodes) {
    const IoInfo object = alarmIo();
    json frame = {{"value", {{"max", {7.0}}, {"avg", {7.0}}, {"min", {7.0}}}}, {"other", 1}};
    feed(object, frame, "overheat", 5, 5, 5);
    // A negative reading counts as non-zero: -1 in avg alone adds 12 to the three arrays. The 7
    // fed before it was already matched by the stored 7.0.
    feed(object, frame, "door open", -1, 0, 0);
    EXPECT_EQ(frame, (json{{"value", arrays({7.0, 12})}, {"other", 1}}));

    // "avg" present means the cell was set up earlier in the period: the other arrays are not reset.
    json partial = {{"value", {{"avg", json::array()}, {"max", {12}}}}};
    feed(object, partial, "overheat", 1, 1, 1);
    EXPECT_EQ(partial, (json{{"value", {{"avg", {7}}, {"max", {12, 7}}, {"min", {7}}}}}));
}

TEST(AlarmArray, Failures) {
    const IoInfo object = alarmIo();

    json frame = {{"x", 1}};
    try {
        feed(object, frame, "unknown", 1, 1, 1);
        FAIL() << "no error for a channel outside the map";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Key by topic \"unknown\" not found!");
    }
    // The channel is checked before the frame is touched, so the frame keeps its earlier content.
    EXPECT_EQ(frame, (json{{"x", 1}}));

    // A channel map and a table that disagree: the arrays stay set up, the error names the channel.
    const CodeTable other{{"overheat", 7}};
    json frame2;
    try {
        feed(object, frame2, "door open", 1, 0, 0, other);
        FAIL() << "no error for a channel without a code";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Не найден топик \"door open\"");
    }
    EXPECT_EQ(frame2, (json{{"value", arrays(json::array())}}));
    // All readings 0: the table is not consulted.
    EXPECT_NO_THROW(feed(object, frame2, "door open", 0, 0, 0, other));

    // Json of the wrong type ends in a type error, both for the cell itself and for one of its
    // arrays.
    json wrongCell = {{"value", 5}};
    EXPECT_THROW(feed(object, wrongCell, "overheat", 1, 1, 1), json::type_error);
    json wrongArray = {{"value", {{"avg", json::array()}, {"max", 3}}}};
    EXPECT_THROW(feed(object, wrongArray, "overheat", 1, 1, 1), json::type_error);
}
