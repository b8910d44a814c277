// Mercury 230 three-phase electricity meter on the Mercury bus: one io is one phase line, the whole meter or
// its temperature.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {

class mercury230 : public Mercury {
  public:
    struct t_transformation {
        double ratio = 1.0;
    };

    int phaseCount = 1;
    std::unordered_map<std::string, t_transformation> transformations;

    mercury230(const json& device, const json& io, const std::string& templateText)
        : Mercury(device, io, templateText) {
        const json params = meter_detail::ioParameters(io);
        phaseCount = detail::intParameter(params, "phase_count", 1);
        const t_transformation ratio{params.value("transformation", 1.0)};
        channels.clear();

        if (ioType == "meter_temperature") {
            channels.emplace("Temperature", "Temperature");
            pingChannel = "Temperature";
        } else {
            if (phaseCount != 1 && phaseCount != 3) {
                throw std::runtime_error(
                    fmt::format("Mercury230 with {} phase count is not supported!", phaseCount));
            }
            const meter_detail::Lines lines = meter_detail::ioLines(phaseCount, port);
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

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second.ratio;
    }

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" || cell == "Temperature" ? 1 : phaseCount;
    }
};

}  // namespace brelund
