// SENS-GA gas analyser and SENS LIN adapter, built through the registry and the loader.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "talvexor/devices/sens/sens_ga.h"
#include "talvexor/devices/sens/sens_lin.h"
#include "talvexor/map.h"
#include "trace_capture.h"

namespace brelund {
// Defined with no members so that the loader test below can create an object and hand it to
// parseIoStructure; a mere declaration of the name would not allow that.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

using brelund::IoInfo;
using brelund::Serial;

// Finds the creator under the device's "type" and calls it at once, so an exception thrown while
// the object is being made passes straight to the caller; the error tests rely on this. The caller
// owns the result.
std::unique_ptr<IoInfo> build(const json& device, const json& io) {
    return GetFactoryMap<IoInfo>().at(device.at("type").get<std::string>())(device, io);
}

// Gives access to getTemplate through the Serial type. The pointer must not be null, an object
// that is not a Serial raises std::bad_cast, and the reference lasts only as long as the object
// that the unique_ptr holds.
const Serial& serial(const std::unique_ptr<IoInfo>& object) {
    return dynamic_cast<const Serial&>(*object);
}

// Runs f and returns the text of what it throws. Exceptions that do not derive from std::exception
// pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A marker rather than an empty string, so that a build which should have failed shows up
    // clearly next to the expected message.
    return "<no exception>";
}

::testing::AssertionResult isJson(const json& value, const json& expected) {
    // nlohmann compares numbers by value across their kinds, so 1000, 1000u and 1000.0 count as
    // equal here. Where the kind matters a test has to check it separately, as
    // BuildsOneSlotAndItsChannel does.
    if (value == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << value.dump() << " is not " << expected.dump();
}

json io(const std::string& type, int port) {
    // Each inner list is a pair that starts with a string, so nlohmann makes an object of the
    // outer list, not an array.
    return {{"id", "io1"}, {"type", type}, {"port", port}};
}

// ---------------------------------------------------------------------------------------------------------
// SENS_GA
// ---------------------------------------------------------------------------------------------------------

const json kGasDevice = {{"type", "SENS_GA"}, {"address", 3}};

// The whole template expected from a SENS_GA object. Only the channel list varies; it is an empty
// array for an io that matched no channel.
json gasTemplate(json channels) {
    return {{"device_type", "SENS-GA"},
            {"device", {{"name", "SENS-GA"}, {"id", "sens-ga"}, {"channels", std::move(channels)}}}};
}

// One expected mapping: type and port together select the channel name. Ports count from 1
// separately for each type, so a port alone says nothing. The pointers refer to string literals,
// which stay valid for the whole run.
struct GasRow {
    const char* type;
    int port;
    const char* channel;
};

const std::vector<GasRow>& gasRows() {
    // A local static is initialised once even when several threads arrive together, and this one
    // is const, so the concurrent test can read it without a lock.
    static const std::vector<GasRow> rows{
        {"meter_state", 1, "Threshold 1"},     {"meter_state", 2, "Threshold 2"},
        {"meter_state", 3, "Threshold 3"},     {"meter_state", 4, "Threshold 4"},
        {"meter_state", 5, "Threshold 5"},     {"meter_state", 6, "Special Mode"},
        {"meter_state", 7, "Overrange"},       {"meter_state", 8, "Fault"},
        {"meter_temperature", 1, "Temp 1"},    {"meter_temperature", 2, "Temp 2"},
        {"meter_gas_ch", 1, "CH %vol ×0.01"},  {"meter_gas_cn", 1, "Cn %LEL ×0.01"},
        {"meter_value", 1, "Valid Data"},      {"meter_value", 2, "nP Mode"},
        {"meter_value", 3, "Hysteresis %LEL"}, {"meter_value", 4, "Thr1 Type"},
        {"meter_value", 5, "Thr1 Value"},      {"meter_value", 6, "Thr2 Type"},
        {"meter_value", 7, "Thr2 Value"},      {"meter_value", 8, "Thr3 Type"},
        {"meter_value", 9, "Thr3 Value"},      {"meter_value", 10, "Thr4 Type"},
        {"meter_value", 11, "Thr4 Value"},     {"meter_value", 12, "Thr5 Type"},
        {"meter_value", 13, "Thr5 Value"},
    };
    return rows;
}

TEST(SensGa, EachRowMapsOneChannel) {
    for (const GasRow& row : gasRows()) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.port));
        const auto object = build(kGasDevice, io(row.type, row.port));
        // Compares the whole map, so an additional channel fails the test just as a wrong one
        // does.
        EXPECT_EQ(object->getCells(), (brelund::ChannelMap{{row.channel, "value"}}));
        EXPECT_EQ(object->pingChannel, row.channel);
        // The topic joins the MQTT device name, made of the template id and address 3, with the
        // ping channel.
        EXPECT_EQ(object->getPingTopic(),
                  std::string("/devices/sens-ga_3/controls/") + row.channel + "/meta/error");
        // The list stays null, not an empty array, whereas a SENS_LIN object has two entries in
        // it.
        EXPECT_TRUE(object->initList.is_null());
        EXPECT_EQ(object->deviceType, "SENS-GA");
        EXPECT_EQ(object->name, "sens-ga_3");
        EXPECT_EQ(object->mqttDevice, "sens-ga_3");
        EXPECT_FALSE(object->hasInlineTemplate);
        // The template holds just the mapped channel, with enabled set to false, unlike the
        // SENS_LIN template.
        EXPECT_TRUE(isJson(serial(object).getTemplate(),
                           gasTemplate(json::array({{{"name", row.channel}, {"enabled", false}}}))));
    }
}

