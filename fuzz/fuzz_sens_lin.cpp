// The SENS_LIN io preprocessor over arbitrary descriptions, then a load of what it wrote: every SENS_LIN io
// it numbers must load or fail as one io, never take the host down.
#include <cstdio>
#include <cstdlib>

#include "talvexor/map.h"
#include "talvexor/preprocessors/preprocess_sens_lin.h"

namespace brelund {
class TemplateCacheCleanupGuard {};
}  // namespace brelund

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json cfg;
    try {
        cfg = json::parse(data, data + size);
    } catch (const json::exception&) {
        return 0;
    }
    bool changed = false;
    try {
        brelund::preprocessors::sens_lin::process(cfg, changed);
    } catch (const std::exception&) {
        return 0;
    }
    brelund::TemplateCacheCleanupGuard guard;
    try {
        (void)brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false);
    } catch (const json::exception&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception from the loader: %s\n", e.what());
        std::abort();
    }
    return 0;
}
