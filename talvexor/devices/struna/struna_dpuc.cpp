/*
 * Fills the DPUC lookup tables: io type and port to channel name, and error name to code; codes 1
 * to 3 match the DUT table.
 */
#include "talvexor/devices/struna/struna_dpuc.h"

namespace brelund {

const std::unordered_map<struna_dpuc::Key, std::string, struna_dpuc::KeyHasher> struna_dpuc::m_channel_map{
    {{"meter_value", 0}, "DUT or DPUC Level"},
    {{"meter_value", 1}, "DPUC DU Count Code"},
    {{"meter_value", 2}, "DPUC Threshold Code"},
};

const CodeTable struna_dpuc::m_errors{
    {"Error Not Ready", 1}, {"Error Disabled", 2}, {"Error No Connection", 3},
    {"Error Fault", 9},     {"Error Calc", 10},
};

}  // namespace brelund
