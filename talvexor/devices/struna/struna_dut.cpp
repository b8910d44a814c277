/*
 * Fills the DUT lookup tables, io type and port to channel name and error name to code; code 8 is
 * used by no other STRUNA table here.
 */
#include "talvexor/devices/struna/struna_dut.h"

namespace brelund {

const std::unordered_map<struna_dut::Key, std::string, struna_dut::KeyHasher> struna_dut::m_channel_map{
    {{"meter_value", 0}, "DUT or DPUC Level"},
    {{"meter_temperature", 0}, "DUT Temperature"},
};

const CodeTable struna_dut::m_errors{
    {"Error Not Ready", 1},
    {"Error Disabled", 2},
    {"Error No Connection", 3},
    {"Error No Float", 8},
};

}  // namespace brelund
