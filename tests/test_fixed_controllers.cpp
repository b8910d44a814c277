// Controllers whose ios choose channels from fixed tables: SmartHVAC M172, the LKDS lift controller, CAREL
// MPXPRO, ELECTROTEST, ELIWELL ID Plus 974, Vertro, the PH-CL water-chemistry controller and Danfoss MCX.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <typeinfo>

#include "talvexor/devices/controllers/carel_mpxpro.h"
#include "talvexor/devices/controllers/danfoss_mcx_nevatom.h"
#include "talvexor/devices/controllers/electrotest.h"
#include "talvexor/devices/controllers/eliwell_idplus974.h"
#include "talvexor/devices/controllers/lkds_ob.h"
#include "talvexor/devices/controllers/ph_cl.h"
#include "talvexor/devices/controllers/sch_m172.h"
#include "talvexor/devices/controllers/vertro.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

using brelund::IoInfo;

namespace brelund {
// Both loader tests default-construct this empty class just to have an argument for
// parseIoStructure. It is declared in brelund because a class of the same name in the anonymous
// namespace below would be a distinct type local to this translation unit.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

// One row per controller class, tying its factory key to the identity its template must carry. The
// strings differ by design: the row with key "DANFOSS" has the device type "Danfoss MCX Nevatom"
// and the id "danfoss_mcx_nevatom", so none can stand in for another.
struct Model {
    const char* key;
    const char* deviceType;
    const char* id;
    const char* name;
    // The bytes carry no terminating zero, which EmbeddedTemplates checks, so this pointer has to
    // be read together with length and never as a C string.
    const unsigned char* text;
    uint32_t length;
    // A reference because std::type_info cannot be copied. The object that typeid refers to lives
    // until the program ends, so the reference cannot dangle.
    const std::type_info& type;
    // Used together with samplePort, and the pair must be one the class accepts, since Registry
    // builds three objects from it and a refused io would throw out of that test.
    const char* sampleType;  // an io the class serves
    int samplePort;
};

// Registry, EmbeddedTemplates and SampleInstallation walk this table. A new row also needs channel
// names in singleIos(), multiIos() or eliwellChannels(), because EmbeddedTemplates looks the key
// up with at(), and a device of that type on the port that SampleInstallation reads.
const Model kModels[] = {
    {"SCH_M172", "smarthvac-m172", "smarthvac_m172", "SmartHVAC M172 Performance", config_sch_m172_json,
     config_sch_m172_json_len, typeid(brelund::sch_m172), "control_electricity", 1},
    {"LKDS_OB", "LkdsOb", "lkds-ob", "LkdsOb", config_lkds_ob_json, config_lkds_ob_json_len,
     typeid(brelund::lkds_ob), "meter_state", 0},
    {"CAREL_MPXPRO", "CAREL MPXPRO", "carel-mpxpro", "CAREL MPXPRO", config_carel_mpxpro_json,
     config_carel_mpxpro_json_len, typeid(brelund::carel_mpxpro), "meter_temperature", 4},
    {"ELECTROTEST", "ELECTROTEST", "electrotest", "ELECTROTEST", config_electrotest_json,
     config_electrotest_json_len, typeid(brelund::electrotest), "control_electricity", 0},
    {"ELIWELL_ID_Plus_974", "ELIWELL ID Plus 974", "eliwell-idplus974", "ELIWELL ID Plus 974",
     config_eliwell_id_plus_974_json, config_eliwell_id_plus_974_json_len, typeid(brelund::eliwell_idplus974),
     "meter_state", 0},
    {"VERTRO", "Vertro", "vertro", "Vertro", config_vertro_json, config_vertro_json_len,
     typeid(brelund::vertro), "control_electricity", 0},
    {"BL_PH_CL", "PH-CL", "ph-cl", "PH-CL", config_ph_cl_json, config_ph_cl_json_len, typeid(brelund::ph_cl),
     "meter_ph", 0},
    {"DANFOSS", "Danfoss MCX Nevatom", "danfoss_mcx_nevatom", "Danfoss MCX Nevatom",
     config_danfoss_mcx_nevatom_json, config_danfoss_mcx_nevatom_json_len,
     typeid(brelund::danfoss_mcx_nevatom), "control_value", 0},
};

// The address is a number here, while the built object reports it as the string "12". The id
// "unit" serves as a decoy: the expected object names are made from the model id and the address,
// so "unit" must not appear in them.
json device(const std::string& key) {
    return {{"type", key}, {"id", "unit"}, {"address", 12}};
}

// A null parameters argument leaves the key out of the result altogether. That differs from an
// explicit null, which SCH_M172 rejects, so a test of that case has to set the key itself. An
// empty array or object is not null and is stored.
json io(const std::string& type, int port, const json& parameters = json()) {
    json out = {{"id", "io1"}, {"type", type}, {"port", port}};
    if (!parameters.is_null()) {
        out["parameters"] = parameters;
    }
    return out;
}

// Goes through the registered factory instead of naming the class, so each test also exercises the
// registration. An unregistered key throws std::out_of_range from at(), and a constructor's
// exception passes through to the caller.
std::unique_ptr<IoInfo> build(const std::string& key, const json& ioJson) {
    return GetFactoryMap<IoInfo>().at(key)(device(key), ioJson);
}

// Shorthand for an io without parameters; the JSON it makes has no "parameters" key.
std::unique_ptr<IoInfo> build(const std::string& key, const std::string& type, int port) {
    return build(key, io(type, port));
}

// Turns a refusal into text that can be compared. The object is discarded if construction
// succeeds, and the marker "<built>" is returned, so an io that is wrongly accepted shows up as a
// readable mismatch with the expected message.
std::string buildError(const std::string& key, const json& ioJson) {
    try {
        build(key, ioJson);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<built>";
}

// The cast is to a reference, so an object that is not a Serial throws std::bad_cast instead of
// yielding a null pointer. The template comes back by value, so callers may keep it after the
// object is gone.
json shrunk(const IoInfo& object) {
    return dynamic_cast<const brelund::Serial&>(object).getTemplate();
}

// A set drops both order and duplicates. Callers that care about duplicates must compare its size
// with that of the array, as EmbeddedTemplates does. A channel without "name" throws from at().
std::set<std::string> names(const json& channels) {
    std::set<std::string> out;
    for (const json& channel : channels) {
        out.insert(channel.at("name").get<std::string>());
    }
    return out;
}

// Drops the cell names and keeps the channel names, so the result can be compared with
// MultiIo::channels.
std::set<std::string> keys(const brelund::ChannelMap& map) {
    std::set<std::string> out;
    for (const auto& entry : map) {
        out.insert(entry.first);
    }
    return out;
}

// Builds the content of one cell after a single reading, each statistic being an array of one
// number. Mind the order: this takes max, avg, min, while processValue takes avg, max, min. A call
// processValue(frame, channel, 0.4, 50.5, -1) therefore matches frameOf(50.5, 0.4, -1.0).
json frameOf(double max, double avg, double min) {
    return {{"max", {max}}, {"avg", {avg}}, {"min", {min}}};
}

// Every io that maps exactly one channel, with that channel; the server cell is "value" for all of them.
struct SingleIo {
    // The channel does several jobs in SingleChannelIos: it is the expected sole key of the cell
    // map, the ping channel, a part of the ping topic and the name of the one entry left in the
    // shrunk template.
    const char* key;
    const char* type;
    int port;
    const char* channel;
};

// Each row is checked on its own by SingleChannelIos, and EmbeddedTemplates merges the channels
// per key into a set. One channel may therefore appear under several ios: "weekly_timer_enabled"
// is served by SCH_M172 control_value 6 and by meter_state 18, and counts once in the template.
const std::vector<SingleIo>& singleIos() {
    // Some rows probe how the port is treated. ELECTROTEST meter_state gives "Controller state"
    // for ports 0 and 17 alike, so the port plays no part there. CAREL_MPXPRO meter_temperature
    // puts the port into the name, so 0 and -2 build objects for "Input 0" and "Input -2", which
    // knownAbsent() then lists as missing from the template.
    static const std::vector<SingleIo> rows = {
        {"SCH_M172", "control_value", 1, "supply_air_temperature_setpoint"},
        {"SCH_M172", "control_value", 2, "supply_fan_1_speed_setpoint"},
        {"SCH_M172", "control_value", 3, "extract_fan_1_speed_setpoint"},
        {"SCH_M172", "control_value", 4, "humidity_setpoint"},
        {"SCH_M172", "control_value", 5, "control_mode"},
        {"SCH_M172", "control_value", 6, "weekly_timer_enabled"},
        {"SCH_M172", "control_value", 7, "season_change_temperature"},
        {"SCH_M172", "control_value", 8, "ahu_autostart_enabled"},
        {"SCH_M172", "control_value", 9, "supply_fan_1_2_speed_setpoint"},
        {"SCH_M172", "control_value", 10, "extract_fan_1_2_speed_setpoint"},
        {"SCH_M172", "control_value", 11, "season_change_mode"},
        {"SCH_M172", "control_value", 12, "supply_fan_rotation_mode"},
        {"SCH_M172", "control_value", 13, "supply_fan_rotation_priority"},
        {"SCH_M172", "control_value", 14, "extract_fan_rotation_mode"},
        {"SCH_M172", "control_value", 15, "extract_fan_rotation_priority"},
        {"SCH_M172", "control_electricity", 1, "ahu_start"},
        {"SCH_M172", "control_electricity", 2, "ahu_stop"},
        {"SCH_M172", "control_electricity", 3, "manual_season_setpoint"},
        {"SCH_M172", "control_electricity", 4, "exhaust_system_2_start"},
        {"SCH_M172", "control_electricity", 5, "exhaust_system_2_stop"},
        {"SCH_M172", "meter_state", 0, "ahu_state"},
        {"SCH_M172", "meter_state", 1, "supply_damper_state"},
        {"SCH_M172", "meter_state", 2, "extract_damper_state"},
        {"SCH_M172", "meter_state", 3, "water_heater_current_output"},
        {"SCH_M172", "meter_state", 4, "cooler_current_output"},
        {"SCH_M172", "meter_state", 5, "recuperator_current_output"},
        {"SCH_M172", "meter_state", 6, "electric_heater_current_output"},
        {"SCH_M172", "meter_state", 7, "recirculation_damper_position"},
        {"SCH_M172", "meter_state", 8, "humidifier_current_output"},
        {"SCH_M172", "meter_state", 9, "dehumidification_current_output"},
        {"SCH_M172", "meter_state", 10, "water_reheater_current_output"},
        {"SCH_M172", "meter_state", 11, "electric_reheater_current_output"},
        {"SCH_M172", "meter_state", 12, "water_heating_circuit_pump_1_state"},
        {"SCH_M172", "meter_state", 13, "supply_fan_1_state"},
        {"SCH_M172", "meter_state", 14, "extract_fan_1_state"},
        {"SCH_M172", "meter_state", 15, "humidifier_pump_state"},
        {"SCH_M172", "meter_state", 16, "supply_fan_1_2_state"},
        {"SCH_M172", "meter_state", 17, "extract_fan_1_2_state"},
        {"SCH_M172", "meter_state", 18, "weekly_timer_enabled"},
        {"SCH_M172", "meter_state", 19, "current_season"},
        {"SCH_M172", "meter_state", 20, "recuperator_bypass_state"},
        {"SCH_M172", "meter_state", 21, "water_heating_circuit_pump_1_2_state"},
        {"SCH_M172", "meter_state", 22, "water_reheater_pump_1_state"},
        {"SCH_M172", "meter_state", 23, "water_reheater_pump_1_2_state"},
        {"SCH_M172", "meter_state", 24, "cooler_stage_1_state"},
        {"SCH_M172", "meter_state", 25, "cooler_stage_2_state"},
        {"SCH_M172", "meter_state", 26, "cooler_stage_3_state"},
        {"SCH_M172", "meter_state", 27, "cooler_stage_4_state"},
        {"SCH_M172", "meter_state", 28, "supply_fan_1_damper_state"},
        {"SCH_M172", "meter_state", 29, "supply_fan_1_2_damper_state"},
        {"SCH_M172", "meter_state", 30, "extract_fan_1_damper_state"},
        {"SCH_M172", "meter_state", 31, "extract_fan_1_2_damper_state"},
        {"SCH_M172", "meter_state", 32, "exhaust_system_2_state"},
        {"SCH_M172", "meter_state", 33, "glycol_recuperator_pump_1_state"},
        {"SCH_M172", "meter_state", 34, "glycol_recuperator_pump_1_2_state"},
        {"SCH_M172", "meter_value", 1, "supply_damper_state"},
        {"SCH_M172", "meter_value", 2, "extract_damper_state"},
        {"SCH_M172", "meter_value", 3, "water_heater_current_output"},
        {"SCH_M172", "meter_value", 4, "cooler_current_output"},
        {"SCH_M172", "meter_value", 5, "recuperator_current_output"},
        {"SCH_M172", "meter_value", 6, "electric_heater_current_output"},
        {"SCH_M172", "meter_value", 7, "recirculation_damper_position"},
        {"SCH_M172", "meter_value", 8, "humidifier_current_output"},
        {"SCH_M172", "meter_value", 9, "dehumidification_current_output"},
        {"SCH_M172", "meter_value", 10, "water_reheater_current_output"},
        {"SCH_M172", "meter_value", 11, "electric_reheater_current_output"},
        {"SCH_M172", "meter_value", 12, "supply_fan_1_current_frequency"},
        {"SCH_M172", "meter_value", 13, "extract_fan_1_current_frequency"},
        {"SCH_M172", "meter_value", 14, "supply_fan_1_current_speed_setpoint"},
        {"SCH_M172", "meter_value", 15, "extract_fan_1_current_speed_setpoint"},
        {"SCH_M172", "meter_value", 16, "electric_heater_active_stages"},
        {"SCH_M172", "meter_value", 17, "supply_duct_pressure"},
        {"SCH_M172", "meter_value", 18, "extract_duct_pressure"},
        {"SCH_M172", "meter_value", 19, "supply_fan_1_2_current_speed_setpoint"},
        {"SCH_M172", "meter_value", 20, "extract_fan_1_2_current_speed_setpoint"},
        {"SCH_M172", "meter_value", 21, "supply_fan_1_2_current_frequency"},
        {"SCH_M172", "meter_value", 22, "extract_fan_1_2_current_frequency"},
        {"SCH_M172", "meter_value", 23, "recuperator_current_mode"},
        {"SCH_M172", "meter_value", 24, "control_mode"},
        {"SCH_M172", "meter_value", 25, "temperature_cascade_current_setpoint"},
        {"SCH_M172", "meter_value", 26, "humidity_cascade_current_setpoint"},
        {"SCH_M172", "meter_temperature", 1, "outdoor_air_temperature"},
        {"SCH_M172", "meter_temperature", 2, "water_heater_return_temperature"},
        {"SCH_M172", "meter_temperature", 3, "supply_air_temperature_1"},
        {"SCH_M172", "meter_temperature", 4, "room_or_extract_air_temperature"},
        {"SCH_M172", "meter_temperature", 5, "extract_air_temperature_after_recuperator"},
        {"SCH_M172", "meter_temperature", 6, "supply_air_temperature_2"},
        {"SCH_M172", "meter_temperature", 7, "water_preheater_return_temperature"},
        {"SCH_M172", "meter_temperature", 8, "supply_air_temperature_after_recuperator"},
        {"SCH_M172", "meter_temperature", 9, "extract_air_temperature_before_recuperator"},
        {"SCH_M172", "meter_temperature", 10, "glycol_recuperator_return_temperature"},
        {"SCH_M172", "meter_temperature", 11, "water_reheater_return_temperature"},
        {"SCH_M172", "meter_humidity", 1, "room_or_extract_air_humidity"},
        {"SCH_M172", "meter_humidity", 2, "duct_humidity"},

        {"LKDS_OB", "meter_state", 1, "Presence of negative floors"},
        {"LKDS_OB", "meter_state", 2, "Total number of stops"},
        {"LKDS_OB", "meter_state", 3, "Motion state"},
        {"LKDS_OB", "meter_state", 4, "Operation mode"},
        {"LKDS_OB", "meter_state", 5, "Cabin load percentage"},
        {"LKDS_OB", "meter_state", 6, "LB Execution Type"},
        {"LKDS_OB", "meter_state", 7, "Number of main drive inclusions"},
        {"LKDS_OB", "meter_state", 8, "Main drive operating time"},
        {"LKDS_OB", "meter_state", 9, "Number of door drive inclusions"},
        {"LKDS_OB", "meter_state", 10, "Door drive operating time"},

        {"CAREL_MPXPRO", "meter_temperature", 1, "Input 1"},
        {"CAREL_MPXPRO", "meter_temperature", 3, "Input 3"},
        {"CAREL_MPXPRO", "meter_temperature", 10, "Input 10"},
        {"CAREL_MPXPRO", "meter_temperature", 0, "Input 0"},
        {"CAREL_MPXPRO", "meter_temperature", -2, "Input -2"},
        {"CAREL_MPXPRO", "control_electricity", 0, "OFF"},
        {"CAREL_MPXPRO", "control_electricity", 5, "OFF"},

        {"ELECTROTEST", "control_value", 1, "Speed"},
        {"ELECTROTEST", "control_value", 2, "Target temperature"},
        {"ELECTROTEST", "meter_state", 0, "Controller state"},
        {"ELECTROTEST", "meter_state", 17, "Controller state"},
        {"ELECTROTEST", "meter_temperature", 1, "Temperature channel 1"},
        {"ELECTROTEST", "meter_temperature", 2, "Temperature reverse water channel"},
        {"ELECTROTEST", "meter_temperature", 3, "Temperature channel 3"},
        {"ELECTROTEST", "meter_temperature", 4, "Temperature channel 4"},
        {"ELECTROTEST", "control_electricity", 0, "User command"},
        {"ELECTROTEST", "control_electricity", 9, "User command"},

        {"VERTRO", "control_value", 0, "Season"},
        {"VERTRO", "control_value", 1, "STH"},
        {"VERTRO", "control_value", 2, "STC"},
        {"VERTRO", "control_electricity", 0, "POWER"},
        {"VERTRO", "control_electricity", 4, "POWER"},

        {"DANFOSS", "control_value", 0, "STH"},
        {"DANFOSS", "control_value", 1, "min_frequency"},
        {"DANFOSS", "control_value", 2, "nom_frequency"},
        {"DANFOSS", "control_value", 3, "max_frequency"},
        {"DANFOSS", "meter_temperature", 0, "ch_temperature"},

        {"BL_PH_CL", "meter_cl", 0, "Current Cl"},
        {"BL_PH_CL", "meter_ph", 7, "Current Ph"},
        {"BL_PH_CL", "meter_redox", 2, "Current Redox"},
    };
    return rows;
}

// The ios that map several channels into one cell.
struct MultiIo {
    const char* key;
    const char* type;
    int port;
    // Doubles as the expected cell order: std::set iterates in ascending order, and
    // MultiChannelIos compares that sequence with getSortedCells().
    std::set<std::string> channels;
    // How many values the cell holds after one round of readings, which need not equal the number
    // of channels. The floor io has two channels but a size of 1, because they are combined into
    // one number; the door and error arrays keep one value per channel, giving 2 and 3.
    int targetSize;
};

// "Presence of negative floors" occurs here and in singleIos(), since LKDS_OB serves it alone on
// meter_state 1 and as a correction to the floor on meter_state 0.
const std::vector<MultiIo>& multiIos() {
    static const std::vector<MultiIo> rows = {
        {"LKDS_OB", "meter_state", 0, {"Current stop (floor)", "Presence of negative floors"}, 1},
        {"LKDS_OB", "meter_state_array", 0, {"State of door 1", "State of door 2"}, 2},
        {"LKDS_OB",
         "meter_state_array",
         1,
         {"1 TBL - Error table", "2 PREFIX - Error code", "3 SUFFIX - Error code"},
         3},
    };
    return rows;
}

// Returned by reference to one static vector, so the begin() and end() of two separate calls
// belong to the same container and may be used as a pair, as the tests below do.
const std::vector<std::string>& eliwellChannels() {
    static const std::vector<std::string> names = {
        "Temperature Pb1",
        "Temperature Pb2",
        "Temperature Pb3",
        "Input DI1",
        "Input DI2",
        "Error Pb1",
        "Error Pb2",
        "Error Pb3",
        "Failure of pressure relay with manual reset",
        "Failure of pressure relay with automatic reset",
        "External error",
        "High limit exceeded alarm Pb1",
        "Low limit exceeded alarm Pb1",
        "Door is not closed alarm Pb1",
        "Alarm by HACCP",
        "Overheat alarm Pb3",
        "Defrost alarm by timer",
        "Presence of accidents",
        "Compressor state",
        "Defrost state",
        "Evaporator fan state",
        "Door state",
        "Additional power relay state",
        "Modify parameters",
        "Working",
        "Defrost",
        "Eco On",
        "Eco Off",
        "Modify parameters reset",
        "Additional power on",
        "Additional power off",
        "Turn on",
        "Turn off",
        "Unlock timer",
    };
    return names;
}

// Names a class maps that its template does not hold.
bool knownAbsent(const std::string& key, const std::string& channel) {
    if (key == "LKDS_OB") {
        // This name is mapped by meter_state 6, yet the embedded template has no channel for it,
        // so the shrunk template of that io has an empty channel list.
        return channel == "LB Execution Type";
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The class also maps "OFF"; that name must not get as far as std::stoi, which would
    // throw on it.
    if (key == "CAREL_MPXPRO" && channel.rfind("Input ", 0) == 0) {
        // Skips the six characters of "Input ". "Input -2" gives -2 and counts as absent, while
        // "Input 10" gives 10 and counts as present, as the template runs from 1 to 10.
        const int n = std::stoi(channel.substr(6));
        return n < 1 || n > 10;
    }
    return false;
}

// The string is built with an explicit length because the bytes have no terminator to stop at.
// Malformed JSON throws and fails the calling test.
json embeddedTemplate(const Model& m) {
    return json::parse(std::string(reinterpret_cast<const char*>(m.text), m.length));
}

}  // namespace

// Checks that each key is registered in the IoInfo, Serial and Modbus tables but not in the
// Mercury or ZigBee ones, and that the three factories give objects of the same class with the
// same identity.
TEST(FixedControllers, Registry) {
    const auto ioTable = GetFactoryMap<IoInfo>();
    const auto serialTable = GetFactoryMap<brelund::Serial>();
    const auto modbusTable = GetFactoryMap<brelund::Modbus>();
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.key);
        // These are assertions because the at() calls below would throw on a missing key. A
        // failure ends the whole test, so the models after it are not examined.
        ASSERT_EQ(ioTable.count(m.key), 1u);
        ASSERT_EQ(serialTable.count(m.key), 1u);
        ASSERT_EQ(modbusTable.count(m.key), 1u);
        EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count(m.key), 0u);
        EXPECT_EQ(GetFactoryMap<brelund::ZigBeeIoInfo>().count(m.key), 0u);

