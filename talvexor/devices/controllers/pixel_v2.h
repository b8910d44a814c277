// Pixel v2 air-handling controller: one template channel per (io type, port); the alarm io decodes one
// 32-bit alarm word into codes 1 to 32.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "talvexor/devices/alarm_array.h"
#include "talvexor/map.h"

namespace brelund {

// Looks up one channel for an io at construction, then either passes its readings to
// IoInfo::processValue or, for the alarm io, unpacks a bit field into alarm codes. The alarm path
// takes the word from the average and adds the number of each set bit to the max, avg and min
// arrays of the cell through pushUniqueCode. No code table is involved, unlike in
// AlarmIoController: a code is the bit position counted from 1.
class pixel_v2 : public Modbus {
  public:
    struct Key {
        std::string type;
        int port;
        // Both fields take part, as unordered_map relies on equality to separate keys whose hashes
        // collide.
        bool operator==(const Key& other) const { return type == other.type && port == other.port; }
    };

    struct KeyHasher {
        std::size_t operator()(const Key& key) const {
            // The port is sign-extended and made unsigned before the shift, so a negative port is
            // shifted as a plain bit pattern. Keys that compare equal hash equally, as
            // unordered_map requires.
            return std::hash<std::string>{}(key.type) ^
                   static_cast<std::size_t>(static_cast<uint64_t>(static_cast<int64_t>(key.port)) << 1);
        }
    };

    pixel_v2(const json& device, const json& io, const std::string& templateText)
        : Modbus(device, io, templateText) {
        // Built on first use and then shared. The numbering has gaps: control_value has no ports 7
        // and 8, so those ios get no channel from here.
        static const std::unordered_map<Key, std::string, KeyHasher> channel_map{
            {{"control_value", 0}, "SCi_Уставка_t"},
            {{"control_value", 1}, "SCi_Уставка_h"},
            {{"control_value", 2}, "SCi_Уставка_CO2"},
            {{"control_value", 3}, "SCi_Уставка_tзл"},
            {{"control_value", 4}, "SCi_Уставка_ВКЛ"},
            {{"control_value", 5}, "SCi_Уставка_РЗВ"},
            {{"control_value", 6}, "SCi_Сброс_аварии"},
            {{"control_value", 9}, "SCi_Дист|Мест"},
            {{"control_value", 10}, "SCi_Таймер"},
            {{"meter_value", 0}, "SCo_Зима|Лето"},
            {{"meter_value", 1}, "SCo_Дист|Мест"},
            {{"meter_value", 2}, "SCo_Уставка_t"},
            {{"meter_value", 3}, "SCo_Уставка_h"},
            {{"meter_value", 4}, "SCo_Уставка_CO2"},
            {{"meter_value", 5}, "SCo_Уставка_tзл"},
            {{"meter_value", 6}, "SCo_Уставка_ВГ"},
            {{"meter_value", 7}, "SCo_Уставка_ВКЛ"},
            {{"meter_value", 8}, "SCo_Уставка_РЗВ"},
            {{"meter_value", 9}, "SCo_%ВП"},
            {{"meter_value", 10}, "SCo_%ВВ"},
            {{"meter_value", 11}, "SCo_%ВоКал"},
            {{"meter_value", 12}, "SCo_%ЭКал"},
            {{"meter_value", 13}, "SCo_%Рекуп"},
            {{"meter_value", 14}, "SCo_%СмЗасл"},
            {{"meter_value", 15}, "SCo_%Охл"},
            {{"meter_value", 16}, "SCo_%Увл"},
            {{"meter_value", 17}, "SCo_Код_Состояние"},
            {{"meter_value", 18}, "SCo_СтЭКал"},
            {{"meter_value", 19}, "SCo_Расход_Приток"},
            {{"meter_value", 20}, "SCo_Расход_Вытяжка"},
            {{"meter_value", 21}, "SCo_PDS_Рекуперат"},
            {{"meter_value", 22}, "SCo_Уставка_поправкаt"},
            {{"meter_value", 23}, "SCo_Уставка_итогt"},
            {{"meter_value", 24}, "SCo_Уставка_Задатчик"},
            {{"meter_co2", 0}, "SCo_CO2"},
            {{"meter_humidity", 0}, "SCo_Влажность"},
            {{"control_electricity", 0}, "SCi_Пуск"},
            {{"control_electricity", 1}, "SCi_Стоп"},
            {{"control_electricity", 2}, "SCi_Уставка_ВГ"},
            {{"meter_state", 0}, "SCo_Пуск|Стоп"},
            {{"meter_state", 1}, "SCo_Блокировка"},
            {{"meter_state", 2}, "SCo_Таймер"},
            {{"meter_state", 3}, "SCo_Дист|Мест"},
            {{"meter_state", 4}, "SCo_Зима|Лето"},
            {{"meter_state", 5}, "SCo_Локальный_Пуск|Стоп"},
            {{"meter_state", 6}, "SCo_Status_ВП"},
            {{"meter_state", 7}, "SCo_Status_ВВ"},
            {{"meter_state", 8}, "SCo_Status_Рекуп"},
            {{"meter_state", 9}, "SCo_Status_Насос"},
            {{"meter_state", 10}, "SCo_Status_ЖП"},
            {{"meter_state", 11}, "SCo_Status_ЖВ"},
            {{"meter_state", 12}, "SCo_Status_ВоКал"},
            {{"meter_state", 13}, "SCo_Status_ЭКал"},
            {{"meter_state", 14}, "SCo_Status_СмЗасл"},
            {{"meter_state", 15}, "SCo_Status_Увлаж"},
            {{"meter_state", 16}, "SCo_Status_Охлад"},
            {{"meter_temperature", 0}, "SCo_t_наружная"},
            {{"meter_temperature", 1}, "SCo_t_канала"},
            {{"meter_temperature", 2}, "SCo_t_обр_воды"},
            {{"meter_temperature", 3}, "SCo_t_помещения"},
            {{"meter_temperature", 4}, "SCo_t_вытяжки"},
            {{"meter_temperature", 5}, "SCo_t_обр_воды2"},
            {{"meter_state_array", 0}, "SCo_Код_Аварии"},
        };
        // An io without a row is accepted and simply has no channels.
        auto row = channel_map.find(Key{ioType, port});
        if (row != channel_map.end()) {
            channels.emplace(row->second, "value");
            // Set directly from the row; calling setPingToFirstChannel instead would reject an io
            // without channels, which this class accepts.
            pingChannel = row->second;
        }
        // Runs with or without a row, once the channels are settled.
        ShrinkDeviceTemplate();
    }