TEST(SensGa, IoWithoutRowIsKeptWithoutChannel) {
    // Ports just outside the table (14 where meter_value stops at 13, 0, -1, and 2 for a type with
    // one row), an unknown type, and descriptions with no port or no type at all. SENS_LIN throws
    // for an unmapped io; here the object is still built, only without a channel.
    const json ios[] = {
        io("meter_value", 14),        io("meter_value", 0),  io("meter_gas_ch", 2),
        io("meter_humidity", 1),      io("meter_state", -1), {{"id", "io1"}, {"type", "meter_temperature"}},
        {{"id", "io1"}, {"port", 1}},
    };
    for (const json& description : ios) {
        SCOPED_TRACE(description.dump());
        const auto object = build(kGasDevice, description);
        EXPECT_TRUE(object->channels.empty());
        EXPECT_EQ(object->pingChannel, "");
        // An empty ping channel leaves two slashes in a row in the topic.
        EXPECT_EQ(object->getPingTopic(), "/devices/sens-ga_3/controls//meta/error");
        EXPECT_TRUE(isJson(serial(object).getTemplate(), gasTemplate(json::array())));
    }
}

TEST(SensGa, ReadingsPassThroughUnchanged) {
    const auto object = build(kGasDevice, io("meter_gas_cn", 1));
    json frame;
    // The arguments are average, maximum and minimum, in that order: 12.5 ends up under avg, 13.0
    // under max and 12.0 under min, each in an array of one element. The ×0.01 in the channel name
    // causes no scaling.
    object->processValue(frame, "Cn %LEL ×0.01", 12.5, 13.0, 12.0);
    EXPECT_TRUE(isJson(frame, {{"value", {{"max", {13.0}}, {"avg", {12.5}}, {"min", {12.0}}}}}));
}

TEST(SensGa, ConcurrentBuildsShareOneTable) {
    // Sized before the first thread starts: each thread writes only the element at its own index
    // and the vector does not reallocate, so no lock is needed.
    std::vector<std::string> pings(gasRows().size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < gasRows().size(); ++i) {
        // The index is copied into the lambda because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&pings, i] {
            const GasRow& row = gasRows()[i];
            pings[i] = build(kGasDevice, io(row.type, row.port))->pingChannel;
        });
    }
    // Joining has to come before pings is read, since it makes the threads' writes visible. A
    // std::thread destroyed while still joinable would also end the program.
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < gasRows().size(); ++i) {
        EXPECT_EQ(pings[i], gasRows()[i].channel);
    }
}

