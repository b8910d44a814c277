// SDM630MCT three-phase energy meter: one io is one phase line or the whole meter.
#pragma once

#include <map>
#include <string>

#include "talvexor/devices/meters/phase_meter.h"
#include "talvexor/map.h"

namespace brelund {

class sdm630mvst : public meter_detail::PhaseMeter<sdm630mvst, Modbus, std::map> {
  public:
    // Every io is a meter io, whatever its type.
    sdm630mvst(const json& device, const json& io, const std::string& templateText)
        : PhaseMeter(device, io, templateText) {
        const t_transformation ratio = readPhaseParameters(io);

        channels.emplace("Frequency", "Frequency");
        if (phaseCount == 3) {
            install(1);
            install(2);
            install(3);
            pingChannel = fmt::format("Ch 1 P L{}", 1);
        } else {
            install(port);
            pingChannel = fmt::format("Ch 1 P L{}", port);
        }
        // The keys are the cell names that install gives as values, not channel names, because
        // postprocessingValue looks up the cell. With a ratio of 40, an Irms of 2.5 becomes 100,
        // while Urms stays unscaled.
        for (const char* cell : {"Irms", "P", "Total AP energy"}) {
            transformations.emplace(cell, ratio);
        }
        ShrinkDeviceTemplate();
    }

    void install(int phase) {
        channels.emplace(fmt::format("Urms L{}", phase), "Urms");
        channels.emplace(fmt::format("Ch 1 Irms L{}", phase), "Irms");
        channels.emplace(fmt::format("Ch 1 P L{}", phase), "P");
        channels.emplace(fmt::format("Ch 1 Phase angle L{}", phase), "Phase angle");
        channels.emplace("Frequency", "Frequency");
        channels.emplace("Ch Total 1 AP energy", "Total AP energy");
    }

    // Per-line cells expect one value per phase, so Urms has size 3 on a three-phase io.
    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" || cell == "Total AP energy" ? 1 : phaseCount;
    }
};

}  // namespace brelund
