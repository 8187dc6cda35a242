/*
 * Drives the panel's buttons from one table: each row holds the request bytes, the inputs to test,
 * the values to encode, the reply kind and the fields to empty. RunPanelCommand finds the row,
 * runs its tests, composes the request text, then sets the reply kind, empties the fields and
 * sends. The tests and ComposeRequest both go through EncodeValue, so a number that passes its
 * test also encodes when composed. Reply kinds must match the decoder table, or a reply is not
 * shown in the right field.
 */
#include "RegisterMap.h"

#include <cstdio>

#include "commands/NumberText.h"

namespace {

using E = Encoding;
using F = Field;

// Needs a selected channel. In the rows that use it, it stands before the number or selection
// test, so a missing channel is reported first.
constexpr InputTest kChannel{Check::Channel, F::DACch};
// The field must also stand among the row's values, because Passes takes the encoding, and with it
// the allowed range, from there.
constexpr InputTest Number(F f) {
    return {Check::Number, f};
}
constexpr InputTest Selected(F f) {
    return {Check::Selection, f};
}

// A head starts at the function code, as ComposeRequest puts the station in front. Where a row has
// a channel, that byte is the low half of the register address and the selected position is added
// to it: 0x1C with CH2, position 1, gives register 0x021D. The table is built on the first call
// and never changed, so spans and pointers into it stay valid.
const std::vector<PanelCommand>& Rows() {
    // clang-format off
    static const std::vector<PanelCommand> rows{
        // button      panel              caption        hidden head                               channel  tail          values                               kind emptied                 tests
        {"Command8",  "实时温度(℃)",     "读取",         false, {0x03, 0x00, 0x28, 0x00, 0x01},     {},      {},           {},                                  2,  {F::CH1},               {}},
        {"Command9",  "实时温度(℃)",     "读取",         false, {0x03, 0x00, 0x29, 0x00, 0x01},     {},      {},           {},                                  3,  {F::CH2},               {}},
        {"Command12", "实时温度(℃)",     "读取所有",     false, {0x03, 0x00, 0x28, 0x00, 0x02},     {},      {},           {},                                  6,  {F::CH1, F::CH2},       {}},
        {"Command3",  "偏移值设置",       "设置",         false, {0x06, 0x01, 0xF4},                 {},      {},           {{E::Tenths, F::just1}},             0,  {},                     {Number(F::just1)}},
        {"Command2",  "偏移值设置",       "读取",         false, {0x03, 0x01, 0xF4, 0x00, 0x01},     {},      {},           {},                                  31, {F::just1},             {}},
        {"Command13", "偏移值设置",       "设置",         false, {0x06, 0x01, 0xF5},                 {},      {},           {{E::Tenths, F::just2}},             0,  {},                     {Number(F::just2)}},
        {"Command14", "偏移值设置",       "读取",         false, {0x03, 0x01, 0xF5, 0x00, 0x01},     {},      {},           {},                                  32, {F::just2},             {}},
        // Both offsets in one write of two registers (function 10, 4 data bytes).
        {"Command19", "偏移值设置",       "设置所有",     false, {0x10, 0x01, 0xF4, 0x00, 0x02, 0x04}, {},    {},           {{E::Tenths, F::just1}, {E::Tenths, F::just2}}, 0, {},           {Number(F::just1), Number(F::just2)}},
        {"Command22", "偏移值设置",       "读取所有",     false, {0x03, 0x01, 0xF4, 0x00, 0x02},     {},      {},           {},                                  35, {F::just1, F::just2},   {}},
        {"Command26", "传感器类型设置",   "设置",         false, {0x06, 0x00, 0x07},                 {},      {},           {{E::SensorCode, F::sensor_type}},   0,  {},                     {Selected(F::sensor_type)}},
        {"Command27", "传感器类型设置",   "读取",         false, {0x03, 0x00, 0x07, 0x00, 0x01},     {},      {},           {},                                  36, {F::sensor_type},       {}},
        {"Command25", "模块温度",         "读取",         false, {0x03, 0x00, 0x05, 0x00, 0x01},     {},      {},           {},                                  8,  {},                     {}},
        {"Command51", "模拟量输出设置",   "DAC上限设置",  false, {0x06, 0x02},                       0x1C,    {},           {{E::WholeTenths, F::ADCOUT1_H}},    0,  {},                     {kChannel, Number(F::ADCOUT1_H)}},
        {"Command50", "模拟量输出设置",   "读取",         false, {0x03, 0x02},                       0x1C,    {0x00, 0x01}, {},                                  29, {F::ADCOUT1_H},         {kChannel}},
        {"Command53", "模拟量输出设置",   "DAC下限设置",  false, {0x06, 0x02},                       0x30,    {},           {{E::WholeTenths, F::ADCOUT1_L}},    0,  {},                     {kChannel, Number(F::ADCOUT1_L)}},
        {"Command52", "模拟量输出设置",   "读取",         false, {0x03, 0x02},                       0x30,    {0x00, 0x01}, {},                                  30, {F::ADCOUT1_L},         {kChannel}},
        {"Command17", "模拟量输出设置",   "DAC输出值设置", false, {0x06, 0x01},                      0xA4,    {},           {{E::Raw, F::DACOUTDATA}},           0,  {},                     {kChannel, Number(F::DACOUTDATA)}},
        {"Command41", "模拟量输出设置",   "设置输出模式", false, {0x06, 0x02},                       0x44,    {},           {{E::Position, F::DAC_MODE}},        0,  {},                     {kChannel, Selected(F::DAC_MODE)}},
        // No channel test: with nothing selected the register below channel 1's (0x0243) is read.
        {"Command40", "模拟量输出设置",   "读取",         false, {0x03, 0x02},                       0x44,    {0x00, 0x01}, {},                                  21, {F::DAC_MODE},          {}},
        {"Command28", "模拟量输出设置",   "DAC满量程修正", false, {0x06, 0x01},                      0xB8,    {},           {{E::Raw, F::DAC_FULL}},             0,  {},                     {kChannel, Number(F::DAC_FULL)}},
        // No channel test here either: 0x01B7 without a channel.
        {"Command18", "模拟量输出设置",   "读取",         false, {0x03, 0x01},                       0xB8,    {0x00, 0x01}, {},                                  22, {F::DAC_FULL},          {}},
        {"Command16", "",                 "进入调试模式", false, {0x06, 0x01, 0x0A, 0x7B, 0x2C},     {},      {},           {},                                  4,  {},                     {}},
        {"Command38", "",                 "退出调试模式", false, {0x06, 0x01, 0x0A, 0x9D, 0x58},     {},      {},           {},                                  0,  {},                     {}},
        {"Command36", "ID",               "读取",         true,  {0x03, 0x00, 0x21, 0x00, 0x01},     {},      {},           {},                                  11, {F::random_ID},         {}},
        {"Command60", "校验",             "设置",         true,  {0x06, 0x00, 0x09},                 {},      {},           {{E::Position, F::usart_PS}},        0,  {},                     {Selected(F::usart_PS)}},
        {"Command55", "校验",             "读取",         true,  {0x03, 0x00, 0x09, 0x00, 0x01},     {},      {},           {},                                  51, {F::usart_PS},          {}},
        {"Command64", "停止位",           "设置",         true,  {0x06, 0x00, 0x08},                 {},      {},           {{E::Position, F::usart_stop}},      0,  {},                     {Selected(F::usart_stop)}},
        {"Command65", "停止位",           "读取",         true,  {0x03, 0x00, 0x08, 0x00, 0x01},     {},      {},           {},                                  50, {F::usart_stop},        {}},
        {"Command6",  "波特率",           "设置",         true,  {0x06, 0x00, 0x03},                 {},      {},           {{E::Position, F::bt}},              0,  {},                     {Selected(F::bt)}},
        {"Command7",  "波特率",           "读取",         true,  {0x03, 0x00, 0x03, 0x00, 0x01},     {},      {},           {},                                  10, {},                     {}},
        {"Command21", "站地址设置",       "设置",         true,  {0x06, 0x00, 0x01},                 {},      {},           {{E::Address, F::fhGPRSaddr}},       0,  {},                     {Number(F::fhGPRSaddr)}},
        {"Command20", "站地址设置",       "读取",         true,  {0x03, 0x00, 0x01, 0x00, 0x01},     {},      {},           {},                                  9,  {F::fhGPRSaddr},        {}},
    };
    // clang-format on
    return rows;
}

// Rounded decimal text within [low, high], or nothing.
std::optional<long> RoundedWithin(const IFormFields& fields, Field field, double scale, long low,
                                  long high) {
    const auto value = ReadDecimal(fields.text(field));
    if (!value)
        return std::nullopt;
    // Scaling comes before rounding, and the range is tested on the rounded value. With scale 10,
    // 3276.75 gives 32767.5, which rounds to 32768 and is refused.
    const double rounded = RoundHalfEven(*value * scale);
    // Tested before the cast, because converting a double that does not fit a long is undefined.
    // Written as a negation, the test would refuse a NaN too.
    if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high))) {
        return std::nullopt;
    }
    return static_cast<long>(rounded);
}

