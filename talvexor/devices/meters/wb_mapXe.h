// WB-MAP12E and WB-MAP3E energy meters: one io is one measured line or one three-phase group; besides the
// turns they take the line's actual phase assignment.
#pragma once

#include <string>

#include "talvexor/devices/meters/map_meter.h"
#include "talvexor/map.h"

namespace brelund {

class wb_mapXe : public meter_detail::MapMeter<wb_mapXe> {
  public:
    wb_mapXe(const json& device, const json& io, const std::string& templateText)
        : MapMeter(device, io, templateText) {
        build(device, io, "WB-MAP12E");
    }

    void install(const std::string& prefix, const std::string& phase, const t_transformation& ratio) {
        channels.emplace("Frequency", "Frequency");
        channels.emplace(fmt::format("{}AP energy L{}", prefix, phase), "AP energy");
        channels.emplace(fmt::format("{}Ipeak L{}", prefix, phase), "Ipeak");
        channels.emplace(fmt::format("{}Irms L{}", prefix, phase), "Irms");
        channels.emplace(fmt::format("{}P L{}", prefix, phase), "P");
        channels.emplace(fmt::format("{}PF L{}", prefix, phase), "PF");
        channels.emplace(fmt::format("{}Phase angle L{}", prefix, phase), "Phase angle");
        channels.emplace(fmt::format("{}Q L{}", prefix, phase), "Q");
        channels.emplace(fmt::format("{}RP energy L{}", prefix, phase), "RP energy");
        channels.emplace(fmt::format("{}S L{}", prefix, phase), "S");
        channels.emplace(fmt::format("Upeak L{}", phase), "Upeak");
        channels.emplace(fmt::format("Urms L{}", phase), "Urms");
        channels.emplace(fmt::format("Voltage angle L{}", phase), "Voltage angle");
        // The power factor is a ratio of powers and does not scale with the current transformer.
        for (const char* cell : {"AP energy", "Ipeak", "Irms", "P", "Q", "RP energy", "S"}) {
            transformations.emplace(cell, ratio);
        }
        pingChannel = fmt::format("{}AP energy L{}", prefix, phase);
    }

    // The elements of "phases_map" name the actual phases of the lines from the io's first line up to
    // phase 3.
    void appendLineItems(json& items, const json& params, const meter_detail::Lines& lines) const {
        auto phases = params.find("phases_map");
        if (phases == params.end() || !phases->is_array()) {
            return;
        }
        int phase = lines.firstPhase;
        for (auto it = phases->begin(); it != phases->end() && phase <= 3; ++it, ++phase) {
            items.push_back({{"title", fmt::format("Ch {} L{} Actual Phase", lines.group, phase)},
                             {"value", *it},
                             {"address", fmt::format("0x{}4A{}", lines.group, phase - 1)}});
        }
    }
};

}  // namespace brelund
