// WB-MIO: up to four slots of discrete outputs, discrete inputs with counters, and analogue inputs. The io
// port carries slot and channel: the stored port is the io port plus 1000, so io ports 0 to 999 are slot 1.
#pragma once

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// The constructor turns io type and port into channel names and loads the coefficients that this
// io type needs; postprocessingValue later applies them to each reading. The health io gets seven
// channels, the other handled types one each.
class mio : public Modbus {
  public:
    // Divisor of counter readings, so it must not be 0.
    double pulseScale = 1.0;
    // Multiplier applied to counter readings after the division.
    double transformation = 1.0;
    // Used with offset for the discrete inputs and outputs only.
    double scale = 1.0;
    double offset = 0.0;

    mio(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Tested by subtracting from the limit, since adding first could overflow a signed int,
        // which is undefined.
        if (port > std::numeric_limits<int>::max() - 1000) {
            throw std::runtime_error(fmt::format("MIO: port {} is out of range", port));
        }
        // From here on port is the shifted number: io port 2007 becomes 3007, that is slot 3,
        // channel 7.
        port += 1000;
        if (ioType == "meter_device_health") {
            for (const char* channel : {"Serial", "Uptime", "Supply Voltage", "FW Version", "MCU Temperature",
                                        "MCU Voltage", "Minimum Voltage Since Startup"}) {
                // Health channels map to their own names, which keeps the seven readings apart;
                // the other branches use plain "value".
                channels.emplace(channel, channel);
            }
        } else if (ioType == "control_electricity" || ioType == "control_state") {
            readScaleAndOffset(io);
            channels.emplace(makeName("DO", port), "value");
        } else if (ioType == "meter_state") {
            readScaleAndOffset(io);
            channels.emplace(makeName("DI", port), "value");
        } else if (ioType == "meter_electricity") {
            const json params = io.value("parameters", json::object());
            pulseScale = params.value("pulse_scale", 1.0);
            transformation = params.value("transformation", 1.0);
            // A configured 0 counts as no scaling, because postprocessingValue divides by this
            // number.
            if (pulseScale == 0.0) {
                pulseScale = 1.0;
            }
            channels.emplace(makeName("CNT", port), "value");
        } else if (ioType == "meter_value") {
            channels.emplace(analogueInputName(port), "value");
        }
        // Must follow the branches above, which fill the channels it picks from.
        detail::setPingToFirstChannel(*this, wb_detail::deviceKey(device));
        // Drops whatever the init list held after base construction.
        initList = json::array();
        ShrinkDeviceTemplate();
    }

    // Discrete output, discrete input and counter names; slot and channel out of range are clamped.
    static std::string makeName(const char* prefix, int port) {
        // Reached for io ports of -1000 and below, as the shift has already been added.
        if (port < 1) {
            throw std::runtime_error("MIO: port must be > 0");
        }
        // Io port 0 is stored as 1000, whose channel 0 is raised to 1, so it names the same
        // channel as io port 1. Stored port 5020 ends up as slot 4, channel 16.
        const int slot = std::clamp(port / 1000, 1, 4);
        const int channel = std::clamp(port % 1000, 1, 16);
        return fmt::format("{}{}_{:02}", prefix, slot, channel);
    }

    double postprocessingValue(const std::string&, const std::string&, double v) const override {
        if (ioType == "meter_electricity") {
            // With pulse_scale 1000 and transformation 20, a count of 5000 gives 5000 / 1000 * 20
            // = 100.
            return v / pulseScale * transformation;
        }
        if (ioType == "control_electricity" || ioType == "control_state" || ioType == "meter_state") {
            return v * scale + offset;
        }
        // Analogue and health readings pass through unchanged.
        return v;
    }

  private:
    void readScaleAndOffset(const json& io) {
        // A missing "parameters" acts as an empty object, so the defaults 1 and 0 apply; one that
        // is not an object makes the value() calls below throw.
        const json params = io.value("parameters", json::object());
        scale = params.value("scale", 1.0);
        offset = params.value("offset", 0.0);
    }

    // Analogue inputs are rejected, not clamped, outside their ranges: the hundreds of the channel part say
    // single-ended (0) or differential (1).
    static std::string analogueInputName(int port) {
        if (port < 1) {
            throw std::runtime_error("MIO: port must be > 0");
        }
        // Stored port 2103 splits into slot 2, kind 1 and channel 3, giving AI2_DIFF3; 1012 gives
        // AI1_A12.
        const int slot = port / 1000;
        if (slot < 1 || slot > 4) {
            throw std::runtime_error("MIO: N must be 1..4 for meter_value");
        }
        const int rest = port % 1000;
        const int kind = rest / 100;
        const int channel = rest % 100;
        if (kind == 0) {
            // Io port 0 fails here, as its channel part is 0, whereas makeName would raise it to
            // 1.
            if (channel < 1 || channel > 12) {
                throw std::runtime_error("MIO: CH must be 1..12 for meter_value with T=0 (Axx)");
            }
            return fmt::format("AI{}_A{:02}", slot, channel);
        }
        if (kind == 1) {
            if (channel < 1 || channel > 6) {
                throw std::runtime_error("MIO: CH must be 1..6 for meter_value with T=1 (DIFFx)");
            }
            return fmt::format("AI{}_DIFF{}", slot, channel);
        }
        // Reached when the channel part is 200 or more.
        throw std::runtime_error("MIO: T must be 0 (Axx) or 1 (DIFFx) for meter_value");
    }
};

}  // namespace brelund