        const json sample = io(m.sampleType, m.samplePort);
        // Results from all three tables are held as IoInfo pointers so that one loop can apply the
        // same expectations to each.
        std::vector<std::unique_ptr<IoInfo>> objects;
        objects.push_back(ioTable.at(m.key)(device(m.key), sample));
        objects.push_back(serialTable.at(m.key)(device(m.key), sample));
        objects.push_back(modbusTable.at(m.key)(device(m.key), sample));
        for (const auto& object : objects) {
            // typeid on a reference to a polymorphic object gives its dynamic type, which is the
            // concrete controller class. Applied to the smart pointer it would give the pointer's
            // own type and prove nothing.
            const IoInfo& built = *object;
            EXPECT_EQ(typeid(built), m.type);
            EXPECT_EQ(built.deviceType, m.deviceType);
            // The name is the model id, an underscore and the address, for example
            // "carel-mpxpro_12". Two units of one model are therefore told apart by address and
            // not by the "id" in their device JSON.
            EXPECT_EQ(built.name, std::string(m.id) + "_12");
            EXPECT_EQ(built.mqttDevice, std::string(m.id) + "_12");
            EXPECT_EQ(built.address, "12");
            EXPECT_EQ(built.sourceKind, 1);
            EXPECT_EQ(built.ioId, "io1");
            EXPECT_TRUE(built.initList.is_null());
        }
    }
}

