// WB-MSW2 multi-sensor: climate, noise and light channels, two external temperature probes and health values.
#pragma once

#include <string>

#include "talvexor/devices/wb/multi_sensor.h"
#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one io of the sensor. The constructor first offers the io to chooseSharedChannels with
// the one-channel types and the health list, handles temperature itself when that call reports no
// match, and calls finish last, once channels and corrections are set.
class wb_msw : public wb_detail::MultiSensor {
  public:
    wb_msw(const json& device, const json& io, const std::string& templateText)
        : MultiSensor(device, io, templateText) {
        static const SingleChannels single{
            {"meter_humidity", "Humidity"},
            {"meter_noise", "Sound Level"},
            {"meter_co2", "CO2"},
            {"meter_illuminance", "Illuminance"},
        };
        const bool shared = chooseSharedChannels(single, {{"Serial", "Serial"},
                                                          {"Input Voltage", "Voltage"},
                                                          {"Uptime", "Uptime"},
                                                          {"MCU temperature", "MCU Temperature"},
                                                          {"MCU voltage", "MCU Voltage"}});
        if (!shared && ioType == "meter_temperature") {
            // Ports 1 and 2 select the external probes. Any other port, including the 0 used when
            // an io has no port, means the built-in sensor, and only that one gets the correction
            // setup.
            if (port == 1) {
                channels.emplace("External Sensor 1", "value");
            } else if (port == 2) {
                channels.emplace("External Sensor 2", "value");
            } else {
                channels.emplace("Temperature", "value");
                fillTemperatureCorrectionSetup(io);
            }
            // Scale and offset are read for the external probes as well as for the built-in
            // sensor.
            fillTemperatureScaleOffset(io);
        }
        finish("BL_MS");
    }

    // The two texts tell a value of the wrong kind from one outside the range.
    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io, "WB-MS temperature_correction must be a number",
                                            "WB-MS temperature_correction must be in range -10..10 °C");
    }

    void fillTemperatureScaleOffset(const json& io) { detail::readTemperatureScaleOffset(io, scale, offset); }
};

}  // namespace brelund
