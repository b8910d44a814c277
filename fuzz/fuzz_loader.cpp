// Loads arbitrary descriptions and uses every object the way a host does. Only the JSON library's errors
// (the documented shape errors) may leave the loader; readings may fail with the library's own errors.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "talvexor/map.h"

namespace brelund {
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

// Bounds on the work of one input, so that the run spends its time on many inputs rather than on a few large
// ones: every io costs a constructor and its readings, and every STRUNA+ io also compares the megabytes of
// its template text with the cached one. A path through the loader and the classes needs only a few ios.
constexpr std::size_t kMaxIos = 8;
constexpr std::size_t kMaxStrunaIos = 2;

// The elements the loader walks in a "ports", "devices" or "ios" value.
template <typename F>
void forEachElement(const json& value, F&& visit) {
    if (value.is_array() || value.is_object()) {
        for (const json& element : value) {
            visit(element);
        }
    } else if (!value.is_null()) {
        visit(value);
    }
}

// Whether the loader would build more ios than the bounds allow. Shapes the loader rejects count as nothing:
// it stops at them before building anything there.
bool overBounds(const json& cfg) {
    std::size_t ios = 0;
    std::size_t strunaIos = 0;
    if (!cfg.is_object() || !cfg.contains("ports")) {
        return false;
    }
    forEachElement(cfg["ports"], [&](const json& port) {
        if (!port.is_object() || !port.contains("devices")) {
            return;
        }
        forEachElement(port["devices"], [&](const json& device) {
            if (!device.is_object() || !device.contains("ios")) {
                return;
            }
            std::size_t count = 0;
            forEachElement(device["ios"], [&](const json&) { ++count; });
            ios += count;
            const auto type = device.find("type");
            if (type != device.end() && type->is_string() &&
                type->get_ref<const std::string&>().rfind("STRUNA_", 0) == 0) {
                strunaIos += count;
            }
        });
    });
    return ios > kMaxIos || strunaIos > kMaxStrunaIos;
}

void useObject(const brelund::IoInfo& object) {
    static const double readings[] = {
        0, 1, -1, 1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    (void)object.getPingTopic();
    (void)object.getCells();
    (void)object.getSortedCells();
    if (const auto* serial = dynamic_cast<const brelund::Serial*>(&object)) {
        (void)serial->getTemplate().dump(-1, ' ', false, json::error_handler_t::replace);
    }
    json frame;
    for (const auto& [channel, cell] : object.channels) {
        (void)object.getTargetSize(cell, 4);
        for (double r : readings) {
            try {
                object.processValue(frame, channel, r, r, r);
            } catch (const std::exception&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json cfg;
    try {
        cfg = json::parse(data, data + size);
    } catch (const json::exception&) {
        return 0;
    }
    if (overBounds(cfg)) {
        return 0;
    }
    brelund::TemplateCacheCleanupGuard guard;
    for (bool onlyStored : {false, true}) {
        try {
            auto objects = brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, onlyStored);
            for (const auto& entry : objects) {
                useObject(*entry.second);
            }
        } catch (const json::exception&) {
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected exception from the loader: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