// Builds each row of singleIos() and checks the channel map, the ping data and the shrunk template
// together, as all three must agree on the same channel name.
TEST(FixedControllers, SingleChannelIos) {
    for (const SingleIo& row : singleIos()) {
        SCOPED_TRACE(std::string(row.key) + " " + row.type + " " + std::to_string(row.port));
        const auto object = build(row.key, row.type, row.port);
        // The whole map is compared, so an additional channel fails just as a wrong one does.
        EXPECT_EQ(object->getCells(), (brelund::ChannelMap{{row.channel, "value"}}));
        EXPECT_EQ(object->pingChannel, row.channel);
        // The channel name enters the topic as it stands, spaces included: LKDS_OB meter_state 3
        // gives "/devices/lkds-ob_12/controls/Motion state/meta/error".
        EXPECT_EQ(object->getPingTopic(),
                  "/devices/" + object->mqttDevice + "/controls/" + row.channel + "/meta/error");
        EXPECT_TRUE(object->initList.is_null());
        // The 7 passed in must not come back: with one channel feeding the cell the size is 1,
        // whatever the second argument says.
        EXPECT_EQ(object->getTargetSize("value", 7), 1);

        const json tmpl = shrunk(*object);
        const json& channels = tmpl.at("device").at("channels");
        // A mapped name that the template lacks leaves an empty array. Shrinking selects from the
        // template's channels and does not make up an entry, so CAREL_MPXPRO port 0 still builds
        // but lists no channel.
        if (knownAbsent(row.key, row.channel)) {
            EXPECT_EQ(channels, json::array());
        } else {
            // The entry keeps "enabled" as false: being selected by an io does not switch the
            // channel on in the template.
            EXPECT_EQ(channels, json::array({{{"name", row.channel}, {"enabled", false}}}));
        }
        EXPECT_EQ(tmpl.at("device_type"), object->deviceType);
    }
}

