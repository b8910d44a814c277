// The controllers that report their alarms as arrays of codes: CAREL (ARIA, C_PCO), SCH M168 RIO, Zentek,
// Atlas and Wheil Orion HT.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "talvexor/devices/controllers/atlas.h"
#include "talvexor/devices/controllers/carel_universal.h"
#include "talvexor/devices/controllers/sch_m168_rio.h"
#include "talvexor/devices/controllers/wheil_orion_ht.h"
#include "talvexor/devices/controllers/zentek.h"
#include "talvexor/map.h"
#include "talvexor/templates/embedded_templates.h"
#include "trace_capture.h"

using brelund::CodeTable;
using brelund::IoInfo;

namespace brelund {
// Passed to parseIoStructure() by the loader tests. It has no members and no destructor of its
// own, so here its end of life triggers nothing.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

// Expected identity of one controller type. key selects the class in the factory maps, deviceType
// and id are what its template and the built objects must carry, and id is also the first part of
// the MQTT device name. text with length is the embedded template; the length is needed because
// text does not end in a zero byte, which EmbeddedTemplates checks.
struct Model {
    const char* key;
    const char* deviceType;
    const char* id;
    const unsigned char* text;
    uint32_t length;
};

// ARIA and C_PCO share one class and one code table, but each has its own template and so its own
// row.
const Model kModels[] = {
    {"ARIA", "CAREL micro ARIA", "carel_micro_aria", config_carel_micro_aria_json,
     config_carel_micro_aria_json_len},
    {"C_PCO", "CAREL c.pCO mini DIN", "carel_c_pco_mini_din", config_carel_c_pco_mini_din_json,
     config_carel_c_pco_mini_din_json_len},
    {"SCH_M168_RIO", "SCH_M168_RIO", "sch_m168_rio", config_sch_m168_rio_json, config_sch_m168_rio_json_len},
    {"ZENTEK", "Zentek", "zentek", config_zentek_json, config_zentek_json_len},
    {"ATLAS", "Atlas", "atlas", config_atlas_json, config_atlas_json_len},
    {"WHEIL_ORION_HT", "Wheil_Orion_HT", "wheil_orion_ht", config_wheil_orion_ht_json,
     config_wheil_orion_ht_json_len},
};

// Finds the row by comparing characters, since keys arrive as std::string. An unknown key throws,
// so a mistyped key ends the test instead of giving it a wrong model.
const Model& model(const std::string& key) {
    for (const Model& m : kModels) {
        if (key == m.key) {
            return m;
        }
    }
    throw std::invalid_argument("no model " + key);
}

// The address 12 comes back in the expected names: template id "zentek" gives the MQTT device
// "zentek_12". The "id" set here, "unit", appears in none of them.
json device(const std::string& key) {
    return {{"type", key}, {"id", "unit"}, {"address", 12}};
}

json io(const std::string& type, int port) {
    return {{"id", "io1"}, {"type", type}, {"port", port}};
}

// Builds an io through the factory map instead of naming the class, so the registration is
// exercised too. Exceptions from the factory pass through, which UnsupportedIos depends on.
std::unique_ptr<IoInfo> build(const std::string& key, const std::string& type, int port) {
    return GetFactoryMap<IoInfo>().at(key)(device(key), io(type, port));
}

// getTemplate() is called through Serial. The cast is to a reference, so an object of another kind
// throws std::bad_cast and is not read through a null pointer.
const brelund::Serial& serial(const IoInfo& object) {
    return dynamic_cast<const brelund::Serial&>(object);
}

// A set hides order and repeats. ArrayIos and EmbeddedTemplates therefore compare the size of the
// channel array as well.
std::set<std::string> names(const json& channels) {
    std::set<std::string> out;
    for (const json& channel : channels) {
        out.insert(channel.at("name").get<std::string>());
    }
    return out;
}

std::set<std::string> texts(const CodeTable& table) {
    std::set<std::string> out;
    for (const auto& row : table) {
        out.insert(row.first);
    }
    return out;
}

// Every (io type, port) that maps one template channel.
struct SingleIo {
    const char* key;
    const char* type;
    int port;
    const char* channel;
};

const std::vector<SingleIo>& singleIos() {
    // Built on first use by a lambda that runs once. SingleChannelIos walks the rows, and
    // EmbeddedTemplates takes from them the names a template must hold, so a new single channel of
    // a class needs a row here.
    static const std::vector<SingleIo> rows = [] {
        // The key is left empty because the rows hold for both CAREL keys and are filled in below.
        // Port 7 of meter_value has no row: it maps four channels, and CarelHeater covers it.
        const std::vector<SingleIo> carel = {
            {"", "control_value", 0, "Fan regulator setpoint"},
            {"", "control_value", 1, "Temperature regulator setpoint"},
            {"", "control_value", 2, "Manual switching season"},
            {"", "control_value", 3, "Reset alarms"},
            {"", "control_electricity", 0, "Operating mode"},
            {"", "meter_temperature", 0, "Outdoor temperature sensor"},
            {"", "meter_temperature", 1, "Air temperature sensor in the supply air duct"},
            {"", "meter_temperature", 2, "Return water temperature sensor for the water heater circuit"},
            {"", "meter_temperature", 3, "Room temperature sensor"},
            {"", "meter_temperature", 4, "Extract air temperature sensor"},
            {"", "meter_temperature", 5, "Extract air temperature sensor at the outlet of the recuperator"},
            {"", "meter_value", 0, "Fans speed command (feedback)"},
            {"", "meter_value", 1, "AO Dampers (0..100%)"},
            {"", "meter_value", 2, "AO Recuperator (0..100%)"},
            {"", "meter_value", 3, "AO Main water heater valve (0..100%)"},
            {"", "meter_value", 4, "AO Chilled water valve (0..100%)"},
            {"", "meter_value", 5, "AO DX capacity (0..100%)"},
            {"", "meter_value", 6, "AO Main electric heater (0..100%)"},
            {"", "meter_state", 0, "Unit ON status"},
            {"", "meter_state", 1, "Critical alarms active"},
            {"", "meter_state", 2, "Non-critical alarms active"},
            {"", "meter_state", 3, "DI Fire alarm"},
            {"", "meter_state", 4, "DO Dampers control (ON|OFF)"},
            {"", "meter_state", 5, "DO Recuperator control (ON|OFF)"},
            {"", "meter_state", 6, "DO Main heater pump"},
            {"", "meter_state", 7, "DO Chilled water pump"},
            {"", "meter_state", 8, "DI Supply fan status"},
            {"", "meter_state", 9, "DI Exhaust fan status"},
            {"", "meter_state", 10, "DO Power electric heater 2"},
            {"", "meter_state", 11, "DO Main electric heater stage 1"},
            {"", "meter_state", 12, "DO Main electric heater stage 2"},
            {"", "meter_state", 13, "DO Main electric heater stage 3"},
            {"", "meter_state", 14, "DO Main electric heater stage 4"},
            {"", "meter_state", 15, "Manual switching season"},
            {"", "meter_state", 16, "DO Supply fan"},
            {"", "meter_state", 17, "DO Extract fan"},
        };
        std::vector<SingleIo> all;
        for (const char* key : {"ARIA", "C_PCO"}) {
            // row is a copy, so the shared list keeps its empty keys. The 36 rows become 72, first
            // those of ARIA, then those of C_PCO.
            for (SingleIo row : carel) {
                row.key = key;
                all.push_back(row);
            }
        }
        // A channel may stand in several rows: PID_heat is control_value port 2 and meter_value
        // port 5 of SCH_M168_RIO. For control_electricity of that controller, ports 0, 5 and -3
        // must give the same channel, so an odd port is accepted there and not refused.
        const std::vector<SingleIo> others = {
            {"SCH_M168_RIO", "control_value", 1, "Tprit_Задание"},
            {"SCH_M168_RIO", "control_value", 2, "PID_heat"},
            {"SCH_M168_RIO", "control_value", 3, "PID_cold"},
            {"SCH_M168_RIO", "control_value", 4, "PID_recup"},
            {"SCH_M168_RIO", "control_value", 5, "mbs_Slave3_Hz"},
            {"SCH_M168_RIO", "control_value", 6, "mbs_Slave4_Hz"},
            {"SCH_M168_RIO", "control_value", 7, "Termostat_Reset"},
            {"SCH_M168_RIO", "control_electricity", 0, "MAIN_OnOff"},
            {"SCH_M168_RIO", "control_electricity", 5, "MAIN_OnOff"},
            {"SCH_M168_RIO", "control_electricity", -3, "MAIN_OnOff"},
            {"SCH_M168_RIO", "meter_state", 0, "MAIN_OnOff"},
            {"SCH_M168_RIO", "meter_state", 1, "Pump"},
            {"SCH_M168_RIO", "meter_state", 2, "Rekup"},
            {"SCH_M168_RIO", "meter_state", 3, "fan_P"},
            {"SCH_M168_RIO", "meter_state", 4, "fan_V"},
            {"SCH_M168_RIO", "meter_value", 1, "fan_P"},
            {"SCH_M168_RIO", "meter_value", 2, "fan_P_damper"},
            {"SCH_M168_RIO", "meter_value", 3, "fan_V"},
            {"SCH_M168_RIO", "meter_value", 4, "fan_V_damper"},
            {"SCH_M168_RIO", "meter_value", 5, "PID_heat"},
            {"SCH_M168_RIO", "meter_value", 6, "PID_cold"},
            {"SCH_M168_RIO", "meter_value", 7, "PID_recup"},
            {"SCH_M168_RIO", "meter_value", 8, "mbs_Slave3_Hz"},
            {"SCH_M168_RIO", "meter_value", 9, "mbs_Slave4_Hz"},
            {"SCH_M168_RIO", "meter_temperature", 1, "Tnar"},
            {"SCH_M168_RIO", "meter_temperature", 2, "Tobr"},
            {"SCH_M168_RIO", "meter_temperature", 3, "Tprit"},
            {"SCH_M168_RIO", "meter_temperature", 4, "Tvit_1"},
            {"SCH_M168_RIO", "meter_temperature", 5, "Tvit_2"},
            {"ZENTEK", "control_value", 0, "error_reset"},
            {"ZENTEK", "control_value", 1, "winter_summer_transition"},
            {"ZENTEK", "control_value", 2, "channel_temp_setting"},
            {"ZENTEK", "control_value", 3, "channel_temp_setting_2"},
            {"ZENTEK", "control_value", 4, "winter_summer_transition_temp_setting"},
            {"ZENTEK", "control_value", 5, "supply_fan_1_speed"},
            {"ZENTEK", "control_value", 6, "supply_fan_2_speed"},
            {"ZENTEK", "control_value", 7, "supply_fan_3_speed"},
            {"ZENTEK", "control_value", 8, "supply_fan_4_speed"},
            {"ZENTEK", "control_value", 9, "supply_fan_5_speed"},
            {"ZENTEK", "control_value", 10, "exhaust_fan_1_speed"},
            {"ZENTEK", "control_value", 11, "exhaust_fan_2_speed"},
            {"ZENTEK", "control_value", 12, "exhaust_fan_3_speed"},
            {"ZENTEK", "control_value", 13, "exhaust_fan_4_speed"},
            {"ZENTEK", "control_value", 14, "exhaust_fan_5_speed"},
            {"ZENTEK", "control_electricity", 0, "on_off_mode"},
            {"ZENTEK", "meter_state", 1, "supply_fan_1_running"},
            {"ZENTEK", "meter_state", 2, "supply_fan_2_status"},
            {"ZENTEK", "meter_value", 1, "supply_fan_performance"},
            {"ZENTEK", "meter_value", 2, "exhaust_fan_performance"},
            {"ZENTEK", "meter_value", 3, "water_heater_performance"},
            {"ZENTEK", "meter_value", 4, "electric_heater_performance"},
            {"ZENTEK", "meter_value", 5, "freon_cooler_performance"},
            {"ZENTEK", "meter_value", 6, "recuperator_performance"},
            {"ZENTEK", "meter_value", 7, "water_cooler_performance"},
            {"ZENTEK", "meter_value", 8, "recirculation_performance"},
            {"ZENTEK", "meter_value", 9, "humidifier_performance"},
            {"ZENTEK", "meter_value", 10, "recuperator_efficiency"},
            {"ZENTEK", "meter_temperature", 1, "supply_air_temp"},
            {"ZENTEK", "meter_temperature", 2, "supply_air_temp_2"},
            {"ZENTEK", "meter_temperature", 3, "outside_air_temp"},
            {"ZENTEK", "meter_temperature", 4, "return_water_temp"},
            {"ZENTEK", "meter_temperature", 5, "room_air_temp"},
            {"ZENTEK", "meter_temperature", 6, "exhaust_air_temp"},
            {"ZENTEK", "meter_humidity", 1, "humidity"},
            {"ZENTEK", "meter_co2", 1, "co_concentration"},
            {"ATLAS", "control_value", 0, "reset_active_alarms"},
            {"ATLAS", "control_value", 1, "set_temperature"},
            {"ATLAS", "control_value", 2, "pump_mode"},
            {"ATLAS", "control_value", 3, "fan_speed"},
            {"ATLAS", "control_electricity", 0, "start_stop"},
            {"ATLAS", "meter_state", 1, "system_state"},
            {"ATLAS", "meter_state", 2, "current_task_number"},
            {"ATLAS", "meter_temperature", 1, "current_supply_air_temp"},
            {"ATLAS", "meter_temperature", 2, "current_outdoor_air_temp"},
            {"ATLAS", "meter_temperature", 3, "current_return_water_temp"},
            {"ATLAS", "meter_temperature", 4, "current_temp_before_rekuperator"},
            {"ATLAS", "meter_temperature", 5, "current_temp_after_rekuperator"},
            {"WHEIL_ORION_HT", "control_electricity", 1, "unit_onoff_bms"},
            {"WHEIL_ORION_HT", "control_electricity", 2, "unit_onoff_local"},
            {"WHEIL_ORION_HT", "control_state", 1, "bms_control_enable"},
            {"WHEIL_ORION_HT", "control_state", 2, "perf_request_flag"},
            {"WHEIL_ORION_HT", "control_state", 3, "alarm_reset"},
            {"WHEIL_ORION_HT", "control_state", 4, "schedule_enable"},
            {"WHEIL_ORION_HT", "control_state", 5, "schedule_mode_second_sp"},
            {"WHEIL_ORION_HT", "control_value", 1, "perf_request_0_1000"},
            {"WHEIL_ORION_HT", "control_value", 2, "setpoint_cooling"},
            {"WHEIL_ORION_HT", "control_value", 3, "cond_fan_inv_speed_min_pct"},
            {"WHEIL_ORION_HT", "control_value", 4, "cond_fan_inv_speed_max_pct"},
            {"WHEIL_ORION_HT", "meter_temperature", 1, "pid_water_temp"},
            {"WHEIL_ORION_HT", "meter_temperature", 2, "water_temp_out"},
            {"WHEIL_ORION_HT", "meter_temperature", 3, "water_temp_in"},
            {"WHEIL_ORION_HT", "meter_temperature", 4, "current_setpoint"},
            {"WHEIL_ORION_HT", "meter_temperature", 5, "outdoor_air_temp"},
            {"WHEIL_ORION_HT", "meter_value", 1, "machine_state"},
            {"WHEIL_ORION_HT", "meter_value", 2, "dx_power_request_pct"},
            {"WHEIL_ORION_HT", "meter_value", 3, "requested_capacity_by_control_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 4, "running_consumer_pumps_qty"},
            {"WHEIL_ORION_HT", "meter_value", 5, "delivered_capacity_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 6, "freecooling_control_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 7, "pump1_ao_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 8, "pump2_ao_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 9, "pump3_ao_0_1000"},
            {"WHEIL_ORION_HT", "meter_value", 10, "freecooling_pct"},
        };
        all.insert(all.end(), others.begin(), others.end());
        return all;
    }();
    return rows;
}

// The ios that gather a code table.
struct ArrayIo {
    const char* key;
    int port;
    const CodeTable& table;
    // Written out by hand, so a row lost from or added to the table is noticed; comparing the
    // table with itself would not show it.
    std::size_t rows;
};

const std::vector<ArrayIo>& arrayIos() {
    // WHEIL_ORION_HT stands twice: port 0 gathers errors and port 1 gathers states, each with a
    // table of its own.
    static const std::vector<ArrayIo> rows = {
        {"ARIA", 0, brelund::carel_universal::m_errors, 55},
        {"C_PCO", 0, brelund::carel_universal::m_errors, 55},
        {"SCH_M168_RIO", 0, brelund::sch_m168_rio::m_errors, 10},
        {"ZENTEK", 0, brelund::zentek::m_errors, 36},
        {"ATLAS", 0, brelund::atlas::m_errors, 16},
        {"WHEIL_ORION_HT", 0, brelund::wheil_orion_ht::m_errors, 169},
        {"WHEIL_ORION_HT", 1, brelund::wheil_orion_ht::m_states, 69},
    };
    return rows;
}

// In feeding order: index 0 is stage 1. CarelHeater uses the index to pair each stage with its
// readings.
const char* const kHeaterStages[] = {"DO Main electric heater stage 1", "DO Main electric heater stage 2",
                                     "DO Main electric heater stage 3", "DO Main electric heater stage 4"};

json embeddedTemplate(const Model& m) {
    return json::parse(std::string(reinterpret_cast<const char*>(m.text), m.length));
}

}  // namespace

TEST(AlarmControllers, Registry) {
    // Each key must be found as a plain io, as a Serial and as a Modbus device, and must stay out
    // of the maps of the three other kinds.
    for (const Model& m : kModels) {
        EXPECT_EQ(GetFactoryMap<IoInfo>().count(m.key), 1u) << m.key;
        EXPECT_EQ(GetFactoryMap<brelund::Serial>().count(m.key), 1u) << m.key;
        EXPECT_EQ(GetFactoryMap<brelund::Modbus>().count(m.key), 1u) << m.key;
        EXPECT_EQ(GetFactoryMap<brelund::Mercury>().count(m.key), 0u) << m.key;
        EXPECT_EQ(GetFactoryMap<brelund::ZigBeeIoInfo>().count(m.key), 0u) << m.key;
        EXPECT_EQ(GetFactoryMap<brelund::RemoteSource>().count(m.key), 0u) << m.key;
    }
    // Port 1 of meter_temperature is valid for each of the six models, so the casts below can use
    // the same kind of io.
    const json temperature = io("meter_temperature", 1);
    // The cast checks the class behind the entry, not only that there is one. ARIA and C_PCO are
    // asked through different maps and must give the same class. The temporary object lives until
    // the end of the full expression, so the raw pointer is still valid when it is compared.
    EXPECT_NE(dynamic_cast<brelund::carel_universal*>(
                  GetFactoryMap<brelund::Modbus>().at("ARIA")(device("ARIA"), temperature).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<brelund::carel_universal*>(
                  GetFactoryMap<brelund::Serial>().at("C_PCO")(device("C_PCO"), temperature).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<brelund::sch_m168_rio*>(build("SCH_M168_RIO", "meter_temperature", 1).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<brelund::zentek*>(build("ZENTEK", "meter_temperature", 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<brelund::atlas*>(build("ATLAS", "meter_temperature", 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<brelund::wheil_orion_ht*>(build("WHEIL_ORION_HT", "meter_temperature", 1).get()),
              nullptr);
}

TEST(AlarmControllers, SingleChannelIos) {
    for (const SingleIo& row : singleIos()) {
        SCOPED_TRACE(std::string(row.key) + " " + row.type + " " + std::to_string(row.port));
        const Model& m = model(row.key);
        const auto object = build(row.key, row.type, row.port);
        // Comparing the whole map also rules out extra channels; the only channel must then be the
        // one that is pinged.
        EXPECT_EQ(object->channels, (brelund::ChannelMap{{row.channel, "value"}}));
        EXPECT_EQ(object->pingChannel, row.channel);
        // Template id and device address: for SCH_M168_RIO the name is "sch_m168_rio_12". The ping
        // topic is built on the same name.
        const std::string mqttDevice = std::string(m.id) + "_12";
        EXPECT_EQ(object->name, mqttDevice);
        EXPECT_EQ(object->getPingTopic(),
                  "/devices/" + mqttDevice + "/controls/" + row.channel + "/meta/error");
        EXPECT_EQ(object->deviceType, m.deviceType);
        EXPECT_TRUE(object->initList.is_null());
        // A single channel gives one element whatever count is passed in; the 9 is there to show
        // that it has no effect.
        EXPECT_EQ(object->getTargetSize("value", 9), 1);
        // The template cut down to this io: the frame around the channels stays, and of the
        // channels only the mapped one is left, still disabled.
        const json expected = {{"device_type", m.deviceType},
                               {"device",
                                {{"name", m.deviceType},
                                 {"id", m.id},
                                 {"channels", {{{"name", row.channel}, {"enabled", false}}}}}}};
        EXPECT_EQ(serial(*object).getTemplate(), expected);

        // Readings are stored as they come, as floats.
        json frame;
        // The arguments run avg, max, min, so 2.5 belongs to "avg", 3 to "max" and -1 to "min". As
        // 3 and 3.0 compare equal in json, the type is checked separately.
        object->processValue(frame, row.channel, 2.5, 3, -1);
        EXPECT_EQ(frame, (json{{"value", {{"max", {3.0}}, {"avg", {2.5}}, {"min", {-1.0}}}}}));
        EXPECT_TRUE(frame["value"]["max"][0].is_number_float());
    }
}

TEST(AlarmControllers, ArrayIos) {
    for (const ArrayIo& row : arrayIos()) {
        SCOPED_TRACE(std::string(row.key) + " port " + std::to_string(row.port));
        const auto object = build(row.key, "meter_state_array", row.port);
        ASSERT_EQ(row.table.size(), row.rows);
        // Equal size plus each text found means the map and the table hold the same texts; neither
        // check is enough alone.
        EXPECT_EQ(object->channels.size(), row.rows);
        for (const auto& code : row.table) {
            EXPECT_EQ(object->channels.count(code.first), 1u) << code.first;
        }
        for (const auto& channel : object->channels) {
            EXPECT_EQ(channel.second, "value");
        }
        EXPECT_EQ(object->channels.count(object->pingChannel), 1u);
        EXPECT_TRUE(object->initList.is_null());
        // Here the count passed in comes back unchanged, unlike for the single-channel ios, since
        // these arrays hold a varying number of codes.
        EXPECT_EQ(object->getTargetSize("value", 12), 12);
        EXPECT_EQ(object->getTargetSize("value", static_cast<int>(row.rows)), static_cast<int>(row.rows));

        const json shrunk = serial(*object).getTemplate();
        const json& channels = shrunk["device"]["channels"];
        EXPECT_EQ(names(channels), texts(row.table));
        EXPECT_EQ(channels.size(), row.rows);
        EXPECT_TRUE(std::is_sorted(channels.begin(), channels.end(), [](const json& a, const json& b) {
            return a["name"].get<std::string>() < b["name"].get<std::string>();
        }));

        // A quiet period leaves the arrays empty.
        json frame;
        for (const auto& code : row.table) {
            object->processValue(frame, code.first, 0, 0, 0);
        }
        EXPECT_EQ(
            frame,
            (json{{"value", {{"avg", json::array()}, {"max", json::array()}, {"min", json::array()}}}}));
    }
}

TEST(AlarmControllers, AlarmCodesOfOnePeriod) {
    struct Case {
        const char* key;
        int port;
        std::vector<std::pair<const char*, double>> readings;  // channel, the one non-zero reading
        json codes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows cover the rules one by one. 3112 before 900 shows feeding order, the repeated
    // Otkaz_PC_R is stored once, a reading of 0 stores nothing, and NaN stores code 57. In the
    // last row manual_mode_active has code 0 and is left out, while -1 counts as non-zero and
    // leaves 51.
    const Case cases[] = {
        {"ZENTEK", 0, {{"error_code_2_recuperator_failure", 1}, {"error_code_1_fire", 1}}, {3112, 900}},
        {"ARIA", 0, {{"A41 Fire alarm", 1}, {"A03 Outdoor sensor fault", 0}}, {41}},
        {"C_PCO",
         0,
         {{"A57 Additional heater temperature sensor fault", nan}, {"A01 EEPROM frequent write", 2}},
         {57, 1}},
        {"SCH_M168_RIO", 0, {{"Otkaz_PC_R", 1}, {"ALARM", 1}, {"Otkaz_PC_R", 1}}, {59, 50}},
        {"ATLAS", 0, {{"heater_freezing_threat", 1}, {"io_board_failure", 1}}, {2115, 2100}},
        {"WHEIL_ORION_HT", 0, {{"c2_evd_eeprom", 1}, {"general_alarm", 1}}, {163, 7}},
        {"WHEIL_ORION_HT", 1, {{"c3_low_pressure_switch", 1}, {"c3_high_pressure_switch", 1}}, {195, 194}},
        {"WHEIL_ORION_HT", 1, {{"manual_mode_active", 1}, {"c1_compressor1_on", -1}}, {51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " port " + std::to_string(c.port));
        const auto object = build(c.key, "meter_state_array", c.port);
        json frame;
        for (const auto& [channel, reading] : c.readings) {
            // Only the last argument, min, carries the reading. The code still has to appear in
            // "avg" and "max", because one non-zero reading is enough for the three arrays.
            object->processValue(frame, channel, 0, 0, reading);
        }
        EXPECT_EQ(frame, (json{{"value", {{"avg", c.codes}, {"max", c.codes}, {"min", c.codes}}}}));
    }

    const auto alarms = build("ATLAS", "meter_state_array", 0);
    // start_stop is a channel of the Atlas template but not of its alarm io. The number in "value"
    // is of the wrong type too, so a std::runtime_error, from which json errors do not derive,
    // shows that the channel is checked before the cell.
    json frame = {{"value", 1}};
    EXPECT_THROW(alarms->processValue(frame, "start_stop", 1, 1, 1), std::runtime_error);
    EXPECT_EQ(frame, (json{{"value", 1}}));
}

TEST(AlarmControllers, CarelHeater) {
    for (const char* key : {"ARIA", "C_PCO"}) {
        SCOPED_TRACE(key);
        const auto heater = build(key, "meter_value", 7);
        EXPECT_EQ(heater->channels.size(), 4u);
        for (const char* stage : kHeaterStages) {
            EXPECT_EQ(heater->channels.count(stage), 1u) << stage;
        }
        EXPECT_EQ(heater->channels.count(heater->pingChannel), 1u);
        // Four channels go in but one percentage comes out, so the size is 1 even when 4 is
        // passed.
        EXPECT_EQ(heater->getTargetSize("value", 4), 1);
        EXPECT_EQ(names(serial(*heater).getTemplate()["device"]["channels"]),
                  std::set<std::string>(std::begin(kHeaterStages), std::end(kHeaterStages)));

        // The state io of stage 4 maps the same channel on its own.
        const auto stage4 = build(key, "meter_state", 14);
        EXPECT_EQ(stage4->channels, (brelund::ChannelMap{{"DO Main electric heater stage 4", "value"}}));
    }

    const auto heater = build("ARIA", "meter_value", 7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    json frame;
    // Column i belongs to stage i + 1. The non-zero readings decide the result: three of four in
    // max, two in avg, and one in min, where NaN counts as a stage that is on.
    const double avg[] = {1, 0, 1, 0};
    const double max[] = {1, 1, 1, 0};
    const double min[] = {0, 0, nan, 0};
    for (int i = 0; i < 3; ++i) {
        heater->processValue(frame, kHeaterStages[i], avg[i], max[i], min[i]);
    }
    EXPECT_EQ(frame["value"]["max"], (json{1.0, 1.0, 1.0}));
    EXPECT_EQ(frame["value"]["avg"], (json{1.0, 0.0, 1.0}));
    // The fourth reading completes the set and the arrays collapse to one element each: 3 * 25 =
    // 75 for max, 2 * 25 = 50 for avg and 1 * 25 = 25 for min.
    heater->processValue(frame, kHeaterStages[3], avg[3], max[3], min[3]);
    EXPECT_EQ(frame, (json{{"value", {{"max", {75.0}}, {"avg", {50.0}}, {"min", {25.0}}}}}));
    EXPECT_TRUE(frame["value"]["max"][0].is_number_float());

    // Further calls in the same frame append; only "max" reaching four elements forms a percentage again.
    heater->processValue(frame, kHeaterStages[0], 0, 0, 0);
    heater->processValue(frame, kHeaterStages[1], 0, 1, 0);
    EXPECT_EQ(frame["value"]["max"], (json{75.0, 0.0, 1.0}));
    // max becomes 75, 0, 1, 0: four elements, two of them non-zero, so 50. The old 75 counts as
    // one stage that is on, not by its size. avg is 50, 0, 0, 0 and min 25, 0, 0, 0, each with one
    // non-zero element, so both give 25.
    heater->processValue(frame, kHeaterStages[2], 0, 0, 0);
    EXPECT_EQ(frame, (json{{"value", {{"max", {50.0}}, {"avg", {25.0}}, {"min", {25.0}}}}}));

    json other;
    // "DO Supply fan" is a CAREL channel, but this io does not map it. The frame stays null, so
    // the check comes before anything is written.
    EXPECT_THROW(heater->processValue(other, "DO Supply fan", 1, 1, 1), std::runtime_error);
    EXPECT_TRUE(other.is_null());
}

TEST(AlarmControllers, UnsupportedIos) {
    struct Case {
        const char* key;
        const char* type;
        int port;
        const char* message;
    };
    // Ports just outside a range or negative, and a type the class does not offer. WHEIL_ORION_HT
    // has two texts of its own, one for meter_state_array and one for the other types tried here.
    // The texts are compared in full, so a change of wording in a class has to be made here too.
    const Case cases[] = {
        {"ARIA", "control_value", 4, "ARIA: unsupported io type 'control_value' port 4"},
        {"C_PCO", "meter_state_array", 1, "C_PCO: unsupported io type 'meter_state_array' port 1"},
        {"ARIA", "meter_value", -7, "ARIA: unsupported io type 'meter_value' port -7"},
        {"C_PCO", "meter_humidity", 0, "C_PCO: unsupported io type 'meter_humidity' port 0"},
        {"SCH_M168_RIO", "meter_temperature", 0,
         "SCH_M168_RIO: unsupported io type 'meter_temperature' port 0"},
        {"SCH_M168_RIO", "meter_state_array", 1,
         "SCH_M168_RIO: unsupported io type 'meter_state_array' port 1"},
        {"ZENTEK", "meter_state", 0, "ZENTEK: unsupported io type 'meter_state' port 0"},
        {"ZENTEK", "control_electricity", 1, "ZENTEK: unsupported io type 'control_electricity' port 1"},
        {"ATLAS", "control_value", 4, "ATLAS: unsupported io type 'control_value' port 4"},
        {"ATLAS", "meter_temperature", -1, "ATLAS: unsupported io type 'meter_temperature' port -1"},
        {"WHEIL_ORION_HT", "meter_state_array", 2, "meter_state_array: неподдерживаемый port=2"},
        {"WHEIL_ORION_HT", "meter_state_array", -1, "meter_state_array: неподдерживаемый port=-1"},
        {"WHEIL_ORION_HT", "meter_value", 11,
         "Конфигурация \"type='meter_value', port=11\" не поддерживается"},
        {"WHEIL_ORION_HT", "meter_temperature", 0,
         "Конфигурация \"type='meter_temperature', port=0\" не поддерживается"},
    };
    for (const Case& c : cases) {
        try {
            build(c.key, c.type, c.port);
            // Reached only when nothing was thrown. ADD_FAILURE() lets the loop go on to the
            // remaining rows, while an exception that is not a std::runtime_error leaves the test.
            ADD_FAILURE() << "built " << c.key << " " << c.type << " " << c.port;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(AlarmControllers, CodeTables) {
    EXPECT_EQ(brelund::carel_universal::m_errors.size(), 55u);
    EXPECT_EQ(brelund::sch_m168_rio::m_errors.size(), 10u);
    EXPECT_EQ(brelund::zentek::m_errors.size(), 36u);
    EXPECT_EQ(brelund::atlas::m_errors.size(), 16u);
    EXPECT_EQ(brelund::wheil_orion_ht::m_errors.size(), 169u);
    EXPECT_EQ(brelund::wheil_orion_ht::m_states.size(), 69u);

    // CAREL alarm texts carry their number: "Ann ...", numbers 1 to 57 without 9 and 40.
    std::set<int> carelCodes;
    for (const auto& [text, code] : brelund::carel_universal::m_errors) {
        // Code 1 must start the text with "A01 " and code 41 with "A41 ". The blank is included,
        // so the number is compared whole.
        EXPECT_EQ(text.substr(0, 4), fmt::format("A{:02} ", code)) << text;
        carelCodes.insert(code);
    }
    // Together these checks leave one possibility: 55 different codes between 1 and 57, without 9
    // and 40, are exactly the remaining numbers, as 57 - 2 = 55.
    EXPECT_EQ(carelCodes.size(), 55u);
    EXPECT_EQ(*carelCodes.begin(), 1);
    EXPECT_EQ(*carelCodes.rbegin(), 57);
    EXPECT_EQ(carelCodes.count(9) + carelCodes.count(40), 0u);

    // Rows picked from each table to pin text and code together; the counts alone would not notice
    // two codes exchanged.
    struct Sample {
        const CodeTable& table;
        std::vector<std::pair<const char*, int>> rows;
    };
    const Sample samples[] = {
        {brelund::carel_universal::m_errors,
         {{"A01 EEPROM frequent write", 1},
          {"A11 Start forbidden: low return temp | wrong valve pos", 11},
          {"A41 Fire alarm", 41}}},
        {brelund::sch_m168_rio::m_errors, {{"ALARM", 50}, {"Filter", 52}, {"Otkaz_PC_R", 59}}},
        {brelund::zentek::m_errors,
         {{"error_code_1_fire", 900},
          {"error_code_1_supply_fan_pressure_switch_1", 914},
          {"error_code_2_supply_fan_pressure_switch_2", 3100},
          {"error_code_2_supply_2_temp_sensor_failure", 3114},
          {"error_code_3_low_recuperator_efficiency", 1000},
          {"error_code_3_co_sensor_failure", 1005}}},
        {brelund::atlas::m_errors,
         {{"io_board_failure", 2100}, {"fire_alarm", 2107}, {"heater_freezing_threat", 2115}}},
        {brelund::wheil_orion_ht::m_errors,
         {{"free_cooling_problem", 6},
          {"high_chilled_water_temp_alarm", 45},
          {"c1_compressor1_overload_in", 54},
          {"c2_evd_eeprom", 163},
          {"c3_source_fan_overload", 189},
          {"c4_low_outlet_water_temp_evap", 290}}},
        {brelund::wheil_orion_ht::m_states,
         {{"manual_mode_active", 0},
          {"consumer_flow_switch_contact", 39},
          {"c1_low_pressure_switch", 72},
          {"c2_low_pressure_switch", 133},
          {"c3_high_pressure_switch", 194},
          {"c3_low_pressure_switch", 195},
          {"c4_low_pressure_switch", 255},
          {"c4_operating_range_high_discharge_temp", 273}}},
    };
    for (const Sample& sample : samples) {
        for (const auto& [text, code] : sample.rows) {
            ASSERT_EQ(sample.table.count(text), 1u) << text;
            EXPECT_EQ(sample.table.at(text), code) << text;
        }
    }
}

TEST(AlarmControllers, WheilCircuitBlocks) {
    // Each circuit repeats the flags of circuit 1, 61 codes further on; circuit 3 swaps its pressure
    // switches.
    struct Table {
        const CodeTable& table;
        // Rows that belong to the unit as a whole and to no circuit. The rest, 169 - 29 = 140
        // errors and 69 - 9 = 60 states, are circuit rows and must divide by four.
        std::size_t unitRows;
    };
    const Table tables[] = {
        {brelund::wheil_orion_ht::m_errors, 29},
        {brelund::wheil_orion_ht::m_states, 9},
    };
    // Lives across both tables, so a code may not occur twice even when one use is an error and
    // the other a state.
    std::set<int> seen;
    for (const Table& t : tables) {
        std::size_t circuitRows = 0;
        for (const auto& [text, code] : t.table) {
            EXPECT_GE(code, 0) << text;
            EXPECT_LE(code, 290) << text;
            EXPECT_TRUE(seen.insert(code).second) << "code " << code << " twice";
            // A circuit row starts with 'c', a digit and '_'. The length is tested first so that
            // text[2] exists. consumer_flow_switch_contact also starts with 'c' but has no '_' in
            // that place and counts as a unit row.
            if (text.size() < 3 || text[0] != 'c' || text[2] != '_') {
                continue;
            }
            ++circuitRows;
            const int circuit = text[1] - '0';
            ASSERT_GE(circuit, 1) << text;
            ASSERT_LE(circuit, 4) << text;
            // Replaces the circuit digit to find the same flag in circuit 1: "c2_evd_eeprom" is
            // looked up as "c1_evd_eeprom".
            const std::string first = "c1" + text.substr(2);
            ASSERT_EQ(t.table.count(first), 1u) << text;
            // c4_low_pressure_switch is 72 + 61 * 3 = 255, with 72 the code of
            // c1_low_pressure_switch. For circuit 1 the offset is 0 and the row is compared with
            // itself.
            int expected = t.table.at(first) + 61 * (circuit - 1);
            if (text == "c3_high_pressure_switch" || text == "c3_low_pressure_switch") {
                const bool high = text == "c3_high_pressure_switch";
                // Circuit 3 lies 61 * 2 = 122 further on, but its high switch follows the low one
                // of circuit 1: 72 + 122 = 194. Its low switch takes the code of
                // c1_high_pressure_switch plus 122, which is 195.
                expected = t.table.at(high ? "c1_low_pressure_switch" : "c1_high_pressure_switch") + 122;
            }
            EXPECT_EQ(code, expected) << text;
        }
        // Catches a circuit row whose name does not have the expected form, as it would be counted
        // with the unit rows.
        EXPECT_EQ(t.table.size() - circuitRows, t.unitRows);
        EXPECT_EQ(circuitRows % 4, 0u);
    }
}

TEST(AlarmControllers, EmbeddedTemplates) {
    // Every name a class can map, per template.
    std::map<std::string, std::set<std::string>> mapped;
    for (const SingleIo& row : singleIos()) {
        mapped[row.key].insert(row.channel);
    }
    for (const ArrayIo& row : arrayIos()) {
        for (const auto& code : row.table) {
            mapped[row.key].insert(code.first);
        }
    }
    // These names are in singleIos() already through meter_state ports 11 to 14; they are added
    // again for the percentage io, and the set absorbs the repeats.
    for (const char* stage : kHeaterStages) {
        mapped["ARIA"].insert(stage);
        mapped["C_PCO"].insert(stage);
    }

    for (const Model& m : kModels) {
        SCOPED_TRACE(m.key);
        // Guards the next check, which reads the byte at length - 1; the length is unsigned, so
        // with 0 the index would wrap around.
        ASSERT_GT(m.length, 0u);
        // A zero byte at the end would mean that the length counts a terminator, which is not part
        // of the JSON text.
        EXPECT_NE(m.text[m.length - 1], 0);
        const json root = embeddedTemplate(m);
        // With the two keys looked up below, a size of 2 rules out further keys; the size of 3 for
        // the device works the same way, with id, name and channels.
        EXPECT_EQ(root.size(), 2u);
        EXPECT_EQ(root.at("device_type"), m.deviceType);
        const json& dev = root.at("device");
        EXPECT_EQ(dev.size(), 3u);
        EXPECT_EQ(dev.at("id"), m.id);
        EXPECT_EQ(dev.at("name"), m.deviceType);
        const json& channels = dev.at("channels");
        for (const json& channel : channels) {
            // The expected object is built from the channel's own name, so the comparison tests
            // that it holds nothing but a name and "enabled" set to false.
            EXPECT_EQ(channel, (json{{"name", channel.at("name")}, {"enabled", false}}));
        }
        // Each name once, and no name the classes do not map.
        EXPECT_EQ(names(channels).size(), channels.size());
        // Equality works in both directions: a name that a class maps but the template lacks fails
        // here as well.
        EXPECT_EQ(names(channels), mapped.at(m.key));
    }
    // The one Cyrillic name, byte for byte.
    const json sch = embeddedTemplate(model("SCH_M168_RIO"));
    EXPECT_EQ(names(sch["device"]["channels"])
                  .count("Tprit_\xD0\x97\xD0\xB0\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5"),
              1u);
}

TEST(AlarmControllers, Loader) {
    // Has to exist before the loader runs, as the lines about the refused ios are read from it
    // afterwards.
    TraceCapture capture;
    // Three ios that ARIA supports and one that it does not: its control_value ends at port 3. The
    // device that follows in cfg shows that loading goes on after the bad one.
    const json ios = json::array({
        {{"id", "t"}, {"type", "meter_temperature"}, {"port", 3}},
        {{"id", "alarms"}, {"type", "meter_state_array"}, {"port", 0}},
        {{"id", "heater"}, {"type", "meter_value"}, {"port", 7}},
        {{"id", "bad"}, {"type", "control_value"}, {"port", 4}},
    });
    const json cfg = {{"ports",
                       {{{"devices",
                          {{{"type", "ARIA"}, {"id", "ahu"}, {"address", 3}, {"ios", ios}},
                           {{"type", "WHEIL_ORION_HT"},
                            {"id", "chiller"},
                            {"address", 4},
                            {"ios",
                             {{{"id", "states"}, {"type", "meter_state_array"}, {"port", 1}},
                              {{"id", "bad2"}, {"type", "meter_state_array"}, {"port", 5}}}}}}}}}}};
    brelund::TemplateCacheCleanupGuard guard;
    // The result is keyed by io id. The call must return despite the bad ios, leaving out just
    // those two.
    const auto result = brelund::parseIoStructure<IoInfo>(cfg, guard, false);
    std::set<std::string> ids;
    for (const auto& entry : result) {
        ids.insert(entry.first);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"alarms", "heater", "states", "t"}));
    // Address 3 and the template id form the name; the configured device id "ahu" does not appear
    // in the topic. Port 3 of meter_temperature is the room sensor.
    EXPECT_EQ(result.at("t")->getPingTopic(),
              "/devices/carel_micro_aria_3/controls/Room temperature sensor/meta/error");
    EXPECT_EQ(result.at("states")->channels.size(), 69u);

    std::vector<std::string> failures;
    for (const TraceLine& line : capture.lines()) {
        if (line.level == 4 && line.unit == "map.cpp" && line.function == "parseIoStructure") {
            failures.push_back(line.message);
        }
    }
    // Asserted because the two elements are read by index next; they are expected in the order of
    // the devices.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find(
                  "io id=bad type=control_value port=4: ARIA: unsupported io type 'control_value' port 4"),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[1].find(
                  "io id=bad2 type=meter_state_array port=5: meter_state_array: неподдерживаемый port=5"),
              std::string::npos)
        << failures[1];
}

TEST(AlarmControllers, SampleInstallation) {
    const std::filesystem::path source =
        std::filesystem::path(TALVEXOR_TEST_DATA).parent_path().parent_path();
    std::ifstream in(source / "examples" / "installation.json");
    ASSERT_TRUE(in) << "examples/installation.json";
    const json installation = json::parse(in);
    // Stays null when no port has the path, which the assertion after the loop turns into a plain
    // failure.
    json ours;
    for (const json& port : installation.at("ports")) {
        if (port.at("path") == "/dev/ttyRS485-4") {
            ours = port;
        }
    }
    ASSERT_TRUE(ours.is_object());
    std::set<std::string> keys;
    std::size_t ios = 0;
    for (const json& dev : ours.at("devices")) {
        keys.insert(dev.at("type").get<std::string>());
        // Counts the ios as written in the sample, to be compared with the number the loader
        // returns.
        ios += dev.at("ios").size();
    }
    EXPECT_EQ(keys,
              (std::set<std::string>{"ARIA", "C_PCO", "SCH_M168_RIO", "ZENTEK", "ATLAS", "WHEIL_ORION_HT"}));

    TraceCapture capture;
    brelund::TemplateCacheCleanupGuard guard;
    const json cfg = {{"ports", json::array({ours})}};
    // The result is keyed by id, so the numbers agree only if each io was built and no two ids
    // coincide.
    EXPECT_EQ(brelund::parseIoStructure<IoInfo>(cfg, guard, false).size(), ios);
    for (const TraceLine& line : capture.lines()) {
        // An io that loads but causes a line of level 3 or above still fails the sample; the
        // message is printed to show the cause.
        EXPECT_LT(line.level, 3) << line.message;
    }
}
