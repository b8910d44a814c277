// WB-MAP6S energy meter, its own per-line channels: one io is one of the six measured lines.
#pragma once

#include <string>

#include "talvexor/devices/meters/map6s_meter.h"
#include "talvexor/map.h"

namespace brelund {

// Maps one measured line to its channels; the port picks the line in most names, while Urms and
// Frequency carry no number and are the same for every port.
class wb_map6s : public meter_detail::Map6sMeter {
  public:
    wb_map6s(const json& device, const json& io, const std::string& templateText)
        : Map6sMeter(device, io, templateText) {
        build(io, "BL_EM_6S", [this](double ratio) {
            channels.emplace("Urms", "Urms");
            channels.emplace(fmt::format("Irms {}", port), "Irms");
            channels.emplace(fmt::format("AP energy {}", port), "AP energy");
            channels.emplace(fmt::format("P {}", port), "P");
            channels.emplace(fmt::format("Phase angle {}", port), "Phase angle");
            channels.emplace("Frequency", "Frequency");
            // Only quantities derived from the measured current are scaled; voltage, frequency and
            // phase angle do not depend on the transformer ratio.
            for (const char* cell : {"AP energy", "Irms", "P"}) {
                transformations.emplace(cell, ratio);
            }
            pingChannel = fmt::format("P {}", port);
        });
    }
};

}  // namespace brelund
