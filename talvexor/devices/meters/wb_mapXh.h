// WB-MAP12H and WB-MAP3H energy meters: one io is one measured line or one three-phase group.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {

class wb_mapXh : public Modbus {
  public:
    struct t_transformation {
        double ratio = 1.0;
    };

    int phaseCount = 1;
    std::unordered_map<std::string, t_transformation> transformations;

    wb_mapXh(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        const int channelCount = meter_detail::mapChannelCount(device);
        const json params = meter_detail::ioParameters(io);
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
                    fmt::format("WB-MAP12H with {} phase count is not supported!", phaseCount));
            }
            const meter_detail::Lines lines = meter_detail::ioLines(phaseCount, port);
            const std::string prefix = meter_detail::mapPrefix(channelCount, lines.group);
            for (int phase = lines.firstPhase; phase <= lines.lastPhase; ++phase) {
                install(prefix, fmt::format("{}", phase), ratio);
            }
            fillInitIoParapms(io);
        }
        ShrinkDeviceTemplate();
    }

    void install(const std::string& prefix, const std::string& phase, const t_transformation& ratio) {
        pingChannel = fmt::format("{}Irms L{}", prefix, phase);
        channels.emplace(fmt::format("{}AP energy L{}", prefix, phase), "AP energy");
        channels.emplace(fmt::format("{}Irms L{}", prefix, phase), "Irms");
        channels.emplace(fmt::format("{}P L{}", prefix, phase), "P");
        channels.emplace("Frequency", "Frequency");
        channels.emplace(fmt::format("{}Phase angle L{}", prefix, phase), "Phase angle");
        channels.emplace(fmt::format("Urms L{}", phase), "Urms");
        channels.emplace(fmt::format("Voltage angle L{}", phase), "Voltage angle");
        channels.emplace(fmt::format("{}NP energy L{}", prefix, phase), "NP energy");
        channels.emplace(fmt::format("{}RP energy L{}", prefix, phase), "RP energy");
        channels.emplace(fmt::format("{}S energy L{}", prefix, phase), "S energy");
        for (const char* cell : {"AP energy", "Irms", "P", "NP energy", "RP energy", "S energy"}) {
            transformations.emplace(cell, ratio);
        }
    }

    void fillInitIoParapms(const json& io) {
        json items = json::array();
        const json params = meter_detail::ioParameters(io);
        const int pc = detail::intParameter(params, "phase_count", phaseCount);
        if (pc == 1 || pc == 3) {
            meter_detail::appendMapTurns(items, params, meter_detail::ioLines(pc, port));
        }
        initList = std::move(items);
    }

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second.ratio;
    }

    int getTargetSize(const std::string& cell, int) const override {
        return cell == "Frequency" ? 1 : phaseCount;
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
