// removeComments over arbitrary text.
#include "talvexor/map.h"

namespace {

class probe : public brelund::Modbus {
  public:
    probe()
        : Modbus({{"address", 1}}, {{"id", "io"}},
                 R"({"device_type":"T","device":{"id":"t","channels":[]}})") {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const probe object;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = object.removeComments(text);
    // Removing comments can only shorten a text, so a longer result is a failure. The trap ends
    // the process, which makes the fuzzer keep the input.
    if (out.size() > text.size()) {
        __builtin_trap();
    }
    return 0;
}