// ---------------------------------------------------------------------------------------------------------
// SENS_LIN
// ---------------------------------------------------------------------------------------------------------

json linDevice(json address) {
    // The address is JSON rather than a string so that a test can pass a value of the wrong type,
    // such as the number 5. The id does not show up in the object's name, which is made from the
    // address.
    return {{"type", "SENS_LIN"}, {"id", "tank"}, {"address", std::move(address)}};
}

json linIo(const std::string& type, int port, json parameters = nullptr) {
    json out = io(type, port);
    // Null means no "parameters" member at all, which is how the default index is tested. Other
    // values are stored as given, even the plain number that the build must reject.
    if (!parameters.is_null()) {
        out["parameters"] = std::move(parameters);
    }
    return out;
}

TEST(SensLin, BuildsOneSlotAndItsChannel) {
    // In "5_7" the first number is the address on the bus and the second the sensor address. The
    // object keeps 5 as its address and in its name, while 7 goes into the channel name and the
    // routing value.
    const auto object = build(linDevice("5_7"), linIo("meter_value", 1, {{"index", 1}}));
    EXPECT_EQ(object->address, "5");
    EXPECT_EQ(object->name, "sens-lin_5");
    EXPECT_EQ(object->mqttDevice, "sens-lin_5");
    EXPECT_EQ(object->deviceType, "SENS-LIN");
    EXPECT_EQ(object->sourceKind, 1);
    EXPECT_TRUE(object->hasInlineTemplate);
    // The sensor address is padded to three digits, so 7 becomes addr_007.
    EXPECT_EQ(object->getCells(), (brelund::ChannelMap{{"addr_007|level", "value"}}));
    EXPECT_EQ(object->pingChannel, "addr_007|level");
    EXPECT_EQ(object->getPingTopic(), "/devices/sens-lin_5/controls/addr_007|level/meta/error");

    // The routing value has the parameter's code in the high byte and the sensor address in the
    // low byte: level has code 1, so 1 * 256 + 7 = 263. Index 1 uses addresses 1000 and 1001, and
    // the second takes 65535, which is 0xFFFF.
    const json expectedInit = json::array({
        {{"title", "addr_007|level_routing"}, {"value", 263}, {"address", 1000}},
        {{"title", "addr_007|level_activating"}, {"value", 65535}, {"address", 1001}},
    });
    EXPECT_TRUE(isJson(object->initList, expectedInit));
    for (const json& item : object->initList) {
        // The comparison above accepts equal numbers of different kinds, so the kinds are checked
        // here.
        EXPECT_TRUE(item.at("value").is_number_unsigned());
        EXPECT_TRUE(item.at("address").is_number_integer());
    }

    // The channel has the same address as the routing entry of its slot, 1000.
    const json expectedTemplate = {{"device_type", "SENS-LIN"},
                                   {"device",
                                    {{"id", "sens-lin"},
                                     {"name", "SENS LIN"},
                                     {"channels", json::array({{{"name", "addr_007|level"},
                                                                {"reg_type", "input"},
                                                                {"address", 1000},
                                                                {"format", "float"},
                                                                {"word_order", "little_endian"},
                                                                {"error_value", "0xFFFFFFFF"},
                                                                {"type", "value"},
                                                                {"enabled", true}}})}}}};
    EXPECT_TRUE(isJson(serial(object).getTemplate(), expectedTemplate));
    // Unlike ==, the text tells 1000 from 1000.0, so this catches an address stored as a
    // floating-point number.
    EXPECT_EQ(serial(object).getTemplate().dump(), expectedTemplate.dump());

    json frame;
    object->processValue(frame, "addr_007|level", 1.5, 2.0, 1.0);
    EXPECT_TRUE(isJson(frame, {{"value", {{"max", {2.0}}, {"avg", {1.5}}, {"min", {1.0}}}}}));
}

