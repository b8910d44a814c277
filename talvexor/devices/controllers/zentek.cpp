/*
 * Defines the table of error names and codes for the controller's alarm io, filled once during
 * static initialisation and constant after it.
 */
#include "talvexor/devices/controllers/zentek.h"

namespace brelund {

// The codes form three separate runs, one per name prefix: error_code_1 covers 900 to 914,
// error_code_2 covers 3100 to 3114 and error_code_3 covers 1000 to 1005. The runs do not follow
// the order of the prefixes, and related errors can fall on both sides of a border: supply fan
// pressure switch 1 is 914, the last of its run, while switch 2 is 3100, the first of the next. A
// new row therefore needs its code written out, not counted on from its neighbour.
const CodeTable zentek::m_errors{
    {"error_code_1_fire", 900},
    {"error_code_1_supply_temp_sensor_failure", 901},
    {"error_code_1_outdoor_temp_sensor_failure", 902},
    {"error_code_1_return_water_temp_sensor_failure", 903},
    {"error_code_1_room_temp_sensor_failure", 904},
    {"error_code_1_low_supply_temp", 905},
    {"error_code_1_low_return_water_temp", 906},
    {"error_code_1_supply_filter_1", 907},
    {"error_code_1_supply_filter_2", 908},
    {"error_code_1_supply_filter_3", 909},
    {"error_code_1_supply_filter_4", 910},
    {"error_code_1_exhaust_filter_1", 911},
    {"error_code_1_exhaust_filter_2", 912},
    {"error_code_1_exhaust_filter_3", 913},
    {"error_code_1_supply_fan_pressure_switch_1", 914},
    {"error_code_2_supply_fan_pressure_switch_2", 3100},
    {"error_code_2_exhaust_fan_pressure_switch_1", 3101},
    {"error_code_2_exhaust_fan_pressure_switch_2", 3102},
    {"error_code_2_supply_fan_overload_1", 3103},
    {"error_code_2_supply_fan_overload_2", 3104},
    {"error_code_2_exhaust_fan_overload_1", 3105},
    {"error_code_2_exhaust_fan_overload_2", 3106},
    {"error_code_2_water_heater_thermostat", 3107},
    {"error_code_2_electric_heater_thermostat", 3108},
    {"error_code_2_freon_cooler_freezing", 3109},
    {"error_code_2_freon_cooler_failure", 3110},
    {"error_code_2_recuperator_freezing", 3111},
    {"error_code_2_recuperator_failure", 3112},
    {"error_code_2_exhaust_temp_sensor_failure", 3113},
    {"error_code_2_supply_2_temp_sensor_failure", 3114},
    {"error_code_3_low_recuperator_efficiency", 1000},
    {"error_code_3_power_input_failure_1", 1001},
    {"error_code_3_power_input_failure_2", 1002},
    {"error_code_3_water_cooler_thermostat", 1003},
    {"error_code_3_humidity_sensor_failure", 1004},
    {"error_code_3_co_sensor_failure", 1005},
};

}  // namespace brelund
