// The temperature probe of the WB climate and IR modules: the correction register written at start-up and the
// linear scale and offset applied to its readings.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include "talvexor/map.h"

namespace brelund {
namespace detail {

// Appends {"title": "Temperature Correction", "address": 245, "value": hundredths of a degree} to the list;
// the correction defaults to 0. Each module words its own two errors.
inline void appendTemperatureCorrection(json& initList, const json& io, const char* notNumberText,
                                        const char* rangeText) {
    const json params = io.value("parameters", json::object());
    double correction = 0.0;
    if (params.is_object()) {
        auto it = params.find("temperature_correction");
        if (it != params.end()) {
            if (!it->is_number()) {
                throw std::runtime_error(notNumberText);
            }
            correction = it->get<double>();
            if (correction < -10.0 || correction > 10.0) {
                throw std::runtime_error(rangeText);
            }
        }
    }
    // Within -1000..1000 after the range check, so the rounding cannot overflow.
    const long hundredths = std::lround(correction * 100.0);
    initList.push_back({{"title", "Temperature Correction"}, {"address", 245}, {"value", hundredths}});
}

// Scale and offset of the io's "parameters" (1 and 0 when absent); the JSON library rejects values of the
// wrong kind.
inline void readTemperatureScaleOffset(const json& io, double& scale, double& offset) {
    const json params = io.value("parameters", json::object());
    scale = params.value("scale", 1.0);
    offset = params.value("offset", 0.0);
}

}  // namespace detail
}  // namespace brelund
