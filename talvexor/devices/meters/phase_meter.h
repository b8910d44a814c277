// What the phase meters share (WB-MAP, SDM630, Mercury 230): the io's phase count, the transformation ratio
// of the cells that pass through the current transformer, and the value path that applies it.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {
namespace meter_detail {

// Base is the meter's bus family; Meter only gives each meter its own t_transformation type.
template <class Meter, class Base, template <class...> class RatioMap = std::unordered_map>
class PhaseMeter : public Base {
  public:
    struct t_transformation {
        double ratio = 1.0;
    };

    int phaseCount = 1;
    RatioMap<std::string, t_transformation> transformations;

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second.ratio;
    }

  protected:
    PhaseMeter(const json& device, const json& io, const std::string& templateText)
        : Base(device, io, templateText) {}

    // Sets phaseCount from the io's "phase_count" and returns its "transformation" ratio.
    t_transformation readPhaseParameters(const json& io) {
        const json params = ioParameters(io);
        phaseCount = detail::intParameter(params, "phase_count", 1);
        return t_transformation{params.value("transformation", 1.0)};
    }

    // The lines of a line or group io; model names the meter in the error for any other phase count.
    Lines phaseLines(const char* model) const {
        if (phaseCount != 1 && phaseCount != 3) {
            throw std::runtime_error(
                fmt::format("{} with {} phase count is not supported!", model, phaseCount));
        }
        return ioLines(phaseCount, this->port);
    }
};

}  // namespace meter_detail
}  // namespace brelund