// Covers the ios with several channels: first those that share the cell "value", then ELIWELL,
// where each channel is its own cell.
TEST(FixedControllers, MultiChannelIos) {
    for (const MultiIo& row : multiIos()) {
        SCOPED_TRACE(std::string(row.key) + " " + row.type + " " + std::to_string(row.port));
        const auto object = build(row.key, row.type, row.port);
        EXPECT_EQ(keys(object->channels), row.channels);
        for (const auto& entry : object->channels) {
            EXPECT_EQ(entry.second, "value");
        }
        // Which of the channels is pinged is left open; it only has to be one that the io maps.
        EXPECT_EQ(row.channels.count(object->pingChannel), 1u) << object->pingChannel;
        // As with single ios, the argument 42 must not be returned. The expected sizes are 1, 2
        // and 3.
        EXPECT_EQ(object->getTargetSize("value", 42), row.targetSize);
        EXPECT_EQ(names(shrunk(*object).at("device").at("channels")), row.channels);
        // The cells are named after the channels and come in ascending order. For the error io the
        // leading digits 1, 2 and 3 decide that order.
        EXPECT_EQ(object->getSortedCells(),
                  std::vector<std::string>(row.channels.begin(), row.channels.end()));
    }

    // ELIWELL: every io carries the 34 channels, each its own cell.
    for (const json& ioJson :
         {io("meter_state", 0), io("control_value", 99), io("anything", -1), json{{"id", "bare"}}}) {
        // The four ios have a known type, a port out of the ordinary, an invented type with a
        // negative port, and neither type nor port. They must all give the same object, so ELIWELL
        // takes no notice of type or port.
        SCOPED_TRACE(ioJson.dump());
        const auto object = build("ELIWELL_ID_Plus_974", ioJson);
        ASSERT_EQ(object->channels.size(), 34u);
        for (const std::string& channel : eliwellChannels()) {
            // Unlike the ios above, a channel does not map to "value" but to a cell of its own
            // name.
            EXPECT_EQ(object->getServerCellName(channel), channel);
        }
        EXPECT_EQ(object->channels.count(object->pingChannel), 1u);
        const json channels = shrunk(*object).at("device").at("channels");
        EXPECT_EQ(channels.size(), 34u);
        EXPECT_EQ(names(channels), std::set<std::string>(eliwellChannels().begin(), eliwellChannels().end()));
        // Each cell has a single source here, so its size stays 1 even though the object has 34
        // channels.
        EXPECT_EQ(object->getTargetSize("Door state", 5), 1);
    }
}

