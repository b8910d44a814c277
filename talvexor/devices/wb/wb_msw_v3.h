// WB-MSW v.3 multi-sensor: climate, air quality, noise and light channels, IR playback and health values.
#pragma once

#include <string>

#include "talvexor/devices/wb/multi_sensor.h"
#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one io of the sensor in the same three steps for each type: shared channels first,
// temperature only if those did not match, and finish at the end. Temperature alone carries
// settings: a correction that goes into the init list and a scale and offset kept in the object.
class wb_msw_v3 : public wb_detail::MultiSensor {
  public:
    wb_msw_v3(const json& device, const json& io, const std::string& templateText)
        : MultiSensor(device, io, templateText) {
        // The table is static, so it is built once and shared by the objects of this class. Each
        // row pairs an io type with the template channel it reads, whatever the port.
        static const SingleChannels single{
            {"meter_humidity", "Humidity"},
            {"meter_noise", "Sound Level"},
            {"meter_co2", "CO2"},
            {"air_quality", "Air Quality (VOC)"},
            {"meter_illuminance", "Illuminance"},
            {"control_ir", "Play from RAM"},
        };
        const bool shared = chooseSharedChannels(single, {{"Serial", "Serial"},
                                                          {"FW Version", "FW Version"},
                                                          {"Supply Voltage", "Voltage"},
                                                          {"Uptime", "Uptime"},
                                                          {"MCU Temperature", "MCU Temperature"},
                                                          {"MCU Voltage", "MCU Voltage"}});
        if (!shared && ioType == "meter_temperature") {
            // The module has one temperature sensor: the port is not consulted.
            channels.emplace("Temperature", "value");
            // The correction is prepared before finish runs, and is separate from the scale and
            // offset read next, which are stored in members rather than in initList.
            fillTemperatureCorrectionSetup(io);
            detail::readTemperatureScaleOffset(io, scale, offset);
        }
        finish("BL_MS_v3");
    }

    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io,
                                            "WB-MSW v.3 temperature_correction must be a number",
                                            "WB-MSW v.3 temperature_correction must be in range -10..10C");
    }
};

}  // namespace brelund
