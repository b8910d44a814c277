// WB-MIR and WB-MIR v2 IR transceivers: the internal and external temperature probes, health values and the
// IR commands stored in ROM.
#pragma once

#include <string>

#include <fmt/format.h>

#include "talvexor/devices/wb/temperature_correction.h"
#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// The io type decides the channels: one probe for a temperature io, six values for the health io,
// and the ROM commands for any other type. Only temperature ios read parameters, so the others
// keep scale 1 and offset 0 and their readings come through unchanged.
class wb_ir : public Modbus {
  public:
    double scale = 1.0;
    double offset = 0.0;

    wb_ir(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_temperature") {
            if (port == 0) {
                channels.emplace("Internal Temperature Sensor", "value");
                // Only the internal probe has a correction register; on port 1 a
                // temperature_correction parameter is neither read nor checked.
                fillTemperatureCorrectionSetup(io);
            } else if (port == 1) {
                channels.emplace("External Temperature Sensor", "value");
            } else {
                throw std::runtime_error(fmt::format("WB-IR unsupported meter_temperature port={}", port));
            }
            // Applies to both probes, independently of the correction sent to the device.
            fillTemperatureScaleOffset(io);
        } else if (ioType == "meter_device_health") {
            // Two names change on the way: "Serial NO" is mapped to "Serial" and "Input Voltage"
            // to "Voltage".
            channels = ChannelMap{{"Serial NO", "Serial"},
                                  {"Uptime", "Uptime"},
                                  {"Input Voltage", "Voltage"},
                                  {"FW Version", "FW Version"},
                                  {"MCU Temperature", "MCU Temperature"},
                                  {"MCU Voltage", "MCU Voltage"}};
        } else {
            // The port plays no part here: all 32 commands are mapped whatever its value.
            channels = romChannels();
        }
        // Every branch above maps at least one channel or throws.
        detail::setPingToFirstChannel(*this, wb_detail::deviceKey(device));
        // Comes last, when channels, init list and ping are settled.
        ShrinkDeviceTemplate();
    }

    // Scale is applied before offset: with scale 2 and offset 1, a reading of 10 becomes 21.
    double postprocessingValue(const std::string&, const std::string&, double value) const override {
        return scale * value + offset;
    }

    // Appends to initList and keeps the entries already there; a correction of 1.25 is stored as
    // 125. It throws on a value that is not a number or is out of range.
    void fillTemperatureCorrectionSetup(const json& io) {
        detail::appendTemperatureCorrection(initList, io, "WB-IR temperature_correction must be a number",
                                            "WB-IR temperature_correction must be in range -10..10 °C");
    }

    void fillTemperatureScaleOffset(const json& io) { detail::readTemperatureScaleOffset(io, scale, offset); }

  private:
    // "Play from ROM1" .. "Play from ROM32", each -> "value".
    static ChannelMap romChannels() {
        ChannelMap rom;
        // Numbers start at 1 and carry no leading zero, unlike the two-digit channel names of the
        // MIO module.
        for (int i = 1; i <= 32; ++i) {
            rom.emplace(fmt::format("Play from ROM{}", i), "value");
        }
        return rom;
    }
};

}  // namespace brelund
