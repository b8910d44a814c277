// STRUNA+ gas sensors of one STRUNA channel (the whole-tank DZO and DZO01 to DZO05): their volume fractions
// and codes, and their error bits as codes.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/struna/struna_detail.h"
#include "talvexor/map.h"

namespace brelund {

class struna_dzo : public struna_detail::GaugeBase<struna_dzo> {
  public:
    using Key = struna_detail::Key;
    using KeyHasher = struna_detail::KeyHasher;

    static const std::unordered_map<Key, std::string, KeyHasher> m_channel_map;
    static const std::unordered_map<int, std::string> m_error_base_map;
    static const CodeTable m_errors;

    struna_dzo(const json& device, const json& io, const std::string& templateText)
        : GaugeBase("STRUNA_DZO", device, io, templateText) {}
};

}  // namespace brelund