// The messages are compared in full, since their wording differs from class to class. The ports
// are mostly just outside the accepted range: SCH_M172 meter_state ends at 34, so 35 is refused,
// and ELECTROTEST meter_temperature starts at 1, so 0 is refused.
TEST(FixedControllers, UnsupportedIos) {
    const struct {
        const char* key;
        // Shares its name with the io() helper. The initializers below are outside the struct's
        // scope, so io(...) there still calls the function.
        json io;
        const char* error;
    } cases[] = {
        {"SCH_M172", io("meter_value", 0), "SMARTHVAC_M172: unsupported type='meter_value', port=0"},
        {"SCH_M172", io("meter_state", 35), "SMARTHVAC_M172: unsupported type='meter_state', port=35"},
        {"SCH_M172", io("control_value", -1), "SMARTHVAC_M172: unsupported type='control_value', port=-1"},
        {"SCH_M172", io("meter_co2", 1), "SMARTHVAC_M172: unsupported type='meter_co2', port=1"},
        {"SCH_M172", {{"id", "x"}, {"port", 1}}, "SMARTHVAC_M172: unsupported type='unknown', port=1"},
        {"LKDS_OB", io("meter_state", 11), "LKDS_OB: unsupported io type 'meter_state' port 11"},
        {"LKDS_OB", io("meter_state", -1), "LKDS_OB: unsupported io type 'meter_state' port -1"},
        {"LKDS_OB", io("meter_state_array", 2), "LKDS_OB: unsupported io type 'meter_state_array' port 2"},
        {"LKDS_OB", io("meter_value", 0), "LKDS_OB: unsupported io type 'meter_value' port 0"},
        {"CAREL_MPXPRO", io("meter_value", 1), "Carel MPXPRO not supported \"meter_value\" type"},
        {"CAREL_MPXPRO", {{"id", "x"}}, "Carel MPXPRO not supported \"unknown\" type"},
        {"ELECTROTEST", io("control_value", 3), "ELECTROTEST: unsupported io type 'control_value' port 3"},
        {"ELECTROTEST", io("meter_temperature", 0),
         "ELECTROTEST: unsupported io type 'meter_temperature' port 0"},
        {"ELECTROTEST", io("meter_value", 9), "ELECTROTEST: unsupported io type 'meter_value' port 9"},
        {"VERTRO", io("meter_state", 0), "VERTRO: unsupported io type 'meter_state' port 0"},
        {"VERTRO", io("control_value", 3), "VERTRO: unsupported io type 'control_value' port 3"},
        {"DANFOSS", io("meter_temperature", 1), "DANFOSS: unsupported io type 'meter_temperature' port 1"},
        {"DANFOSS", io("control_value", 4), "DANFOSS: unsupported io type 'control_value' port 4"},
        {"DANFOSS", io("control_electricity", 0),
         "DANFOSS: unsupported io type 'control_electricity' port 0"},
        {"BL_PH_CL", io("meter_value", 0), "ph_cl doesn't support meter_value:0"},
        {"BL_PH_CL", io("meter_temperature", -4), "ph_cl doesn't support meter_temperature:-4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.io.dump());
        // An io without "type" is reported with the type 'unknown' instead of failing on the
        // missing key. The left side is a std::string, so the text is compared and not the
        // pointers.
        EXPECT_EQ(buildError(c.key, c.io), c.error);
    }
}

// Traces the SCH_M172 conversion, which multiplies first and adds the offset afterwards. With
// scale 0.1 and offset -0.5 an average of 200 becomes 20 and then 19.5; adding the offset first
// would give 19.95.
TEST(FixedControllers, SmartHvacScaling) {
    const struct {
        const char* type;
        int port;
        // "scale" wins over "transformation" unless it is 1, which counts as not set. With scale 2
        // and transformation 0.1 a reading of 215 gives 430; with scale 1, transformation 10 and
        // offset 2 a reading of 3 gives 3 * 10 + 2 = 32.
        json parameters;
        // Listed in the argument order of processValue, which is not that of frameOf. For a state
        // io, readings above zero become 1, while zero, negative and NaN readings become 0: with
        // scale 3 the row -2, 5, NaN yields avg 0, max 3 and min 0.
        double avg, max, min;
        json expected;
    } cases[] = {
        // A state io reports on or off before scaling.
        {"meter_state", 13, json(), 0.4, 1, 0, frameOf(1.0, 1.0, 0.0)},
        {"meter_state", 13, {{"offset", 10}}, 0.4, 1, 0, frameOf(11.0, 11.0, 10.0)},
        {"meter_state", 0, {{"scale", 3}}, -2, 5, std::nan(""), frameOf(3.0, 0.0, 0.0)},
        {"meter_temperature", 1, {{"transformation", 0.1}}, 215, 215, 215, frameOf(21.5, 21.5, 21.5)},
        {"meter_temperature",
         1,
         {{"scale", 2}, {"transformation", 0.1}},
         215,
         215,
         215,
         frameOf(430.0, 430.0, 430.0)},
        {"meter_temperature",
         1,
         {{"scale", 1}, {"transformation", 10}, {"offset", 2}},
         3,
         3,
         3,
         frameOf(32.0, 32.0, 32.0)},
        {"meter_value", 12, json(), 0.4, 50.5, -1, frameOf(50.5, 0.4, -1.0)},
        {"control_value", 1, {{"offset", -0.5}, {"scale", 0.1}}, 200, 250, 100, frameOf(24.5, 19.5, 9.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port) + " " + c.parameters.dump());
        const auto object = build("SCH_M172", io(c.type, c.port, c.parameters));
        // A SCH_M172 io has a single channel, so the ping channel is also the one to feed readings
        // to.
        const std::string channel = object->pingChannel;
        // Starts out as JSON null; the first processValue call has to create the cell and its
        // three arrays.
        json frame;
        object->processValue(frame, channel, c.avg, c.max, c.min);
        // Checked before the indexing below, because operator[] on a mutable JSON object would
        // silently insert a missing "value".
        ASSERT_TRUE(frame.contains("value"));
        for (const char* k : {"max", "avg", "min"}) {
            // An assertion, as the element at index 0 is read right after it.
            ASSERT_EQ(frame["value"][k].size(), 1u);
            EXPECT_TRUE(frame["value"][k][0].is_number_float());
            // Factors such as 0.1 have no exact binary form, so 215 * 0.1 is compared with a
            // tolerance instead of for equality.
            EXPECT_NEAR(frame["value"][k][0].get<double>(), c.expected[k][0].get<double>(), 1e-9) << k;
        }
        // A second period appends.
        object->processValue(frame, channel, c.avg, c.max, c.min);
        EXPECT_EQ(frame["value"]["max"].size(), 2u);
        // The name extends a real channel name, so this also shows that channels are matched whole
        // and not by prefix.
        EXPECT_THROW(object->processValue(frame, "ahu_state_x", 1, 1, 1), std::runtime_error);
    }

    // Parameters of the wrong kind fail the object.
    EXPECT_THROW(build("SCH_M172", io("meter_value", 1, {{"scale", "2"}})), json::type_error);
    EXPECT_THROW(build("SCH_M172", io("meter_value", 1, json::array())), json::type_error);
    // io() drops a null argument, so the key has to be set by hand. An absent "parameters" is
    // accepted, as the other tests show, but one that is present and null is refused.
    json nullParameters = io("meter_value", 1);
    nullParameters["parameters"] = nullptr;
    EXPECT_THROW(build("SCH_M172", nullParameters), json::type_error);
}

// The floor is the stop number minus the number of negative floors, and the two readings arrive
// separately in either order. One object serves all cases, so nothing from one frame may carry
// over into the next through the object.
TEST(FixedControllers, LiftFloor) {
    const auto object = build("LKDS_OB", "meter_state", 0);
    const struct {
        // A vector of pairs keeps the order of the readings, which is what the first two cases
        // vary: 7 then 2 and 2 then 7 must both end at 5. With just one reading the other counts
        // as zero, so a lone 1 for negative floors gives -1.
        std::vector<std::pair<std::string, double>> feed;
        double expected;
    } cases[] = {
        {{{"Current stop (floor)", 7}, {"Presence of negative floors", 2}}, 5.0},
        {{{"Presence of negative floors", 2}, {"Current stop (floor)", 7}}, 5.0},
        {{{"Current stop (floor)", 3}}, 3.0},
        {{{"Presence of negative floors", 1}}, -1.0},
    };
    for (const auto& c : cases) {
        json frame;
        for (const auto& [channel, reading] : c.feed) {
            object->processValue(frame, channel, reading, reading, reading);
        }
        // Comparing the dumped text also distinguishes 5.0 from 5, which JSON equality treats as
        // the same number.
        EXPECT_EQ(frame.dump(), json({{"value", frameOf(c.expected, c.expected, c.expected)}}).dump());
        EXPECT_TRUE(frame["value"]["avg"][0].is_number_float());
    }

    // The three statistics are kept apart.
    json frame;
    // Arguments are avg, max, min. Each statistic subtracts its own counterpart: max 9 - 2 = 7,
    // avg 6 - 1 = 5 and min 1 - 0 = 1.
    object->processValue(frame, "Current stop (floor)", 6, 9, 1);
    object->processValue(frame, "Presence of negative floors", 1, 2, 0);
    EXPECT_EQ(frame, json({{"value", frameOf(7.0, 5.0, 1.0)}}));

    // A cell that holds a non-number where the floor is kept fails and keeps what was there.
    json bad = {{"value", {{"max", {"x"}}, {"avg", {1}}, {"min", {1}}}}};
    // Only "max" holds text, while "avg" and "min" hold usable numbers. The copy makes it possible
    // to see that those two were not updated before the failure.
    const json before = bad;
    EXPECT_THROW(object->processValue(bad, "Current stop (floor)", 1, 1, 1), json::exception);
    EXPECT_EQ(bad, before);
    // A cell that already exists but has no number to combine with is refused too; it is not
    // treated like a missing cell, which would be created.
    json empty = {{"value", {{"avg", json::array()}}}};
    EXPECT_THROW(object->processValue(empty, "Current stop (floor)", 1, 1, 1), json::exception);
    // "Motion state" is a channel of LKDS_OB, but on port 3. An object accepts just the channels
    // of its own io, not those of its whole class.
    EXPECT_THROW(object->processValue(frame, "Motion state", 1, 1, 1), std::runtime_error);
}

// The counter channels arrive with their four bytes reversed. A reading is truncated to an
// unsigned 32-bit value and then swapped: 16777216 is 0x01000000 and becomes 1, and 3.9 becomes 3
// and then 0x03000000, which is 50331648.
TEST(FixedControllers, LiftCounters) {
    // The largest 32-bit unsigned value, which a double holds exactly. Larger readings and
    // infinity are clamped to it, and as all its bits are set, swapping the bytes leaves it
    // unchanged. Negative readings and NaN become 0.
    const double uintMax = 4294967295.0;
    const struct {
        double reading;
        double expected;
    } cases[] = {
        {16777216.0, 1.0},
        {1.0, 16777216.0},
        {3.9, 50331648.0},
        {0x12345678, 0x78563412},
        {0.0, 0.0},
        {-5.0, 0.0},
        {std::nan(""), 0.0},
        {uintMax, uintMax},
        {1e12, uintMax},
        {std::numeric_limits<double>::infinity(), uintMax},
        {-std::numeric_limits<double>::infinity(), 0.0},
    };
    // These four ports are the drive inclusion counts and operating times, the channels that get
    // the byte swap.
    for (int port = 7; port <= 10; ++port) {
        const auto object = build("LKDS_OB", "meter_state", port);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(port) + " " + std::to_string(c.reading));
            json frame;
            // The tested reading is the average, while max and min stay at 1 and 256. They must
            // always come out as 16777216 and 65536, which shows that each statistic is converted
            // independently, even beside a NaN or an infinity.
            object->processValue(frame, object->pingChannel, c.reading, 1.0, 256.0);
            EXPECT_EQ(frame["value"]["avg"], json::array({c.expected}));
            EXPECT_EQ(frame["value"]["max"], json::array({16777216.0}));
            EXPECT_EQ(frame["value"]["min"], json::array({65536.0}));
            EXPECT_TRUE(frame["value"]["avg"][0].is_number_float());
        }
    }

    // Other channels pass their readings unchanged.
    const auto stops = build("LKDS_OB", "meter_state", 2);
    json frame;
    stops->processValue(frame, "Total number of stops", 16777216.0, 3.5, -1);
    EXPECT_EQ(frame, json({{"value", frameOf(3.5, 16777216.0, -1.0)}}));

    // The array ios append one value per channel to the one cell.
    const auto errors = build("LKDS_OB", "meter_state_array", 1);
    // The same frame goes through all three calls so that the values gather in one cell. Their
    // positions follow the order of the calls, so the caller has to feed the channels in sorted
    // order for the table, prefix and suffix to be found at indexes 0, 1 and 2.
    json codes;
    errors->processValue(codes, "1 TBL - Error table", 4, 4, 4);
    errors->processValue(codes, "2 PREFIX - Error code", 12, 12, 12);
    errors->processValue(codes, "3 SUFFIX - Error code", 7, 7, 7);
    EXPECT_EQ(codes["value"]["avg"], json::array({4.0, 12.0, 7.0}));
    // Matches the three values just gathered, so the size tells when the array is complete.
    EXPECT_EQ(errors->getTargetSize("value", 1), 3);
}

