// SystemAir air-handling unit controller: one linearly scaled template channel per (io type, port), or an
// alarm io over all 115 alarm points that lists the active points in one of three views chosen by the port.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "talvexor/map.h"

namespace brelund {

// Serves three kinds of io. An alarm io takes in all the alarm points and, for each active
// reading, gets the point number from the channel name and lets applyPointRule decide whether it
// enters the cell's lists; a meter_state io writes 0 or 1; the rest go to the base handling. The
// port has two roles: it selects the table row on ordinary ios and the view on alarm ios.
class system_air : public Modbus {
  public:
    double offset = 0.0;
    double scale = 1.0;

    struct Key {
        std::string type;
        int port;
        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    struct KeyHasher {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string>{}(key.type) ^
                   static_cast<std::size_t>(static_cast<uint64_t>(static_cast<int64_t>(key.port)) << 1);
        }
    };

    // Bounds both the channels created in the constructor and the numbers alarmPoint accepts, so
    // the two stay in step when it changes.
    static constexpr int kAlarmPoints = 115;

    system_air(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // One channel can serve two types with different results: VentActual.Cor_SAF is
        // meter_value 25, handed to the base handling, and also meter_state 8, reduced to 0 or 1.
        // The alarm type meter_state_array has no rows, since its channels are generated below.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 0}, "VentSettings.Cor_RestartPowerOn"},
            {{"control_value", 1}, "VentSettings.Cor_SupplySetpoint"},
            {{"control_value", 2}, "VentSettings.Cor_ExhaustSetpoint"},
            {{"control_value", 3}, "VentSettings.Cor_RoomSetP"},
            {{"control_value", 4}, "VentSettings.Cor_CO2Setpoint"},
            {{"control_value", 5}, "VentSettings.Cor_AirUnitAutoMode"},
            {{"control_value", 6}, "VentSettings.Cor_SAFAutoMode"},
            {{"control_value", 7}, "VentSettings.Cor_EAFAutoMode"},
            {{"control_value", 8}, "VentSettings.Cor_SAFFrequenceAutoMode"},
            {{"control_value", 9}, "VentSettings.Cor_SAFManual"},
            {{"control_value", 10}, "VentSettings.Cor_EAFFrequenceAutoMode"},
            {{"control_value", 11}, "VentSettings.Cor_EAFManual"},
            {{"control_value", 12}, "VentSettings.Cor_SAFFullspeedOutput"},
            {{"control_value", 13}, "VentSettings.Cor_SAFHalfspeedOutput"},
            {{"control_value", 14}, "VentSettings.Cor_EAFFullspeedOutput"},
            {{"control_value", 15}, "VentSettings.Cor_EAFHalfspeedOutput"},
            {{"control_value", 16}, "VentSettings.Cor_HumiditySetpoint"},
            {{"control_value", 17}, "Alarms.AlaAcknow"},
            {{"control_value", 18}, "VentSettings.Cor_AlaAcknowAll"},
            {{"control_value", 19}, "VentSettings.Cor_FilterAlarmReset"},
            {{"control_value", 20}, "VentSettings.Cor_ExternalControl"},
            {{"control_value", 21}, "TimePro.TimeGroupStatusFanFullSpeed"},
            {{"control_value", 22}, "TimePro.TimeGroupStatusFanHalfSpeed"},
            {{"control_value", 23}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup1"},
            {{"control_value", 24}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup2"},
            {{"control_value", 25}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup3"},
            {{"control_value", 26}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup4"},
            {{"control_value", 27}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup5"},
            {{"control_value", 28}, "VentSettings.Cor_HeatCoilAutoMode"},
            {{"control_value", 29}, "VentSettings.Cor_CoolCoilAutoMode"},
            {{"control_value", 30}, "VentSettings.Cor_RecycleAirDamperAutoMode"},
            {{"control_value", 31}, "VentSettings.Cor_FireDamperAutoMode"},
            {{"control_value", 32}, "VentSettings.Cor_FreshAirDamperAutoMode"},
            {{"control_value", 33}, "VentSettings.Cor_ExtractAirDamperAutoMode"},
            {{"control_value", 34}, "VentSettings.Cor_HeatCoilManual"},
            {{"control_value", 35}, "VentSettings.Cor_CoolCoilManual"},
            {{"control_value", 36}, "VentSettings.Cor_ExchCoilAutoMode"},
            {{"control_value", 37}, "VentSettings.Cor_ExchCoilManual"},
            {{"control_value", 38}, "VentSettings.Cor_ExtraSeqCoilAutoMode"},
            {{"control_value", 39}, "VentSettings.Cor_ExtraSeqCoilManual"},
            {{"control_value", 40}, "VentSettings.Cor_ExtraSeqY5AutoMode"},
            {{"control_value", 41}, "VentSettings.Cor_ExtraSeqY5Manual"},
            {{"meter_temperature", 0}, "VentActual.Cor_OutdoorTemp"},
            {{"meter_temperature", 1}, "VentActual.Cor_SupplyAirTemp"},
            {{"meter_temperature", 2}, "VentActual.Cor_ExhaustAirTemp"},
            {{"meter_temperature", 3}, "VentActual.Cor_RoomTemp1"},
            {{"meter_temperature", 4}, "VentActual.Cor_RoomTemp2"},
            {{"meter_temperature", 5}, "VentActual.Cor_IntakeAirTemp"},
            {{"meter_temperature", 6}, "VentActual.Cor_ExtractAirTemp"},
            {{"meter_temperature", 7}, "VentActual.Cor_ExtraSensor2"},
            {{"meter_temperature", 8}, "VentActual.Cor_ExtraSensor3"},
            {{"meter_temperature", 9}, "VentActual.Cor_ExtraSensor4"},
            {{"meter_temperature", 10}, "VentActual.Cor_ExtraSensor5"},
            {{"meter_temperature", 11}, "VentActual.Cor_FrostprotectionTemp"},
            {{"meter_temperature", 12}, "VentActual.Cor_DeIcingTemp"},
            {{"meter_humidity", 0}, "VentActual.Cor_HumidityRoom"},
            {{"meter_humidity", 1}, "VentActual.Cor_HumidityDuct"},
            {{"meter_humidity", 2}, "VentActual.Cor_HumidityOutDoor"},
            {{"meter_co2", 0}, "VentActual.Cor_CO2Sensor"},
            {{"meter_value", 0}, "VentActual.Cor_RunMode"},
            {{"meter_value", 1}, "VentActual.Cor_Efficiency"},
            {{"meter_value", 2}, "VentActual.Cor_SAFAirFlow"},
            {{"meter_value", 3}, "VentActual.Cor_EAFAirFlow"},
            {{"meter_value", 4}, "VentActual.Cor_SAFPressure"},
            {{"meter_value", 5}, "VentActual.Cor_EAFPressure"},
            {{"meter_value", 6}, "VentActual.Cor_SAFMotorSpeedHz"},
            {{"meter_value", 7}, "VentActual.Cor_SAFMotorPower"},
            {{"meter_value", 8}, "VentActual.Cor_EAFMotorPower"},
            {{"meter_value", 9}, "VentActual.Cor_SFP"},
            {{"meter_value", 10}, "VentActual.Cor_SFPDay"},
            {{"meter_value", 11}, "VentActual.Cor_SFPMonth"},
            {{"meter_value", 12}, "VentActual.Cor_TotalPower"},
            {{"meter_value", 13}, "VentActual.Cor_FrostPID_Output"},
            {{"meter_value", 14}, "VentActual.Cor_CO2PID_Output"},
            {{"meter_value", 15}, "VentActual.Cor_RoomPID_Output"},
            {{"meter_value", 16}, "VentActual.Cor_DeIcePID_Output"},
            {{"meter_value", 17}, "VentActual.Cor_HumidityPID_Output"},
            {{"meter_value", 18}, "VentActual.Cor_HeatCoolCV1"},
            {{"meter_value", 19}, "VentActual.Cor_ExtraSeqCV1"},
            {{"meter_value", 20}, "VentActual.Cor_ExtraSeqY5"},
            {{"meter_value", 21}, "VentActual.Cor_ExtSAFControl"},
            {{"meter_value", 22}, "VentActual.Cor_HeatCV1"},
            {{"meter_value", 23}, "VentActual.Cor_ExchCV1"},
            {{"meter_value", 24}, "VentActual.Cor_CoolCV1"},
            {{"meter_value", 25}, "VentActual.Cor_SAF"},
            {{"meter_value", 26}, "VentActual.Cor_EAF"},
            {{"meter_value", 27}, "VentActual.Cor_Humidity"},
            {{"meter_value", 28}, "VentActual.Cor_Split"},
            {{"meter_value", 29}, "VentActual.Cor_SupplyPID_Output"},
            {{"meter_value", 30}, "VentActual.Cor_ExhaustPID_Output"},
            {{"meter_value", 31}, "VentActual.Cor_SAFPID_Output"},
            {{"meter_value", 32}, "VentActual.Cor_EAFPID_Output"},
            {{"meter_state", 0}, "VentActual.Cor_UnitRunMode"},
            {{"meter_state", 1}, "TimePro.TimeGroupStatusFanFullSpeed"},
            {{"meter_state", 2}, "TimePro.TimeGroupStatusFanHalfSpeed"},
            {{"meter_state", 3}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup1"},
            {{"meter_state", 4}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup2"},
            {{"meter_state", 5}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup3"},
            {{"meter_state", 6}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup4"},
            {{"meter_state", 7}, "TimePro.TimeGroupStatusCor_ExtraTimeGroup5"},
            {{"meter_state", 8}, "VentActual.Cor_SAF"},
            {{"meter_state", 9}, "VentActual.Cor_EAF"},
            {{"meter_state", 10}, "VentActual.Cor_HeatCV1"},
            {{"meter_state", 11}, "VentActual.Cor_ExchCV1"},
            {{"meter_state", 12}, "VentActual.Cor_CoolCV1"},
            {{"meter_state", 13}, "VentActual.Cor_HeatCoolCV1"},
        };
        const json parameters = io.value("parameters", json::object());
        offset = parameters.value("offset", 0.0);
        const double scaleParameter = parameters.value("scale", 1.0);
        const double transformation = parameters.value("transformation", 1.0);
        // An explicit scale other than 1 wins outright: 0.5 with transformation 4 gives 0.5, and
        // only a scale of 1 or none lets the 4 through. The two are not combined.
        scale = scaleParameter != 1.0 ? scaleParameter : transformation;

        if (isAlarmIo()) {
            channels.clear();
            // Points count from 1, as in the channel names, so the loop includes kAlarmPoints and
            // makes AlaPt1 to AlaPt115.
            for (int n = 1; n <= kAlarmPoints; ++n) {
                channels.emplace(makeAlaName(n), "value");
            }
            pingChannel = makeAlaName(1);
        } else {
            // An io without a row is accepted and simply has no channels.
            auto row = channel_map.find(Key{ioType, port});
            if (row != channel_map.end()) {
                channels.emplace(row->second, "value");
                pingChannel = row->second;
            }
        }
        ShrinkDeviceTemplate();
    }

    // alarmPoint parses this exact form back, so a change to the text must be made in both.
    static std::string makeAlaName(int n) { return "AlaData.AlaPt" + std::to_string(n) + "_Status"; }

    // With scale 0.1 and offset 2 a raw 215 becomes 23.5. processValue below never calls this
    // itself; its state and alarm branches write their numbers unconverted.
    double postprocessingValue(const std::string&, const std::string&, double v) const override {
        return scale * v + offset;
    }

    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        if (!isAlarmIo()) {
            if (ioType != "meter_state") {
                IoInfo::processValue(frame, channel, avg, max, min);
                return;
            }
            json& entry = frame[cell];
            // State flags are not scaled here, so they go in as 0 or 1 whatever the parameters
            // say. One element is added per array and call.
            entry["max"].push_back(stateOf(max));
            entry["avg"].push_back(stateOf(avg));
            entry["min"].push_back(stateOf(min));
            return;
        }
        // NaN compares unequal to 0, so a NaN reading does not count as quiet.
        if (max == 0 && avg == 0 && min == 0) {
            // Leaving before the arrays are created means that a quiet point adds nothing to the
            // cell, not even a 0.
            return;
        }
        json& entry = frame[cell];
        // Creates all three lists at the first active reading and keeps them afterwards, so that
        // later readings add to what is there.
        if (!entry["avg"].is_array()) {
            entry["max"] = json::array();
            entry["avg"] = json::array();
            entry["min"] = json::array();
        }
        const uint32_t point = alarmPoint(channel);
        // The three figures are judged separately, so the lists can differ in length. On port 1, a
        // point with max 7 and min 0 enters the max list but not the min list.
        applyPointRule(entry["max"], max, point);
        applyPointRule(entry["avg"], avg, point);
        applyPointRule(entry["min"], min, point);
    }

    int getTargetSize(const std::string&, int n) const override { return isAlarmIo() ? n : 1; }

    // Appends value unless an element of equal value is already there (7, 7u and 7.0 are equal).
    static void push_unique_u32(json& array, uint32_t value) {
        // The stored number decides equality, not the point: in the port 0 view point 12 appears
        // twice if it was seen with status 1 and then with status 5, as 65548 and 327692.
        const json wanted(value);
        if (array.is_array()) {
            for (const json& element : array) {
                if (element == wanted) {
                    return;
                }
            }
        }
        array.push_back(wanted);
    }

  private:
    // A negative port becomes a huge unsigned number and fails the test, which leaves exactly
    // ports 0, 1 and 2. applyPointRule relies on that.
    bool isAlarmIo() const { return ioType == "meter_state_array" && static_cast<uint32_t>(port) <= 2; }

    double stateOf(double x) const {
        // Port 0 counts only the exact values 1 and 2 as on, so a 3 is off there but on at any
        // other port. NaN fails each comparison and gives 0.
        if (port == 0) {
            return x == 1 || x == 2 ? 1.0 : 0.0;
        }
        return x > 0 ? 1.0 : 0.0;
    }

    // The point number n of "AlaData.AlaPt<n>_Status", 1 to 115.
    static uint32_t alarmPoint(const std::string& channel) {
        static const std::string prefix = "AlaData.AlaPt";
        static const std::string suffix = "_Status";
        const auto unknown = [&channel]() { return std::runtime_error("Неизвестный AlaPt: " + channel); };
        // The length is tested first: it guarantees at least one character between prefix and
        // suffix, and it keeps the subtraction in the last test from wrapping below zero on a
        // short name.
        if (channel.size() <= prefix.size() + suffix.size() ||
            channel.compare(0, prefix.size(), prefix) != 0 ||
            channel.compare(channel.size() - suffix.size(), suffix.size(), suffix) != 0) {
            throw unknown();
        }
        uint32_t n = 0;
        for (std::size_t i = prefix.size(); i < channel.size() - suffix.size(); ++i) {
            const char c = channel[i];
            if (c < '0' || c > '9') {
                throw unknown();
            }
            n = n * 10 + static_cast<uint32_t>(c - '0');
            // Stops a long run of digits before n can overflow; with n at most 1000, the next step
            // reaches no more than 10009. The exact limit is tested after the loop.
            if (n > 1000) {
                throw unknown();
            }
        }
        if (n < 1 || n > kAlarmPoints) {
            throw unknown();
        }
        return n;
    }

    // One reading of an alarm point: its status in the low 16 bits of the word, and whether this io's view
    // lists the point.
    void applyPointRule(json& array, double x, uint32_t point) const {
        // NaN and infinity carry no status word, so this list stays as it is while the other two
        // figures are still judged.
        if (!std::isfinite(x)) {
            return;
        }
        // Indexed by status. Statuses 0, 4 and 6 have class 0, which keeps a known status out of
        // every view; 1, 2, 3, 5 and 7 map to classes 1 to 5.
        static const uint32_t statusClass[8] = {0, 1, 2, 3, 0, 4, 0, 5};
        const uint32_t status = detail::toUint32(x) & 0xFFFFu;
        const bool known = status < 8;
        // The check on known keeps the index inside the eight entries. An unknown status gets
        // class 0 too, so a view that lists unknown statuses must test known as well as cls.
        const uint32_t cls = known ? statusClass[status] : 0;
        switch (port) {
            case 0:
                if (!known || cls != 0) {
                    // The status goes above the low 16 bits and the point into them: status 5 of
                    // point 12 gives 5 * 65536 + 12 = 327692. The largest status, 65535, with
                    // point 115 gives 4294901875, which still fits uint32_t.
                    push_unique_u32(array, status * 65536u + point);
                }
                break;
            case 1:
                // Class 5 is reached by status 7 alone; unknown statuses are left out of this
                // view.
                if (known && cls == 5) {
                    push_unique_u32(array, point);
                }
                break;
            default:
                // This is port 2, the last one isAlarmIo lets through. It lists statuses 2, 3, 5
                // and 7 and the unknown ones; status 1 shows in the port 0 view but not here.
                if (!known || cls >= 2) {
                    push_unique_u32(array, point);
                }
                break;
        }
    }
};

}  // namespace brelund
