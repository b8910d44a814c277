// What the two channel sets of the WB-MAP6S energy meter share: the firmware's template, the health io, the
// turns of the line and the ratio of its cells; one io is one of the six measured lines.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "talvexor/devices/meters/meter_detail.h"
#include "talvexor/map.h"

namespace brelund {
namespace meter_detail {

class Map6sMeter : public Modbus {
  public:
    std::unordered_map<std::string, double> transformations;

    void fillInitIoParapms(const json& io) { initList = map6sInitList(io, ioType, port); }

    double postprocessingValue(const std::string& cell, const std::string&, double v) const override {
        auto it = transformations.find(cell);
        return it == transformations.end() ? v : v * it->second;
    }

  protected:
    Map6sMeter(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, map6sTemplate(device, templateText)) {}

    // installLine(ratio) maps the channels of a line io, their ratios and the ping channel; deviceKey names
    // the meter in the error of a health io without channels.
    template <class InstallLine>
    void build(const json& io, std::string_view deviceKey, InstallLine installLine) {
        const double ratio = ioParameters(io).value("transformation", 1.0);
        channels.clear();
        transformations.clear();

        if (ioType == "meter_device_health") {
            installHealth(*this, deviceKey);
        } else {
            installLine(ratio);
        }
        fillInitIoParapms(io);
        ShrinkDeviceTemplate();
    }
};

}  // namespace meter_detail
}  // namespace brelund
