// WB-MAP12H and WB-MAP3H energy meters: one io is one measured line or one three-phase group.
#pragma once

#include <string>

#include "talvexor/devices/meters/map_meter.h"
#include "talvexor/map.h"

namespace brelund {

// Describes the channels of one measured line: install adds them under the given prefix and phase,
// and the cells that follow the current get the ratio. The derived classes reuse all of it through
// the inherited constructor.
class wb_mapXh : public meter_detail::MapMeter<wb_mapXh> {
  public:
    wb_mapXh(const json& device, const json& io, const std::string& templateText)
        : MapMeter(device, io, templateText) {
        build(device, io, "WB-MAP12H");
    }

    void install(const std::string& prefix, const std::string& phase, const t_transformation& ratio) {
        // A plain assignment, unlike the emplace calls below, so after several calls the phase
        // installed last is the one pinged. With prefix "Ch 1 " and phase "2" it is "Ch 1 Irms
        // L2".
        pingChannel = fmt::format("{}Irms L{}", prefix, phase);
        channels.emplace(fmt::format("{}AP energy L{}", prefix, phase), "AP energy");
        channels.emplace(fmt::format("{}Irms L{}", prefix, phase), "Irms");
        channels.emplace(fmt::format("{}P L{}", prefix, phase), "P");
        channels.emplace("Frequency", "Frequency");
        channels.emplace(fmt::format("{}Phase angle L{}", prefix, phase), "Phase angle");
        // Voltage names take no prefix, since a phase voltage is common to the groups.
        channels.emplace(fmt::format("Urms L{}", phase), "Urms");
        channels.emplace(fmt::format("Voltage angle L{}", phase), "Voltage angle");
        channels.emplace(fmt::format("{}NP energy L{}", prefix, phase), "NP energy");
        channels.emplace(fmt::format("{}RP energy L{}", prefix, phase), "RP energy");
        channels.emplace(fmt::format("{}S energy L{}", prefix, phase), "S energy");
        for (const char* cell : {"AP energy", "Irms", "P", "NP energy", "RP energy", "S energy"}) {
            transformations.emplace(cell, ratio);
        }
    }
};

class wb_map12h : public wb_mapXh {
  public:
    using wb_mapXh::wb_mapXh;
};

class wb_map3h : public wb_mapXh {
  public:
    using wb_mapXh::wb_mapXh;
};

}  // namespace brelund
