// WB-MSW v.3 multi-sensor: climate, air quality, noise and light channels, IR playback and health values.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/map.h"

namespace brelund {

class wb_msw_v3 : public Modbus {
  public:
    double scale = 1.0;
    double offset = 0.0;

    wb_msw_v3(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Io types served by one channel whatever the port.
        static const std::unordered_map<std::string, std::string> single{
            {"meter_humidity", "Humidity"},
            {"meter_noise", "Sound Level"},
            {"meter_co2", "CO2"},
            {"air_quality", "Air Quality (VOC)"},
            {"meter_illuminance", "Illuminance"},
            {"control_ir", "Play from RAM"},
        };
        if (auto it = single.find(ioType); it != single.end()) {
            channels.emplace(it->second, "value");
        } else if (ioType == "meter_temperature") {
            // The module has one temperature sensor: the port is not consulted.
            channels.emplace("Temperature", "value");
            fillTemperatureCorrectionSetup(io);
            detail::readTemperatureScaleOffset(io, scale, offset);
        } else if (ioType == "meter_device_health") {
            channels = ChannelMap{
                {"Serial", "Serial"}, {"FW Version", "FW Version"},           {"Supply Voltage", "Voltage"},
                {"Uptime", "Uptime"}, {"MCU Temperature", "MCU Temperature"}, {"MCU Voltage", "MCU Voltage"}};
        }
        if (ioType == "control_ir") {
            pingChannel = "Play from RAM";
        } else {
            detail::setPingToFirstChannel(*this, "BL_MS_v3");
        }
        ShrinkDeviceTemplate();
    }

    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io,
                                            "WB-MSW v.3 temperature_correction must be a number",
                                            "WB-MSW v.3 temperature_correction must be in range -10..10C");
    }
};

}  // namespace brelund
