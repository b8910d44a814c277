// STRUNA+ pressure gauges of one STRUNA channel (DD01 to DD09), and their error bits as codes.
#pragma once

#include <string>
#include <unordered_map>

#include "talvexor/devices/struna/struna_detail.h"
#include "talvexor/map.h"

namespace brelund {

// Binds an io to one pressure gauge, or to all error bits of one gauge. The constructor splits the
// "N_M" address, passes N to the Modbus base and puts M in the channel prefix, then picks channels
// from the static tables and finishes the inline template. The filled errorCodes later drive
// processValue.
class struna_dd1 : public Modbus {
  public:
    using Key = struna_detail::Key;
    using KeyHasher = struna_detail::KeyHasher;

    static const std::unordered_map<Key, std::string, KeyHasher> m_channel_map;
    static const std::unordered_map<int, std::string> m_error_base_map;
    static const CodeTable m_errors;

    CodeTable errorCodes;  // error channel -> code, for the error io
    int channelNumber = 0;

    struna_dd1(const json& device, const json& io, const std::string& templateText)
        : Modbus(struna_detail::makeModbusDevice(device, kKey), io, templateText) {
        // Parsed a second time because the base initializer passes on only the slave id. An
        // invalid address has already thrown there.
        const auto [slaveId, channel] = struna_detail::parseNmAddressStrict(device, kKey);
        channelNumber = channel;
        const std::string prefix = struna_detail::channelPrefix(channel);
        if (!struna_detail::isErrorIo(*this)) {
            auto row = m_channel_map.find(Key{ioType, port});
            if (row == m_channel_map.end()) {
                throw struna_detail::unsupported(kKey, *this);
            }
            struna_detail::selectValueChannel(*this, prefix, row->second);
        } else {
            auto row = m_error_base_map.find(port);
            if (row == m_error_base_map.end()) {
                throw struna_detail::unsupported(kKey, *this);
            }
            // Maps every row of the error table; channel 5 with port 0 starts with "CH05 DD01".
            struna_detail::selectErrorChannels(*this, errorCodes, prefix + " " + row->second, m_errors);
        }
        // Must follow the selection: it throws on an empty channel map and cuts the template to
        // the chosen channels.
        struna_detail::finishObject(*this, kKey, slaveId);
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        struna_detail::processValue(*this, errorCodes, frame, channel, avg, max, min);
    }

    int getTargetSize(const std::string&, int n) const override {
        return struna_detail::getTargetSize(*this, n);
    }

  private:
    static constexpr const char* kKey = "STRUNA_DD1";
};

}  // namespace brelund
