// WB-MAP6S energy meter, its calculated and raw channel set: one io is one of the six measured lines.
#pragma once

#include <string>

#include "talvexor/devices/meters/map6s_meter.h"
#include "talvexor/map.h"

namespace brelund {

class wb_map6s_smart : public meter_detail::Map6sMeter {
  public:
    wb_map6s_smart(const json& device, const json& io, const std::string& templateText)
        : Map6sMeter(device, io, templateText) {
        build(io, "BL_EM_6S_SMART", [this](double ratio) {
            channels.emplace("Urms", "Urms");
            channels.emplace(fmt::format("Calculated P {}", port), "P");
            channels.emplace(fmt::format("Calculated AP energy {}", port), "AP energy");
            channels.emplace(fmt::format("Raw Irms {}", port), "Irms");
            channels.emplace(fmt::format("Raw P {}", port), "Raw P");
            channels.emplace(fmt::format("Raw AP energy {}", port), "Raw AP energy");
            channels.emplace(fmt::format("Raw AN energy {}", port), "Raw AN energy");
            channels.emplace(fmt::format("Raw Phase angle {}", port), "Phase angle");
            channels.emplace(fmt::format("Phase coefficient {}", port), "Phase coefficient");
            for (const char* cell : {"P", "AP energy", "Irms", "Raw P", "Raw AP energy", "Raw AN energy"}) {
                transformations.emplace(cell, ratio);
            }
            // The meter's own current channel, which this channel set does not map.
            pingChannel = fmt::format("Irms {}", port);
        });
    }
};

}  // namespace brelund
