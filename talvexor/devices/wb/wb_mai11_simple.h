// WB-MAI11: analogue inputs read as plain values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "talvexor/devices/wb/wb_detail.h"
#include "talvexor/map.h"

namespace brelund {

// Builds one io of the module as a Modbus object. The constructor maps the io type to template
// channels, takes the ping channel from them, prepares the register writes in initList and last
// shrinks the template to the mapped channels. An io type with no mapping leaves the channel map
// empty and throws at the ping step, before any register entry is made.
class wb_mai11_simple : public Modbus {
  public:
    wb_mai11_simple(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "meter_value") {
            channels.emplace(fmt::format("Value {}", port), "value");
        } else if (ioType == "meter_device_health") {
            channels.emplace("Serial", "Serial");
            channels.emplace("Uptime", "Uptime");
            channels.emplace("Input Voltage", "Voltage");
            channels.emplace("FW Version", "FW Version");
        }
        detail::setPingToFirstChannel(*this, wb_detail::deviceKey(device));
        fillInitIoParapms(io);
        ShrinkDeviceTemplate();
    }

    // Only a reading io writes registers; a health io leaves with an empty list.
    void fillInitIoParapms(const json& io) {
        initList = json::array();
        if (io.value("type", std::string()) != "meter_value") {
            return;
        }
        const json params = io.value("parameters", json::object());
        // Each input has a 4096-register block; a port beyond the register space has no such block.
        const int64_t block = int64_t{port} * 4096;
        // Port 15 gives 62464 and 62466, which fit; port 16 gives 66560 and throws. The block is
        // computed in 64 bits, so the product cannot overflow for any 32-bit port.
        if (block + 1024 < 0 || block + 1026 > 65535) {
            throw std::runtime_error(fmt::format(
                "{}: port {} is out of range: its register addresses {} and {} fall outside 0..65535",
                deviceType, port, block + 1024, block + 1026));
        }
        const int typeAddress = static_cast<int>(block + 1024);
        const int rateAddress = static_cast<int>(block + 1026);
        json rate = {{"title", fmt::format("Input {} rate", port)}, {"address", rateAddress}};
        auto type = params.find("type");
        if (type != params.end() && type->is_number()) {
            initList.push_back({{"title", fmt::format("Input {} type", port)},
                                {"address", typeAddress},
                                {"value", detail::toInt(*type)}});
            // The rate is 20 only when a numeric type was configured; otherwise the type register
            // is left alone and the rate written is 0.
            rate["value"] = 20;
        } else {
            rate["value"] = 0;
        }
        initList.push_back(std::move(rate));
    }
};

}  // namespace brelund