TEST(SensLin, AddressIndexAndParameter) {
    struct Case {
        // Blanks around the numbers, leading zeros and a dash as separator are accepted: " 05 _
        // 007 " gives 5 and 7.
        json address;
        // Without parameters, or with parameters that have no index, the result is the same as for
        // index 1.
        json io;
        std::string busAddress;
        std::string channel;
        // Code * 256 + sensor address. Port 13 of meter_temperature has code 234, so sensor 12
        // gives 234 * 256 + 12 = 59916. The sensor address may be 0 or 255, the ends of the low
        // byte, as 0x3100 and 0xFBFF show.
        unsigned routing;
        // First of the slot's two addresses: 1000 + 2 * (index - 1). Index 3 gives 1004, and the
        // highest index, 255, gives 1508.
        int reg;
    } cases[] = {
        {"5_7", linIo("meter_value", 1, {{"index", 3}}), "5", "addr_007|level", 263, 1004},
        {"5_7", linIo("meter_value", 1), "5", "addr_007|level", 263, 1000},
        {"5_7", linIo("meter_value", 1, {{"x", 1}}), "5", "addr_007|level", 263, 1000},
        {"5_7", linIo("meter_value", 1, {{"index", 255}}), "5", "addr_007|level", 263, 1508},
        {"12_12", linIo("meter_temperature", 13), "12", "addr_012|temperature_10", 234 * 256 + 12, 1000},
        {"1_0", linIo("meter_state_array", 1), "1", "addr_000|bits", 0x3100, 1000},
        {"1_255", linIo("meter_value", 33), "1", "addr_255|parameter_f", 0xFBFF, 1000},
        {" 05 _ 007 ", linIo("meter_gas_ch", 1), "5", "addr_007|volume_fraction_percent", 0x0D07, 1000},
        {"2-9", linIo("meter_gas_cn", 1), "2", "addr_009|lel_percent", 0x1009, 1000},
        // A slave id the bus cannot address leaves the bus address "0", as for every serial device.
        {"248_1", linIo("meter_value", 1), "0", "addr_001|level", 0x0101, 1000},
        {"0_1", linIo("meter_value", 1), "0", "addr_001|level", 0x0101, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.dump() + " " + c.io.dump());
        const auto object = build(linDevice(c.address), c.io);
        EXPECT_EQ(object->address, c.busAddress);
        // Only the bus address enters the name. Two sensors at the same bus address therefore
        // share it, and the addr_ prefix of their channels tells them apart.
        EXPECT_EQ(object->name, "sens-lin_" + c.busAddress);
        EXPECT_EQ(object->getSortedCells(), std::vector<std::string>{c.channel});
        EXPECT_TRUE(isJson(
            object->initList,
            json::array({{{"title", c.channel + "_routing"}, {"value", c.routing}, {"address", c.reg}},
                         {{"title", c.channel + "_activating"}, {"value", 65535}, {"address", c.reg + 1}}})));
        const json channels = serial(object).getTemplate().at("device").at("channels");
        // Must stop the test before the indexing below, since [0] on an empty const json array is
        // undefined behaviour.
        ASSERT_EQ(channels.size(), 1u);
        EXPECT_TRUE(isJson(channels[0].at("name"), c.channel));
        EXPECT_TRUE(isJson(channels[0].at("address"), c.reg));
    }
}

