/*
 * Holds the lookup tables that the struna_dd1 constructor uses to turn an io's port into gauge and
 * error channel names. Ports count from 0, gauges from 1, so port 4 means DD05.
 */
#include "talvexor/devices/struna/struna_dd1.h"

namespace brelund {

const std::unordered_map<struna_dd1::Key, std::string, struna_dd1::KeyHasher> struna_dd1::m_channel_map{
    {{"meter_value", 0}, "DD01"}, {{"meter_value", 1}, "DD02"}, {{"meter_value", 2}, "DD03"},
    {{"meter_value", 3}, "DD04"}, {{"meter_value", 4}, "DD05"}, {{"meter_value", 5}, "DD06"},
    {{"meter_value", 6}, "DD07"}, {{"meter_value", 7}, "DD08"}, {{"meter_value", 8}, "DD09"},
};

const std::unordered_map<int, std::string> struna_dd1::m_error_base_map{
    {0, "DD01"}, {1, "DD02"}, {2, "DD03"}, {3, "DD04"}, {4, "DD05"},
    {5, "DD06"}, {6, "DD07"}, {7, "DD08"}, {8, "DD09"},
};

// Each name ends a channel name: "CH05 DD01 Error Sensor Break" carries code 7.
const CodeTable struna_dd1::m_errors{
    {"Error Not Ready", 1},           {"Error Disabled", 2},       {"Error No Connection", 3},
    {"Error Secondary Not Ready", 5}, {"Error No Calibration", 6}, {"Error Sensor Break", 7},
};

}  // namespace brelund
