// BL_KUTz_3: ZigBee energy meter for one or three phases with switched outputs and a temperature sensor.
#pragma once

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "talvexor/map.h"
#include "talvexor/p7helper/p7helper.h"

namespace brelund {

// Maps one io of the meter to the payload keys it reads. The constructor picks the keys by io type
// and port, and for electricity also by the number of phases, then chooses a ping channel. That
// phase number is kept because getTargetSize later reports it as the number of values behind each
// output key.
class bl_kutz_3 : public ZigBeeIoInfo {
  public:
    int phaseCount = 1;

    bl_kutz_3(const json& device, const json& io) : ZigBeeIoInfo(device, io, "BL_KUTz_3") {
        if (ioType == "meter_temperature") {
            // Only port 1 has a temperature; another port keeps the io with an empty map.
            if (port == 1) {
                channels.emplace("temperature", "value");
            }
        } else if (ioType == "meter_wireless_health") {
            channels = ChannelMap{
                {"linkquality", "link_quality"}, {"last_seen", "last_seen"}, {"timeout", "watchdog_timer"}};
        } else if (ioType == "meter_electricity") {
            fillElectricity(io);
        } else if (ioType == "meter_state" || ioType == "control_electricity") {
            phaseCount = 1;
            channels.emplace(fmt::format("K{}", port), "value");
        } else {
            // Not fatal: the io is kept, with nothing mapped.
            P7::detail::trace(4, 111, "devices/zigbee/bl_kutz_3.h", "bl_kutz_3",
                              "Parse structure error! Incorrect: %s",
                              io.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        }
        // An empty map does not throw here: the ping falls back to "last_seen".
        pingChannel = channels.empty() ? std::string("last_seen") : channels.begin()->first;
    }

    // The test is on the output key. A last_seen of 12.2 becomes 13, and other values pass
    // unchanged.
    double postprocessingValue(const std::string& cell, const std::string&, double value) const override {
        return cell == "last_seen" ? std::ceil(value) : value;
    }

    // With three phases per io, three payload keys feed each output key.
    int getTargetSize(const std::string&, int) const override { return phaseCount; }

  private:
    // Any phase count other than 1 maps the keys of all three phases and ignores the port. With
    // one phase the port picks it: port 2 reads the "_phase_b" keys. A port outside 1 to 3 then
    // maps nothing.
    void fillElectricity(const json& io) {
        phaseCount = phaseCountOf(io.value("parameters", json::object()));
        if (phaseCount != 1) {
            channels = ChannelMap{
                {"energy", "AP energy"},         {"power", "P"},         {"current", "Irms"},
                {"energy_phase_b", "AP energy"}, {"power_phase_b", "P"}, {"current_phase_b", "Irms"},
                {"energy_phase_c", "AP energy"}, {"power_phase_c", "P"}, {"current_phase_c", "Irms"}};
        } else if (port == 1) {
            channels = ChannelMap{{"energy", "AP energy"}, {"power", "P"}, {"current", "Irms"}};
        } else if (port == 2) {
            channels = ChannelMap{
                {"energy_phase_b", "AP energy"}, {"power_phase_b", "P"}, {"current_phase_b", "Irms"}};
        } else if (port == 3) {
            channels = ChannelMap{
                {"energy_phase_c", "AP energy"}, {"power_phase_c", "P"}, {"current_phase_c", "Irms"}};
        }
    }

    // "parameters" of any kind other than an object holds no "phase_count": one phase.
    static int phaseCountOf(const json& params) {
        if (!params.is_object()) {
            return 1;
        }
        auto it = params.find("phase_count");
        return it == params.end() ? 1 : detail::toInt(*it);
    }
};

}  // namespace brelund
