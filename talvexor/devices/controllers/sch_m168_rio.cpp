/*
 * Defines the table that pairs each of ten alarm channels with its code, 50 to 59.
 */
#include "talvexor/devices/controllers/sch_m168_rio.h"

namespace brelund {

const CodeTable sch_m168_rio::m_errors{
    {"ALARM", 50},      {"FIRE", 51},         {"Filter", 52},     {"Otkaz_Tnar", 53}, {"Otkaz_Tprit", 54},
    {"Otkaz_Tobr", 55}, {"Otkaz_Tvit_1", 56}, {"Otkaz_PC_P", 57}, {"Otkaz_PC_V", 58}, {"Otkaz_PC_R", 59},
};

}  // namespace brelund
