// Loads arbitrary descriptions and uses every object the way a host does. Only the JSON library's errors
// (the documented shape errors) may leave the loader; readings may fail with the library's own errors.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "talvexor/map.h"

namespace brelund {
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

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
