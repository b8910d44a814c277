// Build-time generator of the STRUNA+ device template. The template holds 64 identical blocks of channels,
// one per STRUNA channel number, so it is written from its rule here instead of being kept as a 7.75 MB
// source.
//
// Usage: talvexor_struna_plus_template OUTPUT.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Members beyond the common ones, in writing order: key and value as JSON text. The values are spelled out
// here, so this file alone fixes how the template writes its numbers and arrays.
using Extras = std::vector<std::pair<std::string, std::string>>;

// Block nn starts at 1024 + 512 * (nn - 1): channel 01 at 1024, channel 02 at 1536, channel 64 at
// 33280. The highest offset used in a block is 299, so the stride of 512 keeps neighbouring blocks
// apart; a new offset must stay below it.
constexpr int kBlockCount = 64;
constexpr int kBlockBase = 1024;
constexpr int kBlockStride = 512;

// One channel of a block; registers are offsets inside the block. A bit field has a width above zero.
struct Channel {
    // Suffix, description and group are incomplete texts: appendChannel puts the channel number
    // before each, so "H" in group "values_ppp" becomes "CH01 H" in "ch01_values_ppp".
    std::string suffix;
    std::string description;
    std::string group;
    int reg;
    // Lowest bit of the field, counted from 0; it is ignored when width is 0.
    int bit;
    int width;
    std::string type;
    // Empty means that no format member is written at all.
    std::string format;
    // Values go into the output verbatim, so a text value must already have passed through
    // quoted(), while numbers and arrays are given bare.
    Extras extras;
};

// One error flag of a status byte: the name ends the channel name after " Error ", and bit is its
// position in the status register.
struct Error {
    std::string name;
    int bit;
    std::string description;
};

// These shared flags must stay above the lists below, which copy them while globals are
// initialised in order of definition.
const Error kNotReady{"Not Ready", 7, "не готов"};
const Error kDisabled{"Disabled", 6, "выключен"};
const Error kNoConnection{"No Connection", 1, "нет связи"};
const Error kOutOfRange{"Out Of Range", 0, "вне диапазона"};

// The lists differ because the same bit means different things per quantity: bit 2 is "Sensor
// Break" for pressure but "Mip Not Ready" for gas. status() writes flags in list order without
// sorting, so entries are kept from the highest bit down.
const std::vector<Error> kPppErrors{kNotReady, kDisabled, kNoConnection};
const std::vector<Error> kHvErrors{kNotReady, kDisabled, kNoConnection, kOutOfRange};
const std::vector<Error> kPressureErrors{kNotReady,
                                         kDisabled,
                                         {"Secondary Not Ready", 4, "не готов (доп.)"},
                                         {"No Calibration", 3, "нет градуировки"},
                                         {"Sensor Break", 2, "обрыв ЧЭ"},
                                         kNoConnection};
const std::vector<Error> kGasErrors{kNotReady,
                                    kDisabled,
                                    {"Ki Not Ready", 3, "КИ не готов"},
                                    {"Mip Not Ready", 2, "МИП не готов"},
                                    kNoConnection};
const std::vector<Error> kTemperatureErrors{
    kNotReady, kDisabled, {"Calc", 3, "вычисления"}, {"No Number", 2, "нет номера"}, kNoConnection};
const std::vector<Error> kDensityErrors{
    kNotReady, kDisabled, {"Dut Below Probe", 2, "ДУ ниже ДП"}, kNoConnection, kOutOfRange};

// Pads to at least two digits: 7 gives "07" and 64 gives "64". The names and groups built from it
// therefore sort in numeric order.
std::string twoDigits(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

// A JSON string; the texts here hold no characters that need more than these escapes.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Works byte by byte. The bytes of a multi-byte UTF-8 letter never equal a quote or a
    // backslash, so the Russian texts pass through unchanged.
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Shared by the float channels. Both values are JSON strings, hence quoted(); the error value
// stays hexadecimal text, not a number.
Extras floatExtras() {
    return {{"word_order", quoted("little_endian")}, {"error_value", quoted("0xFFFFFFFF")}};
}

// Codes 0 to n - 1 with their titles.
Extras enumExtras(const std::vector<std::string>& titles) {
    std::string values = "[";
    std::string names = "[";
    // Both arrays grow in step, so a title's position is its code: {"dut", "dpuc"} gives enum
    // [0,1] and enum_titles ["dut","dpuc"]. Inserting a title in the middle shifts the codes of
    // those after it.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const std::string separator = i == 0 ? "" : ",";
        values += separator + std::to_string(i);
        names += separator + quoted(titles[i]);
    }
    return {{"enum", values + "]"}, {"enum_titles", names + "]"}};
}

