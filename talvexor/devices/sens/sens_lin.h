// SENS LIN adapter: a Modbus slave in front of level-gauge sensors. The device "address" "N_X" names the
// slave id N and the sensor address X; each io takes one slot of the adapter ("parameters" "index"), which
// the register-init list routes to one parameter of the sensor, and reads it through one generated channel.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "talvexor/map.h"

namespace brelund {

namespace sens_lin_detail {

// Lets one io read one parameter of a sensor behind the adapter. The public constructor parses the
// address, then the private one builds the Modbus base on the slave id alone, finds the parameter
// by io type and port, and takes the slot from the io's parameters. From these it derives the
// routing word, the register pair and the channel name, which the init list, the generated
// template and the channel map must share. Any bad input ends in an exception, so no partly
// configured object remains.
struct WbRegDesc {
    uint8_t code;  // the parameter's register code on the sensor line
    const char* name;
    const char* channelType;
};

// The pair an io is identified by in the parameter table; the port numbering runs separately for
// each type.
struct Key {
    std::string type;
    int port;

    bool operator==(const Key& other) const { return type == other.type && port == other.port; }
};

// Equal keys must hash equally, so both members used by the comparison and nothing else go in. The
// unsigned conversion comes before the shift to keep negative ports well defined.
struct KeyHasher {
    std::size_t operator()(const Key& key) const {
        const uint64_t port = static_cast<uint64_t>(static_cast<int64_t>(key.port));
        return std::hash<std::string>()(key.type) ^ static_cast<std::size_t>(port << 1);
    }
};

// Both halves of "N_X": for "12_7" slave is 12 and sensor is 7. The sensor number must fit the low
// byte of the routing word.
struct NxAddress {
    int slave;
    uint8_t sensor;
};

// The matcher recurses per character, so no text longer than an address can be is ever matched.
constexpr std::size_t kMaxAddressLength = 64;

// Text dumps for messages; invalid UTF-8 in the description must not replace the message.
inline std::string dumpForMessage(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A JSON number as int, the fraction cut off; nothing when it lies beyond int. Other kinds convert as the
// JSON library does (a boolean gives 1 or 0, a text fails with its type error).
inline std::optional<int> toInt(const json& value) {
    // Tested first because the library's is_number_integer is also true for unsigned numbers;
    // reading a value above the int64_t range as signed would change it before the range check.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        return n <= static_cast<uint64_t>(INT_MAX) ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        return n >= INT_MIN && n <= INT_MAX ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    // Truncation comes before the range check, so 2.9 gives 2 and 2147483647.5 is still accepted.
    // NaN fails both comparisons and yields nothing, which avoids an undefined cast.
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        return d >= INT_MIN && d <= INT_MAX ? std::optional<int>(static_cast<int>(d)) : std::nullopt;
    }
    return value.get<int>();
}

// Every failure inside, including the JSON library's type error for an address that is not text,
// is caught and rethrown with the device description, so callers see one kind of error.
inline NxAddress parseNxAddressStrict(const json& device) {
    try {
        const std::string text = device.value("address", std::string());
        const auto formError = [&text]() {
            return std::runtime_error(
                fmt::format("address='{}' does not contain two numbers (expected N_X)", text));
        };
        if (text.size() > kMaxAddressLength) {
            throw formError();
        }
        // The whole text must match: one to three digits, at least one non-digit, one to three
        // digits, with optional outer spaces. "12_7" and "12 / 7" pass, "1234_5" does not. The
        // digit limit also keeps std::stoi from overflowing.
        static const std::regex kRe(R"(\s*(\d{1,3})\D+(\d{1,3})\s*)", std::regex::ECMAScript);
        std::smatch match;
        if (!std::regex_match(text, match, kRe)) {
            throw formError();
        }
        const int slave = std::stoi(match.str(1));
        const int sensor = std::stoi(match.str(2));
        // Three digits allow up to 999, but the sensor address is stored in one byte; without this
        // check 263 would silently become 7.
        if (sensor > 255) {
            throw std::runtime_error(
                fmt::format("address='{}': sensor address {} is out of range (0..255)", text, sensor));
        }
        return {slave, static_cast<uint8_t>(sensor)};
    } catch (const std::exception& e) {
        throw std::runtime_error(
            fmt::format("sens_lin: failed to parse device.address as 'N_X'. err='{}'. device={}", e.what(),
                        dumpForMessage(device)));
    }
}

// The returned reference points into a static table, so it stays valid after the call. Each (type,
// port) pair must be unique there, since a repeated key in the initializer would be dropped.
inline const WbRegDesc& lookupRegDesc(const json& io) {
    static const std::unordered_map<Key, WbRegDesc, KeyHasher> kMap{
        {{"meter_value", 1}, {0x01, "level", "value"}},
        {{"meter_temperature", 1}, {0x02, "temperature", "value"}},
        {{"meter_value", 2}, {0x03, "fill_percent", "value"}},
        {{"meter_value", 3}, {0x04, "total_volume", "value"}},
        {{"meter_value", 4}, {0x05, "mass", "value"}},
        {{"meter_value", 5}, {0x06, "density", "value"}},
        {{"meter_value", 6}, {0x07, "liquid_phase_volume", "value"}},
        {{"meter_value", 7}, {0x08, "bottom_water_level", "value"}},
        {{"meter_value", 8}, {0x09, "pressure", "value"}},
        {{"meter_temperature", 2}, {0x0A, "vapor_phase_temperature", "value"}},
        {{"meter_value", 9}, {0x0B, "vapor_phase_mass", "value"}},
        {{"meter_value", 10}, {0x0C, "liquid_phase_mass", "value"}},
        {{"meter_gas_ch", 1}, {0x0D, "volume_fraction_percent", "value"}},
        {{"meter_value", 11}, {0x0E, "differential_pressure", "value"}},
        {{"meter_gas_cn", 1}, {0x10, "lel_percent", "value"}},
        {{"meter_value", 12}, {0x20, "min_measurable_level", "value"}},
        {{"meter_value", 13}, {0x21, "max_measurable_level", "value"}},
        {{"meter_value", 14}, {0x22, "main_float_immersion", "value"}},
        {{"meter_value", 15}, {0x23, "distance_bottom_to_guide", "value"}},
        {{"meter_value", 16}, {0x24, "calibration_type", "value"}},
        {{"meter_value", 17}, {0x25, "full_tank_height", "value"}},
        {{"meter_value", 18}, {0x26, "full_volume", "value"}},
        {{"meter_value", 19}, {0x27, "calibration_table_points_count", "value"}},
        {{"meter_value", 20}, {0x29, "min_density", "value"}},
        {{"meter_value", 21}, {0x2A, "max_density", "value"}},
        {{"meter_value", 22}, {0x2B, "linear_expansion_coefficient", "value"}},
        {{"meter_value", 23}, {0x2C, "density_at_initial_temperature", "value"}},
        {{"meter_temperature", 3}, {0x2D, "initial_temperature", "value"}},
        {{"meter_value", 24}, {0x2E, "bottom_water_float_immersion", "value"}},
        {{"meter_value", 25}, {0x2F, "propane_percent", "value"}},
        {{"meter_value", 26}, {0x30, "interrupt_pulse_count", "value"}},
        {{"meter_state_array", 1}, {0x31, "bits", "value"}},
        {{"meter_value", 27}, {0x33, "bottom_water_float_off_threshold", "value"}},
        {{"meter_value", 28}, {0x34, "main_float_off_threshold", "value"}},
        {{"meter_value", 29}, {0x36, "upper_pressure_base_point", "value"}},
        {{"meter_value", 30}, {0x37, "lower_pressure_base_point", "value"}},
        {{"meter_value", 31}, {0x38, "segments_count", "value"}},
        {{"meter_value", 32}, {0x60, "sensor_address", "value"}},
        {{"meter_temperature", 4}, {0xE1, "temperature_1", "value"}},
        {{"meter_temperature", 5}, {0xE2, "temperature_2", "value"}},
        {{"meter_temperature", 6}, {0xE3, "temperature_3", "value"}},
        {{"meter_temperature", 7}, {0xE4, "temperature_4", "value"}},
        {{"meter_temperature", 8}, {0xE5, "temperature_5", "value"}},
        {{"meter_temperature", 9}, {0xE6, "temperature_6", "value"}},
        {{"meter_temperature", 10}, {0xE7, "temperature_7", "value"}},
        {{"meter_temperature", 11}, {0xE8, "temperature_8", "value"}},
        {{"meter_temperature", 12}, {0xE9, "temperature_9", "value"}},
        {{"meter_temperature", 13}, {0xEA, "temperature_10", "value"}},
        {{"meter_value", 33}, {0xFB, "parameter_f", "value"}},
    };
    const std::string type = io.value("type", std::string());
    auto portValue = io.find("port");
    // A missing port counts as 0, which no row uses, so it ends in the error below just like a
    // number that does not fit an int.
    const std::optional<int> port = portValue == io.end() ? std::optional<int>(0) : toInt(*portValue);
    auto row = port ? kMap.find(Key{type, *port}) : kMap.end();
    if (row == kMap.end()) {
        throw std::runtime_error(fmt::format("sens_lin: unsupported io mapping. io={}", dumpForMessage(io)));
    }
    return row->second;
}

// The io's slot on the adapter: "parameters" "index", 1 when absent. The adapter has slots 1 to 255 only.
inline int slotIndex(const json& io) {
    const json parameters = io.value("parameters", json::object());
    const json index = parameters.value("index", json(1));
    const std::optional<int> n = toInt(index);
    // The fraction is cut off before this check, so 2.9 selects slot 2 while 0.5 becomes 0 and is
    // rejected.
    if (!n || *n < 1 || *n > 255) {
        throw std::runtime_error(
            fmt::format("sens_lin: parameters.index {} is out of range (allowed 1..255). io={}",
                        dumpForMessage(index), dumpForMessage(io)));
    }
    return *n;
}

// The base gets a plain number in place of the "N_X" text. Only the copy is changed; the caller's
// device keeps its address.
inline json withBusAddress(const json& device, int slave) {
    json copy = device;
    copy["address"] = slave;
    return copy;
}

}  // namespace sens_lin_detail

class sens_lin : public Modbus {
  public:
    // The address is parsed once here and handed on whole, as the base needs the slave and the
    // routing word needs the sensor.
    sens_lin(const json& device, const json& io, const std::string& templateText)
        : sens_lin(sens_lin_detail::parseNxAddressStrict(device), device, io, templateText) {}

