// STRUNA+ main data (PPP): the level, mass, volume, density, temperature and pressure values of one STRUNA
// channel, and their error bits as codes.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/struna/struna_detail.h"
#include "talvexor/map.h"

namespace brelund {

class struna_ppp : public struna_detail::GaugeBase<struna_ppp> {
  public:
    using Key = struna_detail::Key;
    using KeyHasher = struna_detail::KeyHasher;

    struct ErrorTarget {
        std::string baseName;
        const CodeTable* errorTable;
    };

    static const std::unordered_map<Key, std::string, KeyHasher> m_channel_map;
    static const CodeTable m_basic_errors;
    static const CodeTable m_hv_errors;
    static const CodeTable m_dpf_errors;
    static const std::unordered_map<int, ErrorTarget> m_error_map;

    struna_ppp(const json& device, const json& io, const std::string& templateText)
        : GaugeBase("STRUNA_PPP", device, io, templateText) {}

  private:
    friend class struna_detail::GaugeBase<struna_ppp>;

    // Each error port has its own base name and error table.
    static struna_detail::ErrorSource errorSource(int port) {
        auto row = m_error_map.find(port);
        return row == m_error_map.end()
                   ? struna_detail::ErrorSource{}
                   : struna_detail::ErrorSource{row->second.baseName, row->second.errorTable};
    }
};

}  // namespace brelund