// Every parameter the adapter can route: its register code and name.
TEST(SensLin, RegisterTable) {
    struct Row {
        const char* type;
        int port;
        // Goes into the high byte of the routing value.
        unsigned code;
        // A std::string because the loop below makes some of the names at run time.
        std::string name;
    };
    std::vector<Row> rows{
        {"meter_value", 1, 0x01, "level"},
        {"meter_value", 2, 0x03, "fill_percent"},
        {"meter_value", 3, 0x04, "total_volume"},
        {"meter_value", 4, 0x05, "mass"},
        {"meter_value", 5, 0x06, "density"},
        {"meter_value", 6, 0x07, "liquid_phase_volume"},
        {"meter_value", 7, 0x08, "bottom_water_level"},
        {"meter_value", 8, 0x09, "pressure"},
        {"meter_value", 9, 0x0B, "vapor_phase_mass"},
        {"meter_value", 10, 0x0C, "liquid_phase_mass"},
        {"meter_value", 11, 0x0E, "differential_pressure"},
        {"meter_value", 12, 0x20, "min_measurable_level"},
        {"meter_value", 13, 0x21, "max_measurable_level"},
        {"meter_value", 14, 0x22, "main_float_immersion"},
        {"meter_value", 15, 0x23, "distance_bottom_to_guide"},
        {"meter_value", 16, 0x24, "calibration_type"},
        {"meter_value", 17, 0x25, "full_tank_height"},
        {"meter_value", 18, 0x26, "full_volume"},
        {"meter_value", 19, 0x27, "calibration_table_points_count"},
        {"meter_value", 20, 0x29, "min_density"},
        {"meter_value", 21, 0x2A, "max_density"},
        {"meter_value", 22, 0x2B, "linear_expansion_coefficient"},
        {"meter_value", 23, 0x2C, "density_at_initial_temperature"},
        {"meter_value", 24, 0x2E, "bottom_water_float_immersion"},
        {"meter_value", 25, 0x2F, "propane_percent"},
        {"meter_value", 26, 0x30, "interrupt_pulse_count"},
        {"meter_value", 27, 0x33, "bottom_water_float_off_threshold"},
        {"meter_value", 28, 0x34, "main_float_off_threshold"},
        {"meter_value", 29, 0x36, "upper_pressure_base_point"},
        {"meter_value", 30, 0x37, "lower_pressure_base_point"},
        {"meter_value", 31, 0x38, "segments_count"},
        {"meter_value", 32, 0x60, "sensor_address"},
        {"meter_value", 33, 0xFB, "parameter_f"},
        {"meter_temperature", 1, 0x02, "temperature"},
        {"meter_temperature", 2, 0x0A, "vapor_phase_temperature"},
        {"meter_temperature", 3, 0x2D, "initial_temperature"},
        {"meter_gas_ch", 1, 0x0D, "volume_fraction_percent"},
        {"meter_gas_cn", 1, 0x10, "lel_percent"},
        {"meter_state_array", 1, 0x31, "bits"},
    };
    // Ports 4 to 13 of meter_temperature follow a rule: the code is 0xDD plus the port, and the
    // number in the name is the port minus 3. Port 4 gives 0xE1 and temperature_1, port 13 gives
    // 0xEA and temperature_10.
    for (int p = 4; p <= 13; ++p) {
        rows.push_back({"meter_temperature", p, 0xDDu + static_cast<unsigned>(p),
                        "temperature_" + std::to_string(p - 3)});
    }
    // 39 rows written out plus 10 from the loop. A row added above means raising this number.
    ASSERT_EQ(rows.size(), 49u);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.port));
        const auto object = build(linDevice("3_4"), linIo(row.type, row.port));
        const std::string channel = "addr_004|" + row.name;
        EXPECT_EQ(object->pingChannel, channel);
        EXPECT_TRUE(isJson(object->initList.at(0).at("title"), channel + "_routing"));
        // The address "3_4" makes 4 the low byte, so level gives 0x0104, which is 260.
        EXPECT_TRUE(isJson(object->initList.at(0).at("value"), (row.code << 8) | 4u));
        // The channel type is "value" whatever the io type, for temperatures and the bits row too.
        EXPECT_TRUE(
            isJson(serial(object).getTemplate().at("device").at("channels").at(0).at("type"), "value"));
    }
}