// Two's complement in 16 bits: -15 -> 0xFFF1.
std::uint16_t ToRegister(long value) {
    // The mask keeps the low 16 bits, so negative values and addresses up to 65535 share this
    // path. byte_to_Integer turns the signed ones back.
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

void AppendByte(std::string& text, std::uint8_t byte) {
    // Exactly a blank, two digits and the terminator.
    char buf[4];
    std::snprintf(buf, sizeof buf, " %02X", byte);
    text += buf;
}

// Tells whether one input of the row is usable. Nothing is changed, so a refused click leaves the
// form as it was.
bool Passes(const InputTest& test, const PanelCommand& row, const IFormFields& fields) {
    switch (test.check) {
        case Check::Channel:
            return fields.listIndex(Field::DACch) >= 0;
        case Check::Selection:
            return fields.listIndex(test.field) >= 0;
        case Check::Number:
            // Trying the real encoding keeps the test and the later request on the same limits:
            // 4000 in just1 fails here, since its 40000 tenths exceed 32767.
            for (const auto& value : row.values) {
                if (value.field == test.field) {
                    return EncodeValue(value.encoding, fields, value.field).has_value();
                }
            }
            // A number test on a field the row does not send cannot pass.
            return false;
    }
    return false;
}

const char* MessageOf(Check check) {
    switch (check) {
        case Check::Channel:
            return kNeedChannel;
        case Check::Number:
            return kNeedNumber;
        case Check::Selection:
            return kNeedSelection;
    }
    // Reached only by a value outside the enum, as the cases above cover each Check.
    return kNeedNumber;
}

}  // namespace