    // In the alarm branch max and min are ignored and the three arrays receive the same codes. An
    // average of 5 (binary 101) adds codes 1 and 3, while NaN or infinity adds none.
    void processValue(json& frame, const std::string& channel, double avg, double max,
                      double min) const override {
        if (!isAlarmIo()) {
            IoInfo::processValue(frame, channel, avg, max, min);
            return;
        }
        const std::string cell = getServerCellName(channel);
        initFrame(frame, cell);
        json& entry = frame[cell];
        // Access through operator[] creates a null element when "avg" is missing, and null fails
        // is_array too. The arrays are made before the word is examined, so a word of 0 in a new
        // cell leaves empty arrays, which say that no alarm is active.
        if (!entry["avg"].is_array()) {
            entry["max"] = json::array();
            entry["avg"] = json::array();
            entry["min"] = json::array();
        }
        // Only the average carries the word; an infinite one is as meaningless as NaN.
        const uint32_t word = std::isfinite(avg) ? detail::toUint32(avg) : 0;
        // Counts from 1 because pushUniqueCode discards 0, which would lose the lowest bit. Word
        // 0x80000001 gives codes 1 and 32.
        for (int bit = 1; bit <= 32; ++bit) {
            // The shift distance runs from 0 to 31; shifting a 32-bit value by 32 would be
            // undefined.
            if ((word >> (bit - 1)) & 1u) {
                // A code already present is not added again, so further words for the same cell in
                // one frame yield the union of their alarms: word 1 followed by word 3 leaves
                // codes 1 and 2.
                detail::pushUniqueCode(entry["max"], bit);
                detail::pushUniqueCode(entry["avg"], bit);
                detail::pushUniqueCode(entry["min"], bit);
            }
        }
    }

    // One word can hold anything from 0 to 32 alarms, so the alarm io returns the caller's n
    // unchanged; other ios return 1 for their single channel.
    int getTargetSize(const std::string&, int n) const override { return isAlarmIo() ? n : 1; }

  private:
    // The constructor does not need this test, since the alarm io has an ordinary row in
    // channel_map. processValue and getTargetSize share it so that they agree on which io holds an
    // array of codes.
    bool isAlarmIo() const { return ioType == "meter_state_array" && port == 0; }
};

}  // namespace brelund