// Collects the channels of one block in call order, which is also their order in the output. The
// helpers all end in bits(), the one place where a row is added.
class Block {
  public:
    const std::vector<Channel>& channels() const { return m_channels; }

    void word(std::string_view suffix, std::string_view description, std::string_view group, int reg,
              std::string_view type, std::string_view format = {}, Extras extras = {}) {
        // Width 0 marks a channel addressed by its register alone; appendChannel then leaves out
        // the bit part.
        bits(suffix, description, group, reg, 0, 0, type, format, std::move(extras));
    }

    void bits(std::string_view suffix, std::string_view description, std::string_view group, int reg, int bit,
              int width, std::string_view type, std::string_view format = {}, Extras extras = {}) {
        // The values fill Channel by position, so their order must follow the order of its fields.
        m_channels.push_back({std::string(suffix), std::string(description), std::string(group), reg, bit,
                              width, std::string(type), std::string(format), std::move(extras)});
    }

    void enableSwitch(const std::string& q, const std::string& d, const std::string& group, int reg,
                      int bit) {
        bits(q + " Enabled", d + " включен", group, reg, bit, 1, "switch");
    }

    // The status byte, then one switch per error bit from the highest bit down.
    void status(const std::string& q, const std::string& d, const std::string& group, int reg,
                const std::vector<Error>& errors, const std::string& rawName = " Status Raw") {
        bits(q + rawName, d + " байт состояния", group, reg, 0, 8, "value", "u8");
        // The flags overlap the raw byte on purpose: the same bits are offered both as one number
        // and as separate switches.
        for (const Error& e : errors) {
            bits(q + " Error " + e.name, d + " Ошибка: " + e.description, group, reg, e.bit, 1, "switch");
        }
    }

    // Both codes lie in the high byte of the gas status register, above the flags that status()
    // reads from the low byte: purpose in bits 8 to 11, range in bits 12 and 13.
    void gasCodes(const std::string& q, const std::string& d, const std::string& group, int reg) {
        bits(q + " Status Range Code", d + " Код диапазона концентрации", group, reg, 12, 2, "value", "",
             enumExtras({"lt_20", "20_40", "40_100", "gt_100"}));
        bits(q + " Status Purpose Code", d + " Код назначения датчика", group, reg, 8, 4, "value");
    }

    // A quantity of the main data: enable bit in register 1, float value at v, status byte at v + 2.
    void mainQuantity(const std::string& q, const std::string& d, const std::string& family, int enableBit,
                      int v, const std::vector<Error>& errors, const std::string& rawName = " Status Raw") {
        // The float takes registers v and v + 1, which is why the status sits at v + 2 and
        // quantities are spaced three registers apart. For H, v is 3: value in 3 and 4, status in
        // 5, enable bit 6 of register 1.
        enableSwitch(q, d, "masks_" + family, 1, enableBit);
        word(q, d, "values_" + family, v, "value", "float", floatExtras());
        status(q, d, "status_" + family, v + 2, errors, rawName);
    }

  private:
    std::vector<Channel> m_channels;
};