std::span<const PanelCommand> PanelCommands() {
    return Rows();
}

// Null when no row has this name. Otherwise the pointer leads into the static table, so the caller
// must not free it.
const PanelCommand* FindPanelCommand(std::string_view button) {
    for (const auto& row : Rows()) {
        if (row.button == button)
            return &row;
    }
    return nullptr;
}

// Gives the 16-bit register value for one field, or nothing when its text or selection cannot be
// sent. Text encodings differ in scale and limits; the list encodings use the selected position.
std::optional<std::uint16_t> EncodeValue(Encoding encoding, const IFormFields& fields,
                                         Field field) {
    switch (encoding) {
        case Encoding::Tenths:
            // The register holds tenths: 12.7 -> 127, 0.25 -> 2.5 -> 2.
            if (auto n = RoundedWithin(fields, field, 10.0, -32768, 32767))
                return ToRegister(*n);
            return std::nullopt;
        // Rounding to a whole number comes before the tenfold scaling, so 13 is sent as 130 and
        // the register holds a multiple of ten. The limit applies to the number before scaling.
        case Encoding::WholeTenths:
            // The decimal part is dropped before scaling: 12.5 -> 12 -> 120. 3276 x 10 = 32760
            // is the largest whole number whose tenfold value still fits.
            if (auto n = RoundedWithin(fields, field, 1.0, -3276, 3276))
                return ToRegister(*n * 10);
            return std::nullopt;
        // Sent unscaled: 100 goes out as 0x0064 and -1 as 0xFFFF.
        case Encoding::Raw:
            if (auto n = RoundedWithin(fields, field, 1.0, -32768, 32767))
                return ToRegister(*n);
            return std::nullopt;
        // Unsigned, unlike the other text encodings: a negative number is refused instead of
        // wrapping into a high address.
        case Encoding::Address:
            if (auto n = RoundedWithin(fields, field, 1.0, 0, 65535))
                return ToRegister(*n);
            return std::nullopt;
        case Encoding::Position: {
            const int position = fields.listIndex(field);
            // Without this test, -1 would become 0xFFFF in the cast below.
            if (position < 0)
                return std::nullopt;
            return static_cast<std::uint16_t>(position);
        }
        case Encoding::SensorCode: {
            const int position = fields.listIndex(field);
            // ListIndex_to_type takes a single byte, so a larger position would be cut to a
            // different one by the cast.
            if (position < 0 || position > 0xFF)
                return std::nullopt;
            std::uint8_t code = 0;
            ListIndex_to_type(static_cast<std::uint8_t>(position), code);
            return code;
        }
    }
    return std::nullopt;
}

