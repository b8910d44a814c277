// Builds a serial object from arbitrary template text and shrinks it. Bad texts must end as exceptions.
#include <mutex>

#include "talvexor/map.h"

namespace {

class probe : public brelund::Modbus {
  public:
    probe(const json& device, const json& io, const std::string& text) : Modbus(device, io, text) {
        for (const char* name : {"Temperature", "Input 1", "CH01 H", "", "K1"}) {
            channels.emplace(name, "value");
        }
        pingChannel = channels.begin()->first;
        ShrinkDeviceTemplate();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        probe object({{"address", 7}}, {{"id", "io"}}, text);
        (void)object.getTemplate().dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
    }
    // The library never empties the cache; the host may, and here every input is a new text.
    std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
    brelund::detail::templateCacheStorage().clear();
    return 0;
}