  private:
    // The address is read before the base is built, so an unreadable one fails before any template is
    // fetched.
    sens_lin(const sens_lin_detail::NxAddress& addr, const json& device, const json& io,
             const std::string& templateText)
        : Modbus(sens_lin_detail::withBusAddress(device, addr.slave), io, templateText) {
        const sens_lin_detail::WbRegDesc& desc = sens_lin_detail::lookupRegDesc(io);
        // The parameter code goes into the high byte and the sensor address into the low one: code
        // 0x01 with sensor 7 gives 0x0107, or 263.
        const uint16_t routing = static_cast<uint16_t>((desc.code << 8) | addr.sensor);
        const int index = sens_lin_detail::slotIndex(io);
        const std::string channel =
            fmt::format("addr_{:03d}|{}", static_cast<unsigned>(addr.sensor), desc.name);
        // Each slot owns two consecutive registers: index 1 gives 1000, index 2 gives 1002 and
        // index 255 gives 1508. The register depends on the index alone, so ios on one adapter
        // need different indexes to avoid sharing a slot.
        const int reg = (index + 499) * 2;

        // Replaces the list rather than adding to it, leaving two entries: the routing word at the
        // slot's first register and 65535 at the second.
        initList = json::array();
        initList.push_back({{"title", channel + "_routing"}, {"value", routing}, {"address", reg}});
        initList.push_back(
            {{"title", channel + "_activating"}, {"value", uint16_t{65535}}, {"address", reg + 1}});

        // Reads the same register number that the routing entry writes, but as an input register.
        // A float fills two 16-bit registers, which is why slots lie two apart.
        json generated = {{"name", channel},
                          {"reg_type", "input"},
                          {"address", reg},
                          {"format", "float"},
                          {"word_order", "little_endian"},
                          {"error_value", "0xFFFFFFFF"},
                          {"type", desc.channelType},
                          {"enabled", true}};
        // The template's own channel list is discarded, so the generated channel is the only one
        // left, for example "addr_007|level".
        deviceTemplate["device"]["channels"] = json::array();
        deviceTemplate["device"]["channels"].push_back(std::move(generated));
        hasInlineTemplate = true;

        // The key must equal the generated channel's "name", or the io would refer to a channel
        // the template does not have.
        channels.emplace(channel, "value");
        pingChannel = channel;
        ShrinkDeviceTemplate();
    }
};

}  // namespace brelund
