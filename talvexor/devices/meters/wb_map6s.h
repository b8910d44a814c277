// WB-MAP6S energy meter, its own per-line channels: one io is one of the six measured lines.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {

class wb_map6s : public Modbus {
  public:
    std::unordered_map<std::string, double> transformations;

    wb_map6s(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, meter_detail::map6sTemplate(device, templateText)) {
        const json params = meter_detail::ioParameters(io);
        const double ratio = params.value("transformation", 1.0);
        channels.clear();
        transformations.clear();

        if (ioType == "meter_device_health") {
            channels.emplace("Serial", "Serial");
            channels.emplace("Uptime", "Uptime");
            channels.emplace("Supply voltage", "Voltage");
            detail::setPingToFirstChannel(*this, "BL_EM_6S");
        } else {
            channels.emplace("Urms", "Urms");
            channels.emplace(fmt::format("Irms {}", port), "Irms");
            channels.emplace(fmt::format("AP energy {}", port), "AP energy");
            channels.emplace(fmt::format("P {}", port), "P");
            channels.emplace(fmt::format("Phase angle {}", port), "Phase angle");
            channels.emplace("Frequency", "Frequency");
            for (const char* cell : {"AP energy", "Irms", "P"}) {
                transformations.emplace(cell, ratio);
            }
            pingChannel = fmt::format("P {}", port);
        }
        fillInitIoParapms(io);
        ShrinkDeviceTemplate();
    }

    void fillInitIoParapms(const json& io) { initList = meter_detail::map6sInitList(io, ioType, port); }

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second;
    }
};

}  // namespace brelund
