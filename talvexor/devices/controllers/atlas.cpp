/*
 * Supplies the alarm table that AlarmIoController reads through Device::m_errors, both to name the
 * channels of the alarm io and to turn a non-zero reading into the code it reports.
 */
#include "talvexor/devices/controllers/atlas.h"

namespace brelund {

// Keep the codes non-zero and distinct: pushUniqueCode drops 0 and merges equal codes.
const CodeTable atlas::m_errors{
    {"io_board_failure", 2100},
    {"supply_fan_failure", 2101},
    {"exhaust_fan_failure", 2102},
    {"pump_failure", 2103},
    {"replace_inlet_filter", 2104},
    {"replace_outlet_filter", 2105},
    {"water_heater_freezing", 2106},
    {"fire_alarm", 2107},
    {"external_failure", 2108},
    {"high_supply_air_temperature", 2109},
    {"low_supply_air_temperature", 2110},
    {"heat_recovery_temperature_sensor_failure", 2111},
    {"outdoor_air_temperature_sensor_failure", 2112},
    {"return_water_temperature_sensor_failure", 2113},
    {"supply_air_temperature_sensor_failure", 2114},
    {"heater_freezing_threat", 2115},
};

}  // namespace brelund
