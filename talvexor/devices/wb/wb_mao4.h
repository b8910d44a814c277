// WB-MAO4: analogue outputs and dimmer channels, with counting inputs.
#pragma once

#include <string>

#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one io of the module: picks its channels, prepares two register writes and scales the
// readings. Health and counting ios have their own channel names, and any other io type becomes an
// output channel named after its port, so the ping step finds a channel in each case. The scaling
// factors are read in the constructor and applied later, each time a value is processed.
class wb_mao4 : public Modbus {
  public:
    double pulseScale = 1.0;
    double transformation = 1.0;

    wb_mao4(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_device_health") {
            channels.emplace("Serial", "Serial");
            channels.emplace("Uptime", "Uptime");
            channels.emplace("Supply voltage", "Voltage");
            channels.emplace("FW Version", "FW Version");
            channels.emplace("MCU Temperature", "MCU Temperature");
            channels.emplace("MCU Voltage", "MCU Voltage");
        } else if (ioType == "meter_electricity") {
            const json params = io.value("parameters", json::object());
            pulseScale = params.value("pulse_scale", 1.0);
            transformation = params.value("transformation", 1.0);
            // The scale is a divisor in postprocessingValue, so zero is replaced by 1 before any
            // reading arrives.
            if (pulseScale == 0.0) {
                pulseScale = 1.0;
            }
            channels.emplace(fmt::format("Input {} Counter", port), "value");
        } else {
            channels.emplace(fmt::format("Channel {}", port), "value");
        }
        detail::setPingToFirstChannel(*this, wb_detail::deviceKey(device));
        fillInitIoParapms(io);
        ShrinkDeviceTemplate();
    }

    // With pulse_scale 1000 and transformation 2 a reading of 5000 becomes 10. Both factors stay
    // at 1 for the other io types, which pass unchanged.
    double postprocessingValue(const std::string&, const std::string&, double v) const override {
        return v / pulseScale * transformation;
    }

    void fillInitIoParapms(const json& io) {
        initList = json::array();
        if (ioType == "meter_device_health") {
            return;
        }
        const auto add = [this](int address, const std::string& title, int value) {
            initList.push_back({{"title", title}, {"address", address}, {"value", value}});
        };
        const json params = io.value("parameters", json::object());
        const int mode = detail::intParameter(params, "mode", 1);
        const int pwm = detail::intParameter(params, "pwm_frequency", 24);
        // Neither address depends on the port: ios of one device address the same two registers,
        // counting inputs included.
        add(9, "PWM frequency", pwm);
        add(10, "Output mode", mode);
    }
};

}  // namespace brelund
