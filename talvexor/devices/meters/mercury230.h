// Mercury 230 three-phase electricity meter on the Mercury bus: one io is one phase line, the whole meter or
// its temperature.
#pragma once

#include <string>

#include "talvexor/devices/meters/phase_meter.h"
#include "talvexor/map.h"

namespace brelund {

class mercury230 : public meter_detail::PhaseMeter<mercury230, Mercury> {
  public:
    mercury230(const json& device, const json& io, const std::string& templateText)
        : PhaseMeter(device, io, templateText) {
        const t_transformation ratio = readPhaseParameters(io);
        channels.clear();

        if (ioType == "meter_temperature") {
            channels.emplace("Temperature", "Temperature");
            pingChannel = "Temperature";
        } else {
            const meter_detail::Lines lines = phaseLines("Mercury230");
            for (int phase = lines.firstPhase; phase <= lines.lastPhase; ++phase) {
                install(fmt::format("{}", lines.group), fmt::format("{}", phase), ratio);
            }
        }
        ShrinkDeviceTemplate();
    }

    // The meter has one line per phase, so the names carry the phase alone.
    void install(const std::string&, const std::string& phase, const t_transformation& ratio) {
        channels.emplace("Frequency", "Frequency");
        channels.emplace(fmt::format("Q{}", phase), "Q");
        channels.emplace(fmt::format("AP{}", phase), "AP energy");
        channels.emplace(fmt::format("P{}", phase), "P");
        channels.emplace(fmt::format("U{}", phase), "Urms");
        channels.emplace(fmt::format("I{}", phase), "Irms");
        pingChannel = fmt::format("U{}", phase);
        // The phase voltage does not pass through the current transformer.
        for (const char* cell : {"Q", "AP energy", "P", "Irms"}) {
            transformations.emplace(cell, ratio);
        }
    }

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" || cell == "Temperature" ? 1 : phaseCount;
    }
};

}  // namespace brelund