// Builds the request as hexadecimal text in the order station, head, channel byte, tail, values.
// With station 1 and 12.7 in just1, Command3 gives "01 06 01 F4 00 7F". The CRC is not part of the
// text; CloseRequestFrame adds one to text of this form.
std::optional<std::string> ComposeRequest(const PanelCommand& row, const IFormFields& fields) {
    // The station is a single byte on the line, hence the limit of 255. The rows have no test for
    // this field, so a bad station is first noticed here.
    const auto station = RoundedWithin(fields, Field::Slaveaddr, 1.0, 0, 255);
    if (!station)
        return std::nullopt;

    std::string text;
    char first[3];
    // Written without AppendByte, which would put a blank in front of the first byte.
    std::snprintf(first, sizeof first, "%02X", static_cast<unsigned>(*station));
    text += first;
    for (auto byte : row.head)
        AppendByte(text, byte);
    // Rows with a fixed register leave this empty and carry the whole address in head.
    if (row.channelBase) {
        // No channel (-1) gives the register just below channel 1's: 0x44 - 1 = 0x43.
        const int c = fields.listIndex(Field::DACch);
        AppendByte(text, static_cast<std::uint8_t>(*row.channelBase + c));
    }
    for (auto byte : row.tail)
        AppendByte(text, byte);
    for (const auto& value : row.values) {
        const auto encoded = EncodeValue(value.encoding, fields, value.field);
        // The text built so far is dropped, so a caller gets a whole request or none.
        if (!encoded)
            return std::nullopt;
        // High byte first, as Modbus sends registers. For Command19 with 1.5 and -1.5 the two
        // values add " 00 0F FF F1".
        AppendByte(text, static_cast<std::uint8_t>(*encoded >> 8));
        AppendByte(text, static_cast<std::uint8_t>(*encoded & 0xFF));
    }
    return text;
}

// Carries out one button click: test, compose, prepare the form, send. Up to the composed request
// nothing is changed, so each early return leaves the fields and the cycle as they were.
void RunPanelCommand(std::string_view button, RequestCycle& cycle, IFormFields& fields,
                     IMessagePresenter& messages) {
    const PanelCommand* row = FindPanelCommand(button);
    // An unknown name is ignored without a message.
    if (!row)
        return;

    // Tests run in row order and the first failure ends the click, so the user gets one message at
    // a time.
    for (const auto& test : row->tests) {
        if (!Passes(test, *row, fields)) {
            messages.ShowMessage(UiText::Tr("RegisterMap", MessageOf(test.check)),
                                 MessageIcon::None);
            return;
        }
    }
    // Composed before anything changes, so that a text that cannot be sent leaves the click
    // without effect. No row empties a control it reads, so the text is the same as after.
    const auto request = ComposeRequest(*row, fields);
    // The row's tests have passed, so what typically ends here is a station that is no number or
    // lies outside 0..255.
    if (!request) {
        messages.ShowMessage(UiText::Tr("RegisterMap", kNeedNumber), MessageIcon::None);
        return;
    }

    // Set before the request is sent, so that the cycle already holds the kind belonging to it.
    // Kind 2, for instance, makes DecodeReply fill CH1, while the writes use 0, which has no
    // decoder row.
    cycle.ReplyKind = row->replyKind;
    // Clears what the reply will fill, so an old value cannot be taken for a new one if no reply
    // comes.
    for (Field f : row->emptied) {
        if (IsListField(f)) {
            fields.setListIndex(f, -1);
        } else {
            // A lone blank is not a number to ReadDecimal. After Command2 has emptied just1,
            // Command3 is therefore refused until the field holds a number again.
            fields.setText(f, " ");
        }
    }
    // Last, so the fields are already emptied when the request goes out.
    cycle.SendCommand(*request);
}

// Changes the two text fields only. No request is sent, so the module keeps its own offsets.
void ResetOffsets(IFormFields& fields) {
    fields.setText(Field::just1, "0");
    fields.setText(Field::just2, "0");
}

void GuardRate(IFormFields& fields) {
    // Positions counted from 0 in the bt list, where "9600" is sixth and "43000" ninth. They must
    // follow if that list is reordered or gains an item before them.
    constexpr int k43000 = 8;
    constexpr int k9600 = 5;
    // Other positions, and a list without a selection, stay as they are.
    if (fields.listIndex(Field::bt) == k43000)
        fields.setListIndex(Field::bt, k9600);
}
