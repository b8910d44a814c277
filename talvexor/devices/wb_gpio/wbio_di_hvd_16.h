// DI_HVD_16: 16-input extension module of the controller's GPIO. One io is one input, published under the
// fixed device "wb-gpio" as EXT<module>_IN<input>.
#pragma once

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "talvexor/map.h"
#include "talvexor/p7helper/p7helper.h"

namespace brelund {

class wbio_di_hvd_16 : public WbGpio {
  public:
    // A bad port or address never fails the object: it is traced, and the io keeps no channel (port) or
    // module "0" (address).
    wbio_di_hvd_16(const json& device, const json& io) : WbGpio(device, io) {
        const char* const unit = "devices/wb_gpio/wbio_di_hvd_16.h";
        const std::string deviceText = device.dump(-1, ' ', false, json::error_handler_t::replace);
        if (port < 1 || port > 16) {
            P7::detail::trace(4, 14, unit, "wbio_di_hvd_16", "Parse structure error! Check ports of %s.",
                              deviceText.c_str());
            return;
        }
        // Modules are addressed 1 to 8; anything else is module "0".
        auto moduleAddress = [&]() -> std::string {
            const auto fitted = [](auto n) { return n >= 1 && n <= 8; };
            try {
                const json& value = device.at("address");
                switch (value.type()) {
                    case json::value_t::number_integer:
                        return fitted(value.get<int64_t>()) ? std::to_string(value.get<int64_t>()) : "0";
                    case json::value_t::number_unsigned:
                        return fitted(value.get<uint64_t>()) ? std::to_string(value.get<uint64_t>()) : "0";
                    case json::value_t::number_float: {
                        const double d = value.get<double>();
                        return d >= 1.0 && d < 9.0 ? std::to_string(static_cast<int>(d)) : "0";
                    }
                    default: {
                        const int n = std::stoi(value.get<std::string>());
                        return fitted(n) ? std::to_string(n) : "0";
                    }
                }
            } catch (const std::invalid_argument& e) {
                P7::detail::trace(4, 30, unit, "operator()", "Parse structure error! Check address of %s. %s",
                                  deviceText.c_str(), e.what());
            } catch (...) {
                P7::detail::trace(4, 33, unit, "operator()", "Parse structure error! Check address of %s",
                                  deviceText.c_str());
            }
            return "0";
        };
        channels.emplace(fmt::format("EXT{}_IN{}", moduleAddress(), port), "value");
        pingChannel = channels.begin()->first;
    }
};

}  // namespace brelund