TEST(FixedControllers, DefaultReadings) {
    // The fixed-channel classes pass readings through unchanged.
    const struct {
        const char* key;
        const char* type;
        int port;
        const char* channel;
        // The cell equals the channel name for ELIWELL and is "value" for the others.
        const char* cell;
    } cases[] = {
        {"ELIWELL_ID_Plus_974", "meter_state", 0, "Door state", "Door state"},
        {"CAREL_MPXPRO", "meter_temperature", 2, "Input 2", "value"},
        {"ELECTROTEST", "meter_state", 1, "Controller state", "value"},
        {"VERTRO", "control_value", 1, "STH", "value"},
        {"DANFOSS", "meter_temperature", 0, "ch_temperature", "value"},
        {"BL_PH_CL", "meter_redox", 0, "Current Redox", "value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto object = build(c.key, c.type, c.port);
        json frame;
        // The average and minimum are 0 and the maximum is 1, so a mix-up of the first two
        // arguments would show in the frame.
        object->processValue(frame, c.channel, 0, 1, 0);
        EXPECT_EQ(frame, json({{c.cell, frameOf(1.0, 0.0, 0.0)}}));
        const json before = frame;
        // A channel the object does not map must throw before anything is written; the comparison
        // with the copy confirms that no empty cell is left behind.
        EXPECT_THROW(object->processValue(frame, "no such channel", 1, 1, 1), std::runtime_error);
        EXPECT_EQ(frame, before);
    }
}

// Shrinking keeps the device type, name and id and cuts the channel list down to what the io maps.
// Comparing whole documents shows that nothing else is added or lost.
TEST(FixedControllers, ShrunkTemplates) {
    const auto object = build("SCH_M172", "meter_temperature", 3);
    const auto& serial = dynamic_cast<const brelund::Serial&>(*object);
    EXPECT_EQ(serial.getTemplate(), json::parse(R"({"device_type": "smarthvac-m172",
        "device": {"name": "SmartHVAC M172 Performance", "id": "smarthvac_m172",
                   "channels": [{"name": "supply_air_temperature_1", "enabled": false}]}})"));
    // getTemplate() has just succeeded while templateCache is empty, so these classes do not
    // depend on the cache for their template. Asking for the cached root must therefore throw.
    EXPECT_FALSE(serial.templateCache);
    EXPECT_THROW(serial.getCachedTemplateRoot(), std::runtime_error);

    // JSON arrays compare in order, so door 1 must also come before door 2 in the shrunk list.
    const auto doors = build("LKDS_OB", "meter_state_array", 0);
    EXPECT_EQ(shrunk(*doors).at("device").at("channels"),
              json::parse(R"([{"name": "State of door 1", "enabled": false},
                              {"name": "State of door 2", "enabled": false}])"));
}

// Compares templates and classes in both directions: each name a class maps must be in its
// template unless knownAbsent() excuses it, and a template may not list a channel that no io in
// the tables reaches.
TEST(FixedControllers, EmbeddedTemplates) {
    // Every name a class can map, per template.
    std::map<std::string, std::set<std::string>> mapped;
    for (const SingleIo& row : singleIos()) {
        mapped[row.key].insert(row.channel);
    }
    for (const MultiIo& row : multiIos()) {
        mapped[row.key].insert(row.channels.begin(), row.channels.end());
    }
    mapped["ELIWELL_ID_Plus_974"].insert(eliwellChannels().begin(), eliwellChannels().end());
    // singleIos() only samples a few CAREL inputs, so the full run from "Input 1" to "Input 10" is
    // added here. Without it the template's remaining inputs would look unmapped.
    for (int n = 1; n <= 10; ++n) {
        mapped["CAREL_MPXPRO"].insert("Input " + std::to_string(n));
    }

    for (const Model& m : kModels) {
        SCOPED_TRACE(m.key);
        // Must come first: with a length of 0 the index length - 1 on the next line would wrap
        // around and read far outside the array.
        ASSERT_GT(m.length, 0u);
        // A last byte other than zero shows that the length counts the JSON text alone, with no
        // terminator included, which embeddedTemplate() relies on.
        EXPECT_NE(m.text[m.length - 1], 0);
        const json root = embeddedTemplate(m);
        // The sizes here and for "device" pin the exact set of keys; the at() calls alone would
        // let extra ones pass.
        EXPECT_EQ(root.size(), 2u);
        EXPECT_EQ(root.at("device_type"), m.deviceType);
        const json& dev = root.at("device");
        EXPECT_EQ(dev.size(), 3u);
        EXPECT_EQ(dev.at("id"), m.id);
        EXPECT_EQ(dev.at("name"), m.name);
        const json& channels = dev.at("channels");
        for (const json& channel : channels) {
            // The whole object is compared, so a channel with a further key, or one that is
            // enabled, fails.
            EXPECT_EQ(channel, (json{{"name", channel.at("name")}, {"enabled", false}}));
        }
        // The set drops repeated names, so the sizes differ if the template lists a channel twice.
        EXPECT_EQ(names(channels).size(), channels.size());

        std::set<std::string> expected;
        for (const std::string& name : mapped.at(m.key)) {
            if (knownAbsent(m.key, name)) {
                // An excused name must really be missing. If it is ever added to the template this
                // fails, and the exception in knownAbsent() has to go.
                EXPECT_EQ(names(channels).count(name), 0u) << name;
            } else {
                expected.insert(name);
            }
        }
        EXPECT_EQ(names(channels), expected);
    }
}

// An io that cannot be built must not take others down with it. The first two devices each have
// one good and one bad io, the third has only a bad one, and loading goes on past each failure.
TEST(FixedControllers, Loader) {
    // Created before parsing so that the lines traced during loading are captured.
    TraceCapture capture;
    const json cfg = {{"ports",
                       {{{"devices",
                          {{{"type", "LKDS_OB"},
                            {"id", "lift"},
                            {"address", 5},
                            {"ios",
                             {{{"id", "floor"}, {"type", "meter_state"}, {"port", 0}},
                              {{"id", "bad_lift"}, {"type", "meter_state"}, {"port", 11}}}}},
                           {{"type", "ELECTROTEST"},
                            {"id", "et"},
                            {"address", 6},
                            {"ios",
                             {{{"id", "t2"}, {"type", "meter_temperature"}, {"port", 2}},
                              {{"id", "bad_et"}, {"type", "meter_value"}, {"port", 9}}}}},
                           {{"type", "SCH_M172"},
                            {"id", "ahu"},
                            {"address", 7},
                            {"ios", {{{"id", "bad_ahu"}, {"type", "meter_value"}, {"port", 0}}}}}}}}}}};
    brelund::TemplateCacheCleanupGuard guard;
    const auto result = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    // The result is keyed by the io's own id, so these are the ids of the ios that were built.
    std::set<std::string> ids;
    for (const auto& entry : result) {
        ids.insert(entry.first);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"floor", "t2"}));
    // The topic uses this device's address, 6, and not its configured id "et".
    EXPECT_EQ(result.at("t2")->getPingTopic(),
              "/devices/electrotest_6/controls/Temperature reverse water channel/meta/error");

    std::vector<std::string> failures;
    for (const TraceLine& line : capture.lines()) {
        // Keeps only the loader's own lines at level 4; lines from other units or at other levels
        // do not affect the count.
        if (line.level == 4 && line.unit == "map.cpp") {
            failures.push_back(line.message);
        }
    }
    // In configuration order, as the failures are compared by position. Each text names the io and
    // then repeats the class's own message after the colon.
    const char* expected[] = {
        "io id=bad_lift type=meter_state port=11: LKDS_OB: unsupported io type 'meter_state' port 11",
        "io id=bad_et type=meter_value port=9: ELECTROTEST: unsupported io type 'meter_value' port 9",
        "io id=bad_ahu type=meter_value port=0: SMARTHVAC_M172: unsupported type='meter_value', port=0",
    };
    // An assertion, since the loop below indexes three entries.
    ASSERT_EQ(failures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // A substring search, so the message may carry further text around the expected part.
        EXPECT_NE(failures[i].find(expected[i]), std::string::npos) << failures[i];
    }
}

