// Relay modules: WB-MRM2-mini, WB-MR3, WB-MR6C and WB-MR6C/NC, one behaviour over four templates.
#pragma once

#include <string>

#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one relay, input or health io. The constructor maps the channel, takes the ping channel,
// which throws for any other io type, then prepares register writes and shrinks the template.
// Relay and input ios both write the safety timer, and an input mode is added when one is
// configured.
class wb_mrX : public Modbus {
  public:
    wb_mrX(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "control_electricity") {
            channels.emplace(fmt::format("K{}", port), "value");
        } else if (ioType == "meter_state") {
            channels.emplace(fmt::format("Input {}", port), "value");
        } else if (ioType == "meter_device_health") {
            channels.emplace("Serial", "Serial");
            channels.emplace("FW Version", "FW Version");
            channels.emplace("Supply Voltage", "Voltage");
            channels.emplace("Uptime", "Uptime");
            channels.emplace("MCU Temperature", "MCU Temperature");
            channels.emplace("MCU Voltage", "MCU Voltage");
        }
        detail::setPingToFirstChannel(*this, wb_detail::deviceKey(device));
        fillInitIoParapms(io);
        ShrinkDeviceTemplate();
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
        const int safety = detail::intParameter(params, "safety_timer", 3600);
        auto mode = params.find("mode");
        // The mode is written only for a numeric value and a port from 0 to 6; otherwise the entry
        // is left out and the timer alone is written.
        if (mode != params.end() && mode->is_number() && port >= 0 && port <= 6) {
            // Input 0 sits apart at register 16, while inputs 1 to 6 follow each other from 9 to
            // 14: port 3 gives 11.
            add(port == 0 ? 16 : 8 + port, fmt::format("Input {} mode", port), detail::toInt(*mode));
        }
        add(8, "Safety Timer S", safety);
    }
};

}  // namespace brelund
