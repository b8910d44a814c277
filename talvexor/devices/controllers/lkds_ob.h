// LKDS lift controller: state values, byte-swapped operating counters, the current floor computed from two
// channels, and the door-state and error-code ios that gather several channels into one cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "talvexor/map.h"

namespace brelund {

// Maps an io to one or more template channels at construction and treats its readings in one of
// three ways. processValue combines two channels into a floor number, swaps the bytes of counters,
// or passes the reading on to IoInfo::processValue. The floor calculation keeps its running result
// in the frame, so both channels of a period must reach the same frame. getTargetSize has to stay
// in step with the channel table, since the array ios gather several channels into one cell.
class lkds_ob : public Modbus {
  public:
    struct Key {
        std::string type;
        int port;

        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    struct KeyHasher {
        std::size_t operator()(const Key& key) const {
            // Widened to 64 bits and made unsigned before the shift, so port -1 hashes without
            // shifting a negative number; port 3 contributes 6.
            const uint64_t port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
            return std::hash<std::string>()(key.type) ^ static_cast<std::size_t>(port << 1);
        }
    };

    lkds_ob(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Several names in a row share one cell. "Presence of negative floors" serves two ios:
        // port 1 reports it as it is, port 0 subtracts it from the stop.
        static const std::unordered_map<Key, std::vector<std::string>, KeyHasher> channel_map{
            {{"meter_state", 0}, {"Current stop (floor)", "Presence of negative floors"}},
            {{"meter_state", 1}, {"Presence of negative floors"}},
            {{"meter_state", 2}, {"Total number of stops"}},
            {{"meter_state", 3}, {"Motion state"}},
            {{"meter_state", 4}, {"Operation mode"}},
            {{"meter_state", 5}, {"Cabin load percentage"}},
            {{"meter_state", 6}, {"LB Execution Type"}},
            {{"meter_state", 7}, {"Number of main drive inclusions"}},
            {{"meter_state", 8}, {"Main drive operating time"}},
            {{"meter_state", 9}, {"Number of door drive inclusions"}},
            {{"meter_state", 10}, {"Door drive operating time"}},
            {{"meter_state_array", 0}, {"State of door 1", "State of door 2"}},
            {{"meter_state_array", 1},
             {"1 TBL - Error table", "2 PREFIX - Error code", "3 SUFFIX - Error code"}},
        };

        // Starts from nothing, so an io without a row ends with an empty map and
        // setPingToFirstChannel has no channel to take.
        channels.clear();
        auto row = channel_map.find(Key{ioType, port});
        if (row != channel_map.end()) {
            for (const std::string& channel : row->second) {
                channels.emplace(channel, "value");
            }
        }
        detail::setPingToFirstChannel(*this, "LKDS_OB");
        ShrinkDeviceTemplate();
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        // Decided by io and not by channel name, because "Presence of negative floors" also
        // belongs to port 1, where it must stay a plain value.
        if (isFloorIo()) {
            addFloorReadings(frame[cell], cell, channel, avg, max, min);
            return;
        }
        if (isCounterChannel(channel)) {
            json& entry = frame[cell];
            // The three readings are swapped separately; this path makes no call to
            // postprocessingValue.
            entry["max"].push_back(json(reverseCounterBytes(max)));
            entry["avg"].push_back(json(reverseCounterBytes(avg)));
            entry["min"].push_back(json(reverseCounterBytes(min)));
            return;
        }
        IoInfo::processValue(frame, channel, avg, max, min);
    }

    // The array ios return the length of their row in channel_map: 2 door states, 3 error parts.
    // The floor io returns 1 although it reads two channels, because both are folded into element
    // 0.
    int getTargetSize(const std::string&, int) const override {
        if (ioType == "meter_state_array") {
            if (port == 0) {
                return 2;
            }
            if (port == 1) {
                return 3;
            }
        }
        return 1;
    }

  private:
    bool isFloorIo() const { return ioType == "meter_state" && port == 0; }

    static bool isCounterChannel(const std::string& channel) {
        return channel == "Number of main drive inclusions" || channel == "Main drive operating time" ||
               channel == "Number of door drive inclusions" || channel == "Door drive operating time";
    }

    // The controller delivers its 32-bit counters with the bytes in the opposite order.
    static double reverseCounterBytes(double reading) {
        const uint32_t word = detail::toUint32(reading);
        // The outer bytes move by 24 bits and the inner ones by 8 under a mask. A reading of
        // 16777216 (0x01000000) becomes 1, and 0x12345678 becomes 0x78563412.
        const uint32_t reversed =
            (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
        // A double holds 32-bit integers exactly, so the conversion loses nothing.
        return static_cast<double>(reversed);
    }

    // The floor is the current stop less the number of negative floors; the two channels arrive separately
    // in one period, so each adds or subtracts its readings to the value held in element 0.
    void addFloorReadings(json& entry, const std::string& cell, const std::string& channel, double avg,
                          double max, double min) const {
        // The first channel of the period seeds a zero in all three arrays, since the reads below
        // use at(0); the second finds them and continues from the partial result.
        if (!entry.contains("avg")) {
            entry["max"].push_back(json(0));
            entry["avg"].push_back(json(0));
            entry["min"].push_back(json(0));
        }
        const json& stored = entry;
        const double storedMax = stored.at("max").at(0).get<double>();
        const double storedAvg = stored.at("avg").at(0).get<double>();
        const double storedMin = stored.at("min").at(0).get<double>();
        // Leaving postprocessing aside, stop 5 with 2 negative floors gives 0 + 5 = 5, then 5 - 2
        // = 3. In the other order the cell holds -2 first and then 3.
        const double sign = channel == "Current stop (floor)" ? 1.0 : -1.0;
        // Assigned by index rather than pushed, so the arrays keep their single element.
        entry["max"][0] = json(postprocessingValue(cell, channel, storedMax + sign * max));
        entry["avg"][0] = json(postprocessingValue(cell, channel, storedAvg + sign * avg));
        entry["min"][0] = json(postprocessingValue(cell, channel, storedMin + sign * min));
    }
};

}  // namespace brelund
