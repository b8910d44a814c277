// WB-M1W2 temperature-probe module: every io but the health io is one of its three temperature probes.
#pragma once

#include <stdexcept>
#include <string>

#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/map.h"

namespace brelund {

// The constructor tests for the health io first and otherwise lets the port choose the probe, so
// an unknown io type is handled as a temperature. The correction goes to the device through the
// init list, while scale and offset are applied here to each reading.
class wb_m1w2 : public Modbus {
  public:
    // The health io leaves scale at 1 and offset at 0, so its values are not altered.
    double scale = 1.0;
    double offset = 0.0;

    wb_m1w2(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_device_health") {
            channels = ChannelMap{{"Serial NO", "Serial"},
                                  {"Uptime", "Uptime"},
                                  {"Input Voltage", "Voltage"},
                                  {"FW Version", "FW Version"},
                                  {"MCU Temperature", "MCU Temperature"},
                                  {"MCU Voltage", "MCU Voltage"}};
        } else {
            if (port == 0) {
                channels.emplace("Internal Temperature", "value");
                // Port 0 alone gets the correction entry; the external sensors ignore the
                // parameter.
                fillTemperatureCorrectionSetup(io);
            } else if (port == 1) {
                channels.emplace("External Sensor 1", "value");
            } else if (port == 2) {
                channels.emplace("External Sensor 2", "value");
            } else {
                // Negative ports end here too, before any ping or template work is done.
                throw std::runtime_error("WB-M1W2 is supporting only 0-2 ports");
            }
            fillTemperatureScaleOffset(io);
        }
        // The key is a fixed text here, not the device's "type" as in the IR and MIO modules.
        detail::setPingToFirstChannel(*this, "BL_T_2");
        ShrinkDeviceTemplate();
    }

    // With scale 0.5 and offset 2, a reading of 40 becomes 22.
    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

    // The shared helper does the checks and the rounding, and only the error texts are this
    // module's own; the limit of -10 is stored as -1000.
    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io, "WB-M1W2 temperature_correction must be a number",
                                            "WB-M1W2 temperature_correction must be in range -10..10 °C");
    }

    void fillTemperatureScaleOffset(const json& io) { detail::readTemperatureScaleOffset(io, scale, offset); }
};

}  // namespace brelund
