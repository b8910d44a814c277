// What the WB-MAP12H/3H and WB-MAP12E/3E energy meters share: one io is one measured line or one three-phase
// group, mapped line by line through the meter class's own install().
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {
namespace meter_detail {

// Meter provides install(prefix, phase, ratio) for the channels and ratios of one line, and may hide
// appendLineItems to add register-init items of its own after the turns.
template <class Meter>
class MapMeter : public Modbus {
  public:
    struct t_transformation {
        double ratio = 1.0;
    };

    int phaseCount = 1;
    std::unordered_map<std::string, t_transformation> transformations;

    void fillInitIoParapms(const json& io) {
        json items = json::array();
        const json params = ioParameters(io);
        const int pc = detail::intParameter(params, "phase_count", phaseCount);
        if (pc == 1 || pc == 3) {
            const Lines lines = ioLines(pc, port);
            appendMapTurns(items, params, lines);
            static_cast<Meter&>(*this).appendLineItems(items, params, lines);
        }
        initList = std::move(items);
    }

    void appendLineItems(json&, const json&, const Lines&) const {}

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second.ratio;
    }

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" ? 1 : phaseCount;
    }

  protected:
    MapMeter(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {}

    // Runs from the meter's own constructor, once install() can be called. model names the meter in the
    // phase-count error.
    void build(const json& device, const json& io, const char* model) {
        const int channelCount = mapChannelCount(device);
        const json params = ioParameters(io);
        phaseCount = detail::intParameter(params, "phase_count", 1);
        const t_transformation ratio{params.value("transformation", 1.0)};

        if (ioType == "meter_device_health") {
            channels.emplace("Serial", "Serial");
            channels.emplace("Uptime", "Uptime");
            channels.emplace("Supply voltage", "Voltage");
            detail::setPingToFirstChannel(*this, device.at("type").get<std::string>());
        } else {
            if (phaseCount != 1 && phaseCount != 3) {
                throw std::runtime_error(
                    fmt::format("{} with {} phase count is not supported!", model, phaseCount));
            }
            const Lines lines = ioLines(phaseCount, port);
            const std::string prefix = mapPrefix(channelCount, lines.group);
            for (int phase = lines.firstPhase; phase <= lines.lastPhase; ++phase) {
                static_cast<Meter&>(*this).install(prefix, fmt::format("{}", phase), ratio);
            }
            fillInitIoParapms(io);
        }
        ShrinkDeviceTemplate();
    }
};

}  // namespace meter_detail
}  // namespace brelund
