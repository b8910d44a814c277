// SENS-GA gas analyser: each io reads one channel of the device, chosen by its io type and port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "talvexor/map.h"

namespace brelund {

// Turns the io's type and port into a single device channel. The base constructor fills ioType and
// port, the constructor looks the pair up in a table shared by all objects, and a hit becomes both
// the only mapped channel and the ping channel.
class sens_ga : public Modbus {
  public:
    struct Key {
        std::string type;
        int port;

        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    // Must agree with Key's equality: equal type and port give equal hashes. The port is widened
    // and made unsigned before the shift, so a negative port is hashed without shifting a signed
    // value.
    struct KeyHasher {
        std::size_t operator()(const Key& key) const {
            const uint64_t port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
            return std::hash<std::string>()(key.type) ^ static_cast<std::size_t>(port << 1);
        }
    };

    // These names are initialized before the constructor body runs, so the table there can be
    // filled from them. They must match the channel names of the device template exactly,
    // including the "×" sign.
    std::string threshold1 = "Threshold 1";
    std::string threshold2 = "Threshold 2";
    std::string threshold3 = "Threshold 3";
    std::string threshold4 = "Threshold 4";
    std::string threshold5 = "Threshold 5";
    std::string specialMode = "Special Mode";
    std::string overrange = "Overrange";
    std::string fault = "Fault";
    std::string temp1 = "Temp 1";
    std::string temp2 = "Temp 2";
    std::string gasCh = "CH %vol ×0.01";
    std::string gasCn = "Cn %LEL ×0.01";
    std::string validData = "Valid Data";
    std::string npMode = "nP Mode";
    std::string hysteresis = "Hysteresis %LEL";
    std::string thr1Type = "Thr1 Type";
    std::string thr1Value = "Thr1 Value";
    std::string thr2Type = "Thr2 Type";
    std::string thr2Value = "Thr2 Value";
    std::string thr3Type = "Thr3 Type";
    std::string thr3Value = "Thr3 Value";
    std::string thr4Type = "Thr4 Type";
    std::string thr4Value = "Thr4 Value";
    std::string thr5Type = "Thr5 Type";
    std::string thr5Value = "Thr5 Value";

    // An io the device does not serve is kept, with no channel and an empty ping channel.
    sens_ga(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Built once, from the fields of the first object constructed, and it holds its own copies
        // of the strings. Changing a name field on an object later therefore does not change what
        // this lookup returns.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"meter_state", 1}, threshold1},  {{"meter_state", 2}, threshold2},
            {{"meter_state", 3}, threshold3},  {{"meter_state", 4}, threshold4},
            {{"meter_state", 5}, threshold5},  {{"meter_state", 6}, specialMode},
            {{"meter_state", 7}, overrange},   {{"meter_state", 8}, fault},
            {{"meter_temperature", 1}, temp1}, {{"meter_temperature", 2}, temp2},
            {{"meter_gas_ch", 1}, gasCh},      {{"meter_gas_cn", 1}, gasCn},
            {{"meter_value", 1}, validData},   {{"meter_value", 2}, npMode},
            {{"meter_value", 3}, hysteresis},  {{"meter_value", 4}, thr1Type},
            {{"meter_value", 5}, thr1Value},   {{"meter_value", 6}, thr2Type},
            {{"meter_value", 7}, thr2Value},   {{"meter_value", 8}, thr3Type},
            {{"meter_value", 9}, thr3Value},   {{"meter_value", 10}, thr4Type},
            {{"meter_value", 11}, thr4Value},  {{"meter_value", 12}, thr5Type},
            {{"meter_value", 13}, thr5Value},
        };
        // For example, type "meter_value" with port 5 finds "Thr1 Value", while port 14 of that
        // type has no row.
        auto row = channel_map.find(Key{ioType, port});
        if (row != channel_map.end()) {
            channels.emplace(row->second, "value");
            pingChannel = row->second;
        }
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
