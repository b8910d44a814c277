// STRUNA+ DPUC level sensor of one STRUNA channel: its level and codes, and its error bits as codes.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/struna/struna_detail.h"
#include "talvexor/map.h"

namespace brelund {

class struna_dpuc : public struna_detail::GaugeBase<struna_dpuc> {
  public:
    using Key = struna_detail::Key;
    using KeyHasher = struna_detail::KeyHasher;

    static const std::unordered_map<Key, std::string, KeyHasher> m_channel_map;
    static const CodeTable m_errors;

    struna_dpuc(const json& device, const json& io, const std::string& templateText)
        : GaugeBase("STRUNA_DPUC", device, io, templateText) {}

  private:
    friend class struna_detail::GaugeBase<struna_dpuc>;

    // Only port 0 carries the errors; another port of that io type has no channel.
    static struna_detail::ErrorSource errorSource(int port) {
        return port == 0 ? struna_detail::ErrorSource{"DPUC", &m_errors} : struna_detail::ErrorSource{};
    }
};

}  // namespace brelund