TEST(SensLin, Errors) {
    // Text around each fault met while reading the address: the reason first, then the whole
    // device as JSON. nlohmann's own type error for a numeric address is wrapped in the same way.
    const auto addressError = [](const json& device, const std::string& err) {
        return "sens_lin: failed to parse device.address as 'N_X'. err='" + err +
               "'. device=" + device.dump();
    };
    const auto formError = [](const std::string& text) {
        return "address='" + text + "' does not contain two numbers (expected N_X)";
    };
    // A missing address is reported like an empty one, as address=''.
    const json noAddress = {{"type", "SENS_LIN"}, {"id", "tank"}};
    // The text has 100002 characters and appears twice in the expected message, once in the reason
    // and once in the dumped device.
    const std::string longAddress = "1" + std::string(100000, '_') + "2";
    const json ok = linIo("meter_value", 1);
    struct Case {
        json device;
        json io;
        // The full message, not a fragment, so changed wording shows up here, nlohmann's included.
        // A wrong type inside parameters arrives as the bare nlohmann text, with no sens_lin
        // prefix.
        std::string expected;
    } cases[] = {
        {linDevice("12"), ok, addressError(linDevice("12"), formError("12"))},
        {linDevice("x"), ok, addressError(linDevice("x"), formError("x"))},
        {noAddress, ok, addressError(noAddress, formError(""))},
        // Address texts are read whole: extra digits or a third number are no address.
        {linDevice("1234_5"), ok, addressError(linDevice("1234_5"), formError("1234_5"))},
        {linDevice("1_2_3"), ok, addressError(linDevice("1_2_3"), formError("1_2_3"))},
        {linDevice("ab 12 - 3 cd"), ok, addressError(linDevice("ab 12 - 3 cd"), formError("ab 12 - 3 cd"))},
        {linDevice("1_300"), ok,
         addressError(linDevice("1_300"), "address='1_300': sensor address 300 is out of range (0..255)")},
        {linDevice("1_256"), ok,
         addressError(linDevice("1_256"), "address='1_256': sensor address 256 is out of range (0..255)")},
        // Long texts are refused before matching.
        {linDevice(longAddress), ok, addressError(linDevice(longAddress), formError(longAddress))},
        {linDevice(5), ok,
         addressError(linDevice(5), "[json.exception.type_error.302] type must be string, but is number")},
        {linDevice("5_7"), linIo("meter_value", 34),
         "sens_lin: unsupported io mapping. io=" + linIo("meter_value", 34).dump()},
        {linDevice("5_7"), linIo("meter_value", 0),
         "sens_lin: unsupported io mapping. io=" + linIo("meter_value", 0).dump()},
        {linDevice("5_7"), linIo("meter_humidity", 1),
         "sens_lin: unsupported io mapping. io=" + linIo("meter_humidity", 1).dump()},
        {linDevice("5_7"),
         {{"id", "io1"}, {"type", "meter_value"}},
         R"(sens_lin: unsupported io mapping. io={"id":"io1","type":"meter_value"})"},
        {linDevice("5_7"), linIo("meter_value", 1, {{"index", "3"}}),
         "[json.exception.type_error.302] type must be number, but is string"},
        {linDevice("5_7"), linIo("meter_value", 1, 7),
         "[json.exception.type_error.306] cannot use value() with number"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters because one device carries the very long address.
        SCOPED_TRACE(c.device.dump().substr(0, 80) + " " + c.io.dump());
        EXPECT_EQ(errorOf([&] { build(c.device, c.io); }), c.expected);
    }
}

TEST(SensLin, IndexOutsideTheSlotsFails) {
    // 0 and 256 lie just outside the range. 4294967297 is 2^32 + 1 and would turn into the valid 1
    // if cut to 32 bits, 1e20 does not fit a 64-bit integer, and 0.5 would be truncated to 0. The
    // message has to show the number as it was given.
    for (const json& index : {json(0), json(256), json(-1), json(4294967297), json(1e20), json(0.5)}) {
        const json description = linIo("meter_value", 1, {{"index", index}});
        EXPECT_EQ(errorOf([&] { build(linDevice("5_7"), description); }),
                  "sens_lin: parameters.index " + index.dump() +
                      " is out of range (allowed 1..255). io=" + description.dump());
    }
}

TEST(Sens, RegisteredInTheSerialTables) {
    // Each base type has a factory map of its own, so a device must be looked up in each one
    // separately. count does not add a missing name, so the checks leave the maps unchanged.
    EXPECT_EQ(GetFactoryMap<brelund::Serial>().count("SENS_LIN"), 1u);
    EXPECT_EQ(GetFactoryMap<brelund::Modbus>().count("SENS_LIN"), 1u);
    EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count("SENS_LIN"), 0u);
    EXPECT_EQ(GetFactoryMap<brelund::Serial>().count("SENS_GA"), 1u);
    EXPECT_EQ(GetFactoryMap<brelund::Modbus>().count("SENS_GA"), 1u);
    EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count("SENS_GA"), 0u);
    const auto lin =
        GetFactoryMap<brelund::Modbus>().at("SENS_LIN")(linDevice("5_7"), linIo("meter_value", 1));
    // The creator returns a base pointer; the cast shows which class it really made.
    EXPECT_NE(dynamic_cast<brelund::sens_lin*>(lin.get()), nullptr);
    const auto ga = GetFactoryMap<brelund::Serial>().at("SENS_GA")(kGasDevice, io("meter_state", 8));
    EXPECT_NE(dynamic_cast<brelund::sens_ga*>(ga.get()), nullptr);
    EXPECT_EQ(ga->pingChannel, "Fault");
}

