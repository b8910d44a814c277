// Pulse-counter modules WB-MCM8 and WB-MCM16, told apart by the number in the device-type key.
#pragma once

#include <stdexcept>
#include <string>

#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one counter io for either module size and turns raw counts into scaled values. The number
// in the key decides how the template's channels are spelt and which health values exist; the io
// type then decides the output key. An io type with no branch here leaves the map empty and is
// rejected at the ping step.
class wb_mcmx : public Modbus {
  public:
    double pulseScale = 1.0;
    double transformation = 1.0;

    wb_mcmx(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        const std::string key = wb_detail::deviceKey(device);
        const int n = extractNumber(key);
        // BL_PC_16 gives 16 and BL_PC_8 gives 8; a key that does not fit the pattern gives -1 and
        // is rejected here too.
        if (n != 8 && n != 16) {
            throw std::runtime_error(fmt::format("Unknown device type: \"{}\"", key));
        }
        const json params = io.value("parameters", json::object());
        pulseScale = params.value("pulse_scale", 1.0);
        transformation = params.value("transformation", 1.0);
        // Every reading is divided by the scale, whatever the io type.
        if (pulseScale == 0.0) {
            pulseScale = 1.0;
        }
        // The names must match the template exactly: port 3 is "Counter 3" on the 16-input module
        // and "Input 3 counter" on the other.
        const std::string counter =
            n == 16 ? fmt::format("Counter {}", port) : fmt::format("Input {} counter", port);
        if (ioType == "meter_device_health") {
            if (n == 16) {
                channels.emplace("Serial", "Serial");
                channels.emplace("Uptime", "Uptime");
                channels.emplace("Input Voltage", "Voltage");
            } else {
                channels.emplace("Serial", "Serial");
                channels.emplace("FW Version", "FW Version");
                channels.emplace("Supply voltage", "Voltage");
                channels.emplace("Uptime", "Uptime");
                channels.emplace("MCU Temperature", "MCU Temperature");
                channels.emplace("MCU Voltage", "MCU Voltage");
            }
        } else if (ioType == "meter_electricity") {
            channels.emplace(counter, "AP energy");
        } else if (ioType == "meter_cold_water" || ioType == "meter_hot_water") {
            channels.emplace(counter, "value");
        }
        detail::setPingToFirstChannel(*this, key);
        ShrinkDeviceTemplate();
    }

    // A raw count of 250 with scale 100 and transformation 4 gives 10. The constructor has already
    // ruled out a zero divisor.
    double postprocessingValue(const std::string&, const std::string&, double v) const override {
        return v / pulseScale * transformation;
    }
};

}  // namespace brelund
