/*
 * Fills the lookup tables of the gas gauge: channel names by io type and port, base names by error
 * port, and codes by error name. Gas and error ports share one numbering, 0 for DZO and 1 to 5 for
 * the numbered sensors. The meter_value ports run through the six twice: port n gives the range
 * code and n + 6 the purpose code, so 2 and 8 both belong to DZO02.
 */
#include "talvexor/devices/struna/struna_dzo.h"

namespace brelund {

// "meter_gas_ch" and "meter_gas_cn" select the same channels.
const std::unordered_map<struna_dzo::Key, std::string, struna_dzo::KeyHasher> struna_dzo::m_channel_map{
    {{"meter_gas_ch", 0}, "DZO Fraction"},
    {{"meter_gas_ch", 1}, "DZO01"},
    {{"meter_gas_ch", 2}, "DZO02"},
    {{"meter_gas_ch", 3}, "DZO03"},
    {{"meter_gas_ch", 4}, "DZO04"},
    {{"meter_gas_ch", 5}, "DZO05"},
    {{"meter_gas_cn", 0}, "DZO Fraction"},
    {{"meter_gas_cn", 1}, "DZO01"},
    {{"meter_gas_cn", 2}, "DZO02"},
    {{"meter_gas_cn", 3}, "DZO03"},
    {{"meter_gas_cn", 4}, "DZO04"},
    {{"meter_gas_cn", 5}, "DZO05"},
    {{"meter_value", 0}, "DZO Status Range Code"},
    {{"meter_value", 1}, "DZO01 Status Range Code"},
    {{"meter_value", 2}, "DZO02 Status Range Code"},
    {{"meter_value", 3}, "DZO03 Status Range Code"},
    {{"meter_value", 4}, "DZO04 Status Range Code"},
    {{"meter_value", 5}, "DZO05 Status Range Code"},
    {{"meter_value", 6}, "DZO Status Purpose Code"},
    {{"meter_value", 7}, "DZO01 Status Purpose Code"},
    {{"meter_value", 8}, "DZO02 Status Purpose Code"},
    {{"meter_value", 9}, "DZO03 Status Purpose Code"},
    {{"meter_value", 10}, "DZO04 Status Purpose Code"},
    {{"meter_value", 11}, "DZO05 Status Purpose Code"},
};

// Holds base names only, without a code table per port as in the PPP map, because this class has a
// single code table.
const std::unordered_map<int, std::string> struna_dzo::m_error_base_map{
    {0, "DZO"}, {1, "DZO01"}, {2, "DZO02"}, {3, "DZO03"}, {4, "DZO04"}, {5, "DZO05"},
};

const CodeTable struna_dzo::m_errors{
    {"Error Not Ready", 1},     {"Error Disabled", 2},       {"Error No Connection", 3},
    {"Error Ki Not Ready", 13}, {"Error Mip Not Ready", 14},
};

}  // namespace brelund