TEST(SensLin, LoaderTracesFailedIosAndKeepsTheRest) {
    TraceCapture capture;
    // Starts from an empty capture, because the number of lines is checked exactly below.
    capture.clear();
    // One port with two devices and four ios: level and temp are valid, bad asks for index 0, and
    // x belongs to a device whose address has three numbers.
    const json cfg = {
        {"ports",
         json::array(
             {{{"devices", json::array({
                               {{"type", "SENS_LIN"},
                                {"id", "tank"},
                                {"address", "5_7"},
                                {"ios", json::array({{{"id", "level"}, {"type", "meter_value"}, {"port", 1}},
                                                     {{"id", "temp"},
                                                      {"type", "meter_temperature"},
                                                      {"port", 1},
                                                      {"parameters", {{"index", 2}}}},
                                                     {{"id", "bad"},
                                                      {"type", "meter_value"},
                                                      {"port", 1},
                                                      {"parameters", {{"index", 0}}}}})}},
                               {{"type", "SENS_LIN"},
                                {"id", "other"},
                                {"address", "1_2_3"},
                                {"ios", json::array({{{"id", "x"}, {"type", "meter_value"}, {"port", 1}}})}},
                           })}}})}};
    brelund::TemplateCacheCleanupGuard guard;
    // Failures are traced, not thrown. The result is keyed by io id and holds only the two ios
    // that could be built, so one bad io does not cost its neighbours on the same device.
    const auto objects = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(isJson(objects.at("level")->initList.at(0).at("address"), 1000));
    // Index 2 is the second slot: 1000 + 2 * (2 - 1) = 1002.
    EXPECT_TRUE(isJson(objects.at("temp")->initList.at(0).at("address"), 1002));

    const std::vector<TraceLine> lines = capture.lines();
    // Has to be fatal, since lines[0] and lines[1] are used below.
    ASSERT_EQ(lines.size(), 2u);
    for (const TraceLine& line : lines) {
        EXPECT_EQ(line.level, 4);
        // Both failures carry the same number, although one comes from the index and the other
        // from the address.
        EXPECT_EQ(line.line, 588);
    }
    // Traces follow the order of the configuration, so bad comes before x. Only fragments are
    // searched for because the message has more text around them.
    EXPECT_NE(lines[0].message.find("io id=bad"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("sens_lin: parameters.index 0 is out of range"), std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[1].message.find("io id=x"), std::string::npos) << lines[1].message;
    // This fragment is the inner part of the address error whose full text the Errors test checks.
    EXPECT_NE(lines[1].message.find("err='address='1_2_3' does not contain two numbers (expected N_X)'"),
              std::string::npos)
        << lines[1].message;
}

}  // namespace
