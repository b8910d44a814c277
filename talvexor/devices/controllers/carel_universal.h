// CAREL air-handling controllers (micro ARIA and c.pCO mini DIN): one template channel per io, the alarm io,
// and the heater io that reports how many stages of the main electric heater are on.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/devices/controllers/alarm_io_controller.h"
#include "talvexor/devices/controllers/io_key.h"
#include "talvexor/map.h"

namespace brelund {

// Sorts an io into one of three kinds at construction and treats its readings accordingly. The
// heater io gets four stage channels that share one cell; the alarm io and the plain ios get
// theirs from chooseChannels. processValue keeps the same split, collecting the heater stages
// itself and handing the rest to AlarmIoController. The heater path holds its partial state in the
// frame, not in the object, so the stages of one period have to arrive in the same frame.
class carel_universal : public AlarmIoController<carel_universal> {
  public:
    using Key = detail::IoKey;
    using KeyHasher = detail::IoKeyHasher;

    static const CodeTable m_errors;

    carel_universal(const json& device, const json& io, const std::string& templateText)
        : AlarmIoController(device, io, templateText) {
        // There is no row for meter_value port 7, which is the heater io and never consults this
        // table. Two keys may share a channel: control_value 2 and meter_state 15 both use "Manual
        // switching season".
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 0}, "Fan regulator setpoint"},
            {{"control_value", 1}, "Temperature regulator setpoint"},
            {{"control_value", 2}, "Manual switching season"},
            {{"control_value", 3}, "Reset alarms"},
            {{"control_electricity", 0}, "Operating mode"},
            {{"meter_temperature", 0}, "Outdoor temperature sensor"},
            {{"meter_temperature", 1}, "Air temperature sensor in the supply air duct"},
            {{"meter_temperature", 2}, "Return water temperature sensor for the water heater circuit"},
            {{"meter_temperature", 3}, "Room temperature sensor"},
            {{"meter_temperature", 4}, "Extract air temperature sensor"},
            {{"meter_temperature", 5}, "Extract air temperature sensor at the outlet of the recuperator"},
            {{"meter_value", 0}, "Fans speed command (feedback)"},
            {{"meter_value", 1}, "AO Dampers (0..100%)"},
            {{"meter_value", 2}, "AO Recuperator (0..100%)"},
            {{"meter_value", 3}, "AO Main water heater valve (0..100%)"},
            {{"meter_value", 4}, "AO Chilled water valve (0..100%)"},
            {{"meter_value", 5}, "AO DX capacity (0..100%)"},
            {{"meter_value", 6}, "AO Main electric heater (0..100%)"},
            {{"meter_state", 0}, "Unit ON status"},
            {{"meter_state", 1}, "Critical alarms active"},
            {{"meter_state", 2}, "Non-critical alarms active"},
            {{"meter_state", 3}, "DI Fire alarm"},
            {{"meter_state", 4}, "DO Dampers control (ON|OFF)"},
            {{"meter_state", 5}, "DO Recuperator control (ON|OFF)"},
            {{"meter_state", 6}, "DO Main heater pump"},
            {{"meter_state", 7}, "DO Chilled water pump"},
            {{"meter_state", 8}, "DI Supply fan status"},
            {{"meter_state", 9}, "DI Exhaust fan status"},
            {{"meter_state", 10}, "DO Power electric heater 2"},
            {{"meter_state", 11}, "DO Main electric heater stage 1"},
            {{"meter_state", 12}, "DO Main electric heater stage 2"},
            {{"meter_state", 13}, "DO Main electric heater stage 3"},
            {{"meter_state", 14}, "DO Main electric heater stage 4"},
            {{"meter_state", 15}, "Manual switching season"},
            {{"meter_state", 16}, "DO Supply fan"},
            {{"meter_state", 17}, "DO Extract fan"},
        };
        if (isHeaterIo()) {
            // Drops whatever the base constructor left, so that the stages are the whole set and
            // the count in processValue comes out right.
            channels.clear();
            for (const char* stage : kHeaterStages) {
                channels.emplace(stage, "value");
            }
        } else {
            chooseChannels(channel_map);
        }
        finish(deviceKey(device));
    }

    // For the heater io, appends one reading per stage to the three arrays of the cell and reduces
    // them to a percentage when the fourth arrives. The inherited getTargetSize returns 1 for this
    // io, which matches the single element left.
    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        if (!isHeaterIo()) {
            AlarmIoController::processValue(frame, channel, avg, max, min);
            return;
        }
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        json& entry = frame[cell];
        json& maxArray = entry["max"];
        json& avgArray = entry["avg"];
        json& minArray = entry["min"];
        maxArray.push_back(json(postprocessingValue(cell, channel, max)));
        avgArray.push_back(json(postprocessingValue(cell, channel, avg)));
        minArray.push_back(json(postprocessingValue(cell, channel, min)));
        // The host feeds the four stages of one period in turn; the fourth completes the value.
        if (maxArray.size() == kHeaterStages.size()) {
            // The three arrays grow together, so the length of one decides for all. If
            // postprocessing leaves the readings unchanged, max readings 1, 1, 1, 0 and min
            // readings 1, 0, 0, 0 end as max 75 and min 25.
            heaterStagePercent(maxArray);
            heaterStagePercent(avgArray);
            heaterStagePercent(minArray);
        }
    }

  private:
    // The size of this array is also the number of readings processValue waits for, so a change
    // here affects the channels and the divisor of the percentage together.
    static constexpr std::array<const char*, 4> kHeaterStages{
        "DO Main electric heater stage 1", "DO Main electric heater stage 2",
        "DO Main electric heater stage 3", "DO Main electric heater stage 4"};

    bool isHeaterIo() const { return ioType == "meter_value" && port == 7; }

    // One class serves two keys: an error names the key the device was configured with.
    std::string deviceKey(const json& device) const {
        // Falls back to deviceType when the configuration has no "type" or holds something other
        // than a string there.
        auto type = device.find("type");
        return type != device.end() && type->is_string() ? type->get<std::string>() : deviceType;
    }

    // The share of stages whose reading was non-zero, in percent.
    static void heaterStagePercent(json& array) {
        // Guards the division below against an empty array and leaves such a value untouched.
        if (!array.is_array() || array.empty()) {
            return;
        }
        std::size_t on = 0;
        for (const json& element : array) {
            // A stage counts in full however small its reading: an average of 0.2 weighs the same
            // as 1. A non-numeric element counts as off but stays in the divisor.
            if (element.is_number() && element.get<double>() != 0.0) {
                ++on;
            }
        }
        json percent = json::array();
        // Two stages on out of four give 2 * 100.0 / 4 = 50.
        percent.push_back(json(static_cast<double>(on) * 100.0 / static_cast<double>(array.size())));
        array = std::move(percent);
    }
};

}  // namespace brelund
