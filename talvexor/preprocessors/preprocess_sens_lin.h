// Numbers the slots of the SENS LIN adapters before the description is loaded: each io of a SENS_LIN device
// gets the next "parameters" "index" of its slave id, counted over the whole description.
#pragma once

#include "talvexor/map.h"

namespace brelund::preprocessors::sens_lin {

namespace utils {

struct NxAddress {
    int slave;
    int sensor;
};

// The device "address" "N_X" read whole: optional blanks, one to three digits, non-digits, one to three
// digits, optional blanks.
NxAddress parseNxAddressStrict(const json& device);

}  // namespace utils

// Edits cfg in place; sets changed when it writes anything and never clears it. Throws at the first SENS_LIN
// device or io it cannot number, keeping what it wrote up to there.
void process(json& cfg, bool& changed);

}  // namespace brelund::preprocessors::sens_lin
