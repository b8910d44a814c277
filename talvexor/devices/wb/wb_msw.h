// WB-MSW2 multi-sensor: climate, noise and light channels, two external temperature probes and health values.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/map.h"

namespace brelund {

class wb_msw : public Modbus {
  public:
    double scale = 1.0;
    double offset = 0.0;

    wb_msw(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Io types served by one channel whatever the port.
        static const std::unordered_map<std::string, std::string> single{
            {"meter_humidity", "Humidity"},
            {"meter_noise", "Sound Level"},
            {"meter_co2", "CO2"},
            {"meter_illuminance", "Illuminance"},
        };
        if (auto it = single.find(ioType); it != single.end()) {
            channels.emplace(it->second, "value");
        } else if (ioType == "meter_temperature") {
            if (port == 1) {
                channels.emplace("External Sensor 1", "value");
            } else if (port == 2) {
                channels.emplace("External Sensor 2", "value");
            } else {
                channels.emplace("Temperature", "value");
                fillTemperatureCorrectionSetup(io);
            }
            fillTemperatureScaleOffset(io);
        } else if (ioType == "meter_device_health") {
            channels = ChannelMap{{"Serial", "Serial"},
                                  {"Input Voltage", "Voltage"},
                                  {"Uptime", "Uptime"},
                                  {"MCU temperature", "MCU Temperature"},
                                  {"MCU voltage", "MCU Voltage"}};
        }
        detail::setPingToFirstChannel(*this, "BL_MS");
        ShrinkDeviceTemplate();
    }

    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io, "WB-MS temperature_correction must be a number",
                                            "WB-MS temperature_correction must be in range -10..10 °C");
    }

    void fillTemperatureScaleOffset(const json& io) { detail::readTemperatureScaleOffset(io, scale, offset); }
};

}  // namespace brelund
