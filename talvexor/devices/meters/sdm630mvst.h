// SDM630MCT three-phase energy meter: one io is one phase line or the whole meter.
#pragma once

#include <map>
#include <string>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {

class sdm630mvst : public Modbus {
  public:
    struct t_transformation {
        double ratio = 1.0;
    };

    int phaseCount = 1;
    std::map<std::string, t_transformation> transformations;

    // Every io is a meter io, whatever its type.
    sdm630mvst(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        const json params = meter_detail::ioParameters(io);
        phaseCount = detail::intParameter(params, "phase_count", 1);
        const t_transformation ratio{params.value("transformation", 1.0)};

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

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second.ratio;
    }

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" || cell == "Total AP energy" ? 1 : phaseCount;
    }
};

}  // namespace brelund