// Loads one port of the example installation and requires that it uses each controller in kModels,
// that no other type appears on it, and that each of its ios can be built.
TEST(FixedControllers, SampleInstallation) {
    // Goes up two levels from the test data directory to the source root: "/src/tests/data" would
    // give "/src". The macro must not end in a slash, as the first parent_path() would then remove
    // just that slash.
    const std::filesystem::path source =
        std::filesystem::path(TALVEXOR_TEST_DATA).parent_path().parent_path();
    std::ifstream in(source / "examples" / "installation.json");
    ASSERT_TRUE(in) << "examples/installation.json";
    const json installation = json::parse(in);
    // Stays null if no port has the path searched for, which the is_object() assertion below turns
    // into a clear failure.
    json ours;
    for (const json& port : installation.at("ports")) {
        if (port.at("path") == "/dev/ttyRS485-6") {
            ours = port;
        }
    }
    ASSERT_TRUE(ours.is_object());
    std::set<std::string> types;
    std::size_t ios = 0;
    for (const json& dev : ours.at("devices")) {
        types.insert(dev.at("type").get<std::string>());
        // The total over the port's devices, compared below with the number of ios the loader
        // returns.
        ios += dev.at("ios").size();
    }
    std::set<std::string> expected;
    for (const Model& m : kModels) {
        expected.insert(m.key);
    }
    EXPECT_EQ(types, expected);

    TraceCapture capture;
    brelund::TemplateCacheCleanupGuard guard;
    // Holds the selected port alone, so problems elsewhere in the example file do not influence
    // this test.
    const json cfg = {{"ports", json::array({ours})}};
    // Since the result is keyed by io id, equal counts mean that each io was built and also that
    // no two on this port share an id.
    EXPECT_EQ(brelund::parseIoStructure<IoInfo>(cfg, guard, false).size(), ios);
    for (const TraceLine& line : capture.lines()) {
        // Stricter than the count: a line at level 3 or above fails the test even if all the ios
        // were built.
        EXPECT_LT(line.level, 3) << line.message;
    }
}