// Describes a block once, with offsets only. The ppp, grdd and grdzo families overlay the same
// registers: H, DD01 and DZO01 all have their value at offset 3, so one address appears under
// several names.
Block buildBlock() {
    Block b;
    b.bits("TOD Type", "Тип основных данных", "info", 0, 8, 8, "value", "",
           enumExtras({"PPP", "GRDD", "GRDZO"}));
    b.bits("Param Count", "Количество параметров", "info", 2, 8, 8, "value");

    struct Quantity {
        const char* q;
        int enableBit;
        int value;
        const char* description;
    };
    static const Quantity kPpp[] = {
        {"H", 6, 3, "Уровень продукта H, мм"},
        {"M", 8, 6, "Масса продукта M, кг"},
        {"V", 7, 9, "Объем продукта V, л"},
        {"Psr", 0, 12, "Средняя плотность продукта Рср, г/см3"},
        {"Tsr", 3, 15, "Средняя температура продукта Тср, °С"},
        {"Hv", 9, 18, "Уровень подтоварной воды Нв, мм"},
        {"Par", 1, 21, "Плотность поверхностного слоя продукта Рар, г/см3"},
        {"Tar", 4, 24, "Температура поверхностного слоя продукта Тар, °С"},
        {"Ppf", 2, 27, "Плотность паровой фазы продукта Рпф, г/см3"},
        {"Tpf", 5, 30, "Температура паровой фазы продукта Тпф, °С"},
        {"Dpf", 10, 33, "Давление паровой фазы продукта Дпф, кПа"},
        {"Vmax", 11, 42, "Максимальный объем продукта Vмакс, л"},
    };
    for (const Quantity& p : kPpp) {
        const std::string q = p.q;
        // q is a std::string, so == compares text; on the raw const char* it would compare
        // pointers. All three choices are named vectors, so the reference binds to one of them
        // without a copy.
        const std::vector<Error>& errors = q == "Hv" ? kHvErrors : q == "Dpf" ? kPressureErrors : kPppErrors;
        b.mainQuantity(q, p.description, "ppp", p.enableBit, p.value, errors);
    }

    b.bits("DUT or DPUC Enabled", "ДУТ или ДПУ-Ц включен", "masks_ppp", 1, 12, 1, "switch");
    b.bits("DZO Enabled", "ДЗО включен", "masks_ppp", 1, 13, 1, "switch");
    b.word("DUT or DPUC Level", "Уровень ДУТ или ДПУ-Ц, мм", "values_ppp", 45, "value", "s16");
    b.word("DUT Temperature", "Температура ДУТ, °С", "values_ppp", 46, "value", "s16", {{"scale", "0.1"}});
    // Register 46 is described twice, as the DUT temperature and as this DPUC byte; the kind code
    // in the high byte of register 47 names which of the two devices is present.
    b.bits("DPUC Status2 Raw", "ДПУ-Ц состояние 2, сырой код", "status_ppp", 46, 0, 8, "value", "u8");
    b.bits("DPUC Error Calc", "ДПУ-Ц Ошибка вычисления", "status_ppp", 46, 5, 1, "switch");
    b.bits("DPUC DU Count Code", "ДПУ-Ц Код количества ДУ", "status_ppp", 46, 3, 2, "value", "u8");
    // Codes 0 and 1 share the title "norma". Both entries are needed, since dropping one would
    // move threshold_1 from code 2 to code 1.
    b.bits("DPUC Threshold Code", "ДПУ-Ц Код порогового состояния", "status_ppp", 46, 0, 2, "value", "",
           enumExtras({"norma", "norma", "threshold_1", "threshold_2"}));
    b.bits("DUT or DPUC Kind", "Признак ДУТ или ДПУ-Ц", "service", 47, 8, 8, "value", "",
           enumExtras({"dut", "dpuc"}));
    b.bits("DUT or DPUC Status Raw", "ДУТ или ДПУ-Ц байт состояния", "status_ppp", 47, 0, 8, "value", "u8");
    // DUT and DPUC share the low byte of register 47, so its raw value is written once above and
    // each device gets its own flag names. Bit 7 thus appears as both "DUT Error Not Ready" and
    // "DPUC Error Not Ready", in channel 01 both at 1071:7:1.
    static const Error kDutErrors[] = {kNotReady, kDisabled, {"No Float", 3, "нет поплавка"}, kNoConnection};
    for (const Error& e : kDutErrors) {
        b.bits("DUT Error " + e.name, "ДУТ Ошибка: " + e.description, "status_ppp", 47, e.bit, 1, "switch");
    }
    static const Error kDpucErrors[] = {kNotReady, kDisabled, {"Fault", 5, "неисправность"}, kNoConnection};
    for (const Error& e : kDpucErrors) {
        b.bits("DPUC Error " + e.name, "ДПУ-Ц Ошибка: " + e.description, "status_ppp", 47, e.bit, 1,
               "switch");
    }
    b.word("DZO Fraction", "Объемная доля ДЗО, % метан или % НКПР", "values_ppp", 48, "value", "float",
           floatExtras());
    // The raw name is overridden for gas sensors, giving "DZO Status Flags Raw"; gasCodes then
    // adds the high-byte codes of the same register.
    b.status("DZO", "ДЗО", "status_ppp", 50, kGasErrors, " Status Flags Raw");
    b.gasCodes("DZO", "ДЗО", "status_ppp", 50);

    b.word("PPP Serial", "Заводской номер ППП", "service", 36, "text", "string8",
           {{"string_data_size", "3"}, {"byte_order", quoted("little_endian")}});
    b.bits("Product Index", "Индекс типа продукта", "service", 39, 8, 8, "value");
    b.bits("Firmware Version", "Версия ПО ППП", "service", 39, 0, 8, "value", "u8");
    b.word("PPP Offset", "Смещение ППП, мм", "service", 40, "value", "s16");

    for (int k = 1; k <= 9; ++k) {
        // DD01 has enable bit 0, value at 3 and status at 5; DD09 has bit 8, value at 27 and
        // status at 29. The name pads the number, the description does not.
        b.mainQuantity("DD" + twoDigits(k), "Датчик давления ДД" + std::to_string(k) + ", кПа", "grdd", k - 1,
                       3 * k, kPressureErrors);
    }
    for (int k = 1; k <= 5; ++k) {
        const std::string q = "DZO" + twoDigits(k);
        const std::string d = "Датчик загазованности ДЗО" + twoDigits(k);
        b.mainQuantity(q, d, "grdzo", k - 1, 3 * k, kGasErrors, " Status Flags Raw");
        // The register must equal the v + 2 that mainQuantity used for the status, here 3 * k + 2.
        b.gasCodes(q, d, "status_grdzo", 3 * k + 2);
    }

    b.bits("DT Count", "Количество ДТ в ППП", "sec12_info", 130, 8, 8, "value");
    // Register 258 is split three ways: product index in bits 0 to 7, count in bits 8 to 14,
    // surface flag in bit 15. The count is therefore 7 bits wide, unlike the 8-bit DT count.
    b.bits("DP Count", "Количество ДП в ППП", "sec12_info", 258, 8, 7, "value");
    b.bits("DP Surface", "Признак поверхностного ДП", "sec12_info", 258, 15, 1, "switch");
    b.bits("DP Product Index", "Индекс типа продукта для ДП", "sec12_info", 258, 0, 8, "value", "u8");

    // Temperature sensors: 16 enable bits in register 129, the rest in register 130.
    for (int k = 1; k <= 21; ++k) {
        const std::string q = "ДТ" + twoDigits(k);
        if (k <= 16) {
            b.enableSwitch(q, q, "sec12_masks_dt", 129, k - 1);
        } else {
            // Sensors 17 to 21 continue at bits 0 to 4 of register 130, whose high byte holds the
            // DT count.
            b.enableSwitch(q, q, "sec12_masks_dt", 130, k - 17);
        }
        // Value and status follow in threes: sensor 1 uses 131, 132 and 133, sensor 21 ends at
        // 193. The coordinates start right after, at 194, one register per sensor.
        b.word(q + " Temperature", "Температура " + q + ", °С", "sec12_values_dt", 128 + 3 * k, "temperature",
               "float", floatExtras());
        b.word(q + " Coord", "Координата " + q + ", мм", "sec12_values_dt", 193 + k, "value", "s16");
        b.status(q, q, "sec12_status_dt", 130 + 3 * k, kTemperatureErrors);
    }
    for (int k = 1; k <= 5; ++k) {
        const std::string q = "ДП" + twoDigits(k);
        b.enableSwitch(q, q, "sec12_masks_dp", 257, k - 1);
        b.word(q + " Density", "Плотность " + q + ", г/см3", "sec12_values_dp", 256 + 3 * k, "value", "float",
               floatExtras());
        // Shares the register with the status byte: the fraction is the high byte, the error flags
        // are in the low one.
        b.bits(q + " Coord Frac", "Дробная часть координаты " + q, "sec12_values_dp", 258 + 3 * k, 8, 8,
               "value");
        // Second run of threes, coordinate then float temperature: sensor 1 uses 280 to 282,
        // sensor 5 ends at 294. The corrections follow at 295 to 299.
        b.word(q + " Coord", "Координата " + q + ", мм", "sec12_values_dp", 277 + 3 * k, "value", "s16");
        b.word(q + " Temperature", "Температура " + q + ", °С", "sec12_values_dp", 278 + 3 * k, "temperature",
               "float", floatExtras());
        b.word(q + " Correction", "Поправка плотности " + q + ", кг_м3 x100", "sec12_values_dp", 294 + k,
               "value", "s16");
        b.status(q, q, "sec12_status_dp", 258 + 3 * k, kDensityErrors);
    }
    return b;
}

