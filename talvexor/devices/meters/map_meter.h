// What the WB-MAP12H/3H and WB-MAP12E/3E energy meters share: one io is one measured line or one three-phase
// group, mapped line by line through the meter class's own install().
#pragma once

#include <string>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/devices/meters/phase_meter.h"
#include "talvexor/map.h"

namespace brelund {
namespace meter_detail {

// Meter provides install(prefix, phase, ratio) for the channels and ratios of one line, and may hide
// appendLineItems to add register-init items of its own after the turns.
template <class Meter>
class MapMeter : public PhaseMeter<Meter, Modbus> {
    using Phase = PhaseMeter<Meter, Modbus>;

  public:
    using typename Phase::t_transformation;

    void fillInitIoParapms(const json& io) {
        json items = json::array();
        const json params = ioParameters(io);
        const int pc = detail::intParameter(params, "phase_count", this->phaseCount);
        if (pc == 1 || pc == 3) {
            const Lines lines = ioLines(pc, this->port);
            appendMapTurns(items, params, lines);
            static_cast<Meter&>(*this).appendLineItems(items, params, lines);
        }
        this->initList = std::move(items);
    }

    void appendLineItems(json&, const json&, const Lines&) const {}

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" ? 1 : this->phaseCount;
    }

  protected:
    MapMeter(const json& device, const json& io, const std::string& templateText)
        : Phase(device, io, templateText) {}

    // Runs from the meter's own constructor, once install() can be called. model names the meter in the
    // phase-count error.
    void build(const json& device, const json& io, const char* model) {
        const int channelCount = mapChannelCount(device);
        const t_transformation ratio = this->readPhaseParameters(io);

        if (this->ioType == "meter_device_health") {
            installHealth(*this, device.at("type").get<std::string>());
        } else {
            const Lines lines = this->phaseLines(model);
            const std::string prefix = mapPrefix(channelCount, lines.group);
            for (int phase = lines.firstPhase; phase <= lines.lastPhase; ++phase) {
                static_cast<Meter&>(*this).install(prefix, fmt::format("{}", phase), ratio);
            }
            fillInitIoParapms(io);
        }
        this->ShrinkDeviceTemplate();
    }
};

}  // namespace meter_detail
}  // namespace brelund
