// Syberia5 air-handling controller: single-channel ios, and one io that decodes four 16-bit error words
// into error codes 1 to 64.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvexor/map.h"

namespace brelund {

// The constructor turns io type and port into channels and rejects a pair that yields none. On the
// error-word io, processValue passes avg to errorBits, adds the word's offset to each bit number
// and writes the resulting codes to the cell; other ios go to the base handling. The errorWords
// table supplies channel names, masks and offsets to both sides.
class syberia5 : public Modbus {
  public:
    syberia5(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        if (ioType == "control_value") {
            mapIfPort({{1, "Inflow fan target"}, {2, "Temp target"}, {3, "Extractor fan target"}});
        } else if (ioType == "control_electricity") {
            mapIfPort({{1, "Power_ON_OFF"}});
        } else if (ioType == "meter_state") {
            if (port == 1) {
                for (const ErrorWord& word : errorWords()) {
                    channels.emplace(word.channel, "value");
                }
            } else {
                mapIfPort({{0, "Status"}});
            }
        } else if (ioType == "meter_temperature") {
            static const char* const temperatures[] = {"Room temp", "Temp T1", "Temp T2"};
            // Any port outside 0 to 2, a negative one included, reads Temp T3, so this type is
            // never rejected below.
            channels.emplace(port >= 0 && port <= 2 ? temperatures[port] : "Temp T3", "value");
        } else if (ioType == "meter_humidity") {
            mapIfPort({{0, "Room humidity"}});
        } else if (ioType == "meter_value") {
            mapIfPort({{0, "Filter usage"}});
        }
        // One check covers an unknown type and an unknown port, since neither adds a channel.
        if (channels.empty()) {
            throw std::runtime_error(fmt::format("Конфигурация \"{}\" не поддерживается",
                                                 io.dump(-1, ' ', false, json::error_handler_t::replace)));
        }
        detail::setPingToFirstChannel(*this, "GTC5");
        ShrinkDeviceTemplate();
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        if (!isErrorWordIo()) {
            IoInfo::processValue(frame, channel, avg, max, min);
            return;
        }
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        json& entry = frame[cell];
        // Starts the arrays with 0 so that a reading without errors still leaves a value;
        // push_back on a missing entry creates the array.
        if (!entry["avg"].is_array()) {
            entry["max"].push_back(0);
            entry["avg"].push_back(0);
            entry["min"].push_back(0);
        }
        const uint16_t offset = errorWord(channel) != nullptr ? errorWord(channel)->offset : 0;
        // Only avg is decoded, and the same codes go to all three arrays. A reading of 5 on
        // Error_Code_1 has bits 1 and 3, giving codes 17 and 19. Repeats are not filtered, so a
        // bit set in two readings of one cell is listed twice.
        for (uint16_t bit : errorBits(avg, channel)) {
            const uint16_t code = static_cast<uint16_t>(bit + offset);
            const json& avgArray = entry["avg"];
            // A cell whose only element is still the "no error" 0 gets the first code in its place.
            if (!avgArray.empty() && avgArray[0] == 0) {
                entry["max"][0] = code;
                entry["avg"][0] = code;
                entry["min"][0] = code;
            } else {
                entry["max"].push_back(code);
                entry["avg"].push_back(code);
                entry["min"].push_back(code);
            }
        }
    }

    int getTargetSize(const std::string&, int n) const override { return isErrorWordIo() ? n : 1; }

    // Bit numbers (1 for the lowest bit) of the counted set bits of an error word reading.
    static std::vector<uint16_t> errorBits(double reading, const std::string& channel) {
        std::vector<uint16_t> bits;
        if (reading == 0) {
            return bits;
        }
        const ErrorWord* word = errorWord(channel);
        // Bits above the low 16 are dropped, then those outside the word's mask: 0xEFFF removes
        // bit number 13, so Error_Code never yields code 13.
        const uint32_t value = detail::toUint32(reading) & 0xFFFFu & (word != nullptr ? word->mask : 0xFFFFu);
        for (uint16_t b = 0; b < 16; ++b) {
            if ((value >> b) & 1u) {
                bits.push_back(static_cast<uint16_t>(b + 1));
            }
        }
        return bits;
    }

  private:
    struct ErrorWord {
        const char* channel;
        uint32_t mask;  // the bits that carry errors
        uint16_t offset;
    };

    static const std::vector<ErrorWord>& errorWords() {
        // Offsets step by 16, the width of a word, so the code ranges 1 to 16, 17 to 32, 33 to 48
        // and 49 to 64 do not overlap.
        static const std::vector<ErrorWord> words{{"Error_Code", 0xEFFF, 0},
                                                  {"Error_Code_1", 0xFEFF, 16},
                                                  {"Error_Code_2", 0x865B, 32},
                                                  {"Error_Code_3", 0xC23F, 48}};
        return words;
    }

    // The pointer refers to the static table and stays valid; null means the channel is not an
    // error word, and callers must allow for it.
    static const ErrorWord* errorWord(const std::string& channel) {
        for (const ErrorWord& word : errorWords()) {
            if (channel == word.channel) {
                return &word;
            }
        }
        return nullptr;
    }

    bool isErrorWordIo() const { return ioType == "meter_state" && port == 1; }

    struct PortChannel {
        int port;
        const char* channel;
    };

    // Without a matching row channels stays as it was, which is what lets the constructor detect
    // an unsupported port.
    void mapIfPort(std::initializer_list<PortChannel> rows) {
        for (const PortChannel& row : rows) {
            if (row.port == port) {
                channels.emplace(row.channel, "value");
                return;
            }
        }
    }
};

}  // namespace brelund