void appendMember(std::string& out, const std::string& key, const std::string& value) {
    // A comma is due unless the object was just opened. The caller must have pushed the '{' first,
    // as back() needs a non-empty string.
    if (out.back() != '{') {
        out.push_back(',');
    }
    out += quoted(key) + ":" + value;
}

void appendChannel(std::string& out, const Channel& c, int nn) {
    const std::string number = twoDigits(nn);
    // Turns the block offset into an absolute register: offset 5 in channel 02 is 1024 + 512 + 5 =
    // 1541.
    const int reg = kBlockBase + kBlockStride * (nn - 1) + c.reg;
    out.push_back('{');
    appendMember(out, "name", quoted("CH" + number + " " + c.suffix));
    appendMember(out, "name_ru", quoted("Канал " + number + " " + c.description));
    appendMember(out, "group", quoted("ch" + number + "_" + c.group));
    appendMember(out, "reg_type", quoted("input"));
    // A bit field's address is a JSON string, register:bit:width, such as "1541:0:8"; a whole
    // register's is a bare number, 1541.
    if (c.width > 0) {
        appendMember(
            out, "address",
            quoted(std::to_string(reg) + ":" + std::to_string(c.bit) + ":" + std::to_string(c.width)));
    } else {
        appendMember(out, "address", std::to_string(reg));
    }
    appendMember(out, "type", quoted(c.type));
    if (!c.format.empty()) {
        appendMember(out, "format", quoted(c.format));
    }
    for (const auto& [key, value] : c.extras) {
        appendMember(out, key, value);
    }
    appendMember(out, "readonly", "true");
    appendMember(out, "enabled", "false");
    out.push_back('}');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: talvexor_struna_plus_template OUTPUT.json\n";
        return 1;
    }
    // Built once and reused for all blocks; only the number passed to appendChannel changes.
    const Block block = buildBlock();
    std::string text =
        "{\"device_type\":\"struna_plus\",\"device\":{\"name\":\"STRUNA+\",\"id\":\"struna_plus\","
        "\"max_read_registers\":42,\"response_timeout_ms\":500,\"channels\":[";
    for (int nn = 1; nn <= kBlockCount; ++nn) {
        for (const Channel& c : block.channels()) {
            // The header ends in '[' and each finished channel in '}', so only the very first
            // channel goes without a comma.
            if (text.back() != '[') {
                text.push_back(',');
            }
            appendChannel(text, c, nn);
        }
    }
    // Closes the channel array, the device object and the outer object opened in the header.
    text += "]}}";

    const std::string path = argv[1];
    // The text goes to a neighbouring file first, so a failed write leaves an existing output file
    // as it was.
    const std::string temporary = path + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered data, so it must come before the stream check for a late write
    // error to be noticed.
    out.close();
    // If the stream has failed, the rename is not attempted. Either failure removes the temporary
    // file and returns 1, which lets a build step stop.
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::cerr << "talvexor_struna_plus_template: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}
