/*
 * Builds the two tables of flag names and codes that the class uses for its alarm io and its state
 * io. One helper expands a list of unit-wide rows and a list of circuit 1 rows into a full table;
 * the error table takes that result directly, while the state table passes through a second helper
 * that changes two entries afterwards. Both tables draw on one numbering, where state and error
 * codes interleave without sharing a number, so a new row has to be checked against both. They are
 * filled once, during static initialisation, and stay constant after it.
 */
#include "talvexor/devices/controllers/wheil_orion_ht.h"

#include <initializer_list>

namespace brelund {

namespace {

// Input row for circuitTable. The code of a unit row is final; the code of a circuit row is the
// one for circuit 1, from which the other circuits are derived.
struct CodeRow {
    const char* text;
    int code;
};

// The controller numbers its flags per refrigerant circuit: circuit k repeats the circuit flags, named
// "c<k>_<flag>", 61 codes above circuit k-1.
CodeTable circuitTable(std::initializer_list<CodeRow> unitRows, std::initializer_list<CodeRow> circuitRows) {
    constexpr int kCircuits = 4;
    // Circuit rows run from 51 to 107, a span of 57 codes, so a step of 61 keeps the circuits
    // apart: circuit 2 lies within 112 to 168, circuit 3 within 173 to 229 and circuit 4 within
    // 234 to 290. Unit codes end at 45, below them all.
    constexpr int kCircuitStride = 61;
    CodeTable table;
    // Reserves the final size up front: 29 + 4 * 35 = 169 entries for the errors, 9 + 4 * 15 = 69
    // for the states.
    table.reserve(unitRows.size() + kCircuits * circuitRows.size());
    for (const CodeRow& row : unitRows) {
        table.emplace(row.text, row.code);
    }
    // Counts from 1 because the number goes into the name; the offset subtracts 1 again, so
    // circuit 1 keeps its codes as written.
    for (int circuit = 1; circuit <= kCircuits; ++circuit) {
        for (const CodeRow& row : circuitRows) {
            // For circuit 3 and the row compressor2_overload, 58, this adds
            // c3_compressor2_overload with 58 + 61 * 2 = 180.
            table.emplace("c" + std::to_string(circuit) + "_" + row.text,
                          row.code + kCircuitStride * (circuit - 1));
        }
    }
    return table;
}

// Expands the rows first and patches circuit 3 afterwards, because the formula gives its low
// switch 72 + 122 = 194 and its high switch 73 + 122 = 195, and the two must be exchanged. Both
// keys exist by then, so the assignments replace codes and add no entries.
CodeTable stateTable() {
    CodeTable table = circuitTable(
        {
            {"manual_mode_active", 0},
            {"unit_on_off_by_contact", 1},
            {"second_setpoint_active", 3},
            {"outdoor_temp_sensor_present", 4},
            {"free_cooling_active_di", 5},
            {"consumer_pump1_on", 22},
            {"consumer_pump2_on", 23},
            {"consumer_pump3_on", 24},
            {"consumer_flow_switch_contact", 39},
        },
        {
            {"compressor1_on", 51},
            {"compressor2_on", 52},
            {"compressor3_on", 53},
            {"source_fan_on", 66},
            {"low_pressure_switch", 72},
            {"high_pressure_switch", 73},
            {"operating_range_high_compression_ratio", 82},
            {"operating_range_high_discharge_pressure", 83},
            {"operating_range_high_motor_current", 84},
            {"operating_range_high_suction_pressure", 85},
            {"operating_range_low_compression_ratio", 86},
            {"operating_range_low_diff_pressure", 87},
            {"operating_range_low_discharge_pressure", 88},
            {"operating_range_low_suction_pressure", 89},
            {"operating_range_high_discharge_temp", 90},
        });
    // Circuit 3 reports its pressure-switch pair the other way round.
    table["c3_high_pressure_switch"] = 194;
    // Belongs with the assignment above: with only one of them, two names would share a code.
    table["c3_low_pressure_switch"] = 195;
    return table;
}

}  // namespace

// A flag goes in the second list only if all four circuits have it, and then with its circuit 1
// code; a flag of the whole unit goes in the first list and keeps its plain name.
const CodeTable wheil_orion_ht::m_errors = circuitTable(
    {
        {"free_cooling_problem", 6},
        {"general_alarm", 7},
        {"external_alarm_contact", 8},
        {"external_alarm_active", 9},
        {"bms_comm_lost", 10},
        {"fieldbus_comm_lost", 11},
        {"evd_fw_incompatibility", 12},
        {"unit_type_error", 13},
        {"unit_multi_segment_write_error", 14},
        {"unit_memory_write_error", 15},
        {"slave_multi_segment_write_error", 16},
        {"slave_memory_write_error", 17},
        {"consumer_pump1_overload_in", 25},
        {"consumer_pump2_overload_in", 26},
        {"consumer_pump3_overload_in", 27},
        {"consumer_pump1_overload", 28},
        {"consumer_pump2_overload", 29},
        {"consumer_pump3_overload", 30},
        {"consumer_pump1_maintenance", 31},
        {"consumer_pump2_maintenance", 32},
        {"consumer_pump3_maintenance", 33},
        {"consumer_pumps_group_alarm", 34},
        {"low_outlet_temp_from_buffer_or_evap", 35},
        {"no_flow_alarm_pump1", 40},
        {"no_flow_alarm_pump2", 41},
        {"no_flow_alarm_pump3", 42},
        {"inlet_water_temp_sensor_alarm", 43},
        {"outlet_water_temp_sensor_alarm", 44},
        {"high_chilled_water_temp_alarm", 45},
    },
    {
        {"compressor1_overload_in", 54},
        {"compressor2_overload_in", 55},
        {"compressor3_overload_in", 56},
        {"compressor1_overload", 57},
        {"compressor2_overload", 58},
        {"compressor3_overload", 59},
        {"compressor1_maintenance", 60},
        {"compressor2_maintenance", 61},
        {"compressor3_maintenance", 62},
        {"source_fan_overload", 67},
        {"condenser_fan_maintenance", 68},
        {"high_pressure_alarm_from_switch", 74},
        {"low_pressure_alarm_from_switch", 75},
        {"discharge_pressure_sensor_alarm", 76},
        {"suction_pressure_sensor_alarm", 77},
        {"evap_freezing_alarm", 78},
        {"condensing_temp_sensor_alarm", 79},
        {"discharge_temp_sensor_alarm", 80},
        {"suction_temp_sensor_alarm", 81},
        {"evd_low_superheat", 91},
        {"evd_min_working_pressure", 92},
        {"evd_max_working_pressure", 93},
        {"evd_high_condensing_temp", 94},
        {"evd_low_suction_temp", 95},
        {"evd_motor_fault", 96},
        {"evd_emergency_close", 97},
        {"evd_out_of_range", 98},
        {"evd_setpoint_violation", 99},
        {"evd_comm_lost", 100},
        {"evd_low_battery", 101},
        {"evd_eeprom", 102},
        {"evd_not_fully_closed", 103},
        {"evd_fw_incompat", 104},
        {"evd_config_error", 105},
        {"low_outlet_water_temp_evap", 107},
    });

// Goes through stateTable rather than circuitTable, so that the exchange in circuit 3 is applied.
const CodeTable wheil_orion_ht::m_states = stateTable();

}  // namespace brelund
