/*
 * Fills the PPP lookup tables. An error port selects a row of m_error_map, which gives the base
 * name and the address of one of three code tables. The rows point to the tables and do not copy
 * them, so a change to one table reaches each port that uses it.
 */
#include "talvexor/devices/struna/struna_ppp.h"

namespace brelund {

// Ports count separately for each io type and do not carry over to the error ports: Hv is
// meter_value 4 but error port 5.
const std::unordered_map<struna_ppp::Key, std::string, struna_ppp::KeyHasher> struna_ppp::m_channel_map{
    {{"meter_value", 0}, "H"},         {{"meter_value", 1}, "M"},         {{"meter_value", 2}, "V"},
    {{"meter_value", 3}, "Psr"},       {{"meter_value", 4}, "Hv"},        {{"meter_value", 5}, "Par"},
    {{"meter_value", 6}, "Ppf"},       {{"meter_value", 7}, "Dpf"},       {{"meter_value", 8}, "Vmax"},
    {{"meter_temperature", 0}, "Tsr"}, {{"meter_temperature", 1}, "Tar"}, {{"meter_temperature", 2}, "Tpf"},
};

// Shared by ten of the twelve error ports; only Hv and Dpf have tables of their own.
const CodeTable struna_ppp::m_basic_errors{
    {"Error Not Ready", 1},
    {"Error Disabled", 2},
    {"Error No Connection", 3},
};

// The basic codes plus 4, for error port 5 (Hv).
const CodeTable struna_ppp::m_hv_errors{
    {"Error Not Ready", 1},
    {"Error Disabled", 2},
    {"Error No Connection", 3},
    {"Error Out Of Range", 4},
};

// The basic codes plus 5 to 7, for error port 10 (Dpf).
const CodeTable struna_ppp::m_dpf_errors{
    {"Error Not Ready", 1},           {"Error Disabled", 2},       {"Error No Connection", 3},
    {"Error Secondary Not Ready", 5}, {"Error No Calibration", 6}, {"Error Sensor Break", 7},
};

// The error ports have an order of their own: the temperatures stand between the values.
const std::unordered_map<int, struna_ppp::ErrorTarget> struna_ppp::m_error_map{
    {0, {"H", &m_basic_errors}},   {1, {"M", &m_basic_errors}},   {2, {"V", &m_basic_errors}},
    {3, {"Psr", &m_basic_errors}}, {4, {"Tsr", &m_basic_errors}}, {5, {"Hv", &m_hv_errors}},
    {6, {"Par", &m_basic_errors}}, {7, {"Tar", &m_basic_errors}}, {8, {"Ppf", &m_basic_errors}},
    {9, {"Tpf", &m_basic_errors}}, {10, {"Dpf", &m_dpf_errors}},  {11, {"Vmax", &m_basic_errors}},
};

}  // namespace brelund
