#include "Decoders.h"

#include <array>
#include <optional>

#include "codec/Modbus.h"
#include "commands/NumberText.h"
#include "commands/SensorType.h"

namespace {

enum class Conversion {
    SignedTenths,         // two's complement register, shown in tenths
    ListPosition,         // unsigned register taken as a list position
    LowByteListPosition,  // low byte of the register taken as a list position
    SensorCode,           // low byte of the register looked up as a sensor type code
    UnsignedText,         // unsigned register shown as decimal text
};

struct DecodeStep {
    Conversion conversion;
    Field field;
    int registerIndex;  // 0 = the first register of the data, 1 = the second
    bool errorMark;
};

struct ReplyDecoder {
    std::int32_t kind;
    std::array<std::optional<DecodeStep>, 2> steps;
};

using C = Conversion;
using F = Field;

// Kinds 0, 4, 9 and 10 (writes, debug mode, hidden reads of station address and line rate) have
// no row: their replies are only logged.
constexpr std::array<ReplyDecoder, 15> kDecoders{{
    {2, {DecodeStep{C::SignedTenths, F::CH1, 0, true}, std::nullopt}},
    {3, {DecodeStep{C::SignedTenths, F::CH2, 0, true}, std::nullopt}},
    {6,
     {DecodeStep{C::SignedTenths, F::CH1, 0, true}, DecodeStep{C::SignedTenths, F::CH2, 1, true}}},
    {8, {DecodeStep{C::SignedTenths, F::NtcTemp, 0, true}, std::nullopt}},
    {31, {DecodeStep{C::SignedTenths, F::just1, 0, false}, std::nullopt}},
    {32, {DecodeStep{C::SignedTenths, F::just2, 0, false}, std::nullopt}},
    {35,
     {DecodeStep{C::SignedTenths, F::just1, 0, false},
      DecodeStep{C::SignedTenths, F::just2, 1, false}}},
    {29, {DecodeStep{C::SignedTenths, F::ADCOUT1_H, 0, false}, std::nullopt}},
    {30, {DecodeStep{C::SignedTenths, F::ADCOUT1_L, 0, false}, std::nullopt}},
    {22, {DecodeStep{C::SignedTenths, F::DAC_FULL, 0, false}, std::nullopt}},
    {21, {DecodeStep{C::ListPosition, F::DAC_MODE, 0, false}, std::nullopt}},
    {36, {DecodeStep{C::SensorCode, F::sensor_type, 0, false}, std::nullopt}},
    {11, {DecodeStep{C::UnsignedText, F::random_ID, 0, false}, std::nullopt}},
    {50, {DecodeStep{C::LowByteListPosition, F::usart_stop, 0, false}, std::nullopt}},
    {51, {DecodeStep{C::LowByteListPosition, F::usart_PS, 0, false}, std::nullopt}},
}};

constexpr std::size_t kHeaderSize = 3;  // station, function code, byte count
constexpr std::size_t kCrcSize = 2;

// Positions outside the list leave it without a selection.
void SelectPosition(IFormFields& fields, Field f, long position) {
    if (position >= 0 && position < fields.listCount(f)) {
        fields.setListIndex(f, static_cast<int>(position));
    } else {
        fields.setListIndex(f, -1);
    }
}

void RunStep(const DecodeStep& step, std::span<const std::uint8_t> data, IFormFields& fields,
             float& DecodedValue) {
    const std::size_t at = static_cast<std::size_t>(step.registerIndex) * 2;
    if (data.size() < at + 2)
        return;  // the register is not in the reply
    const std::uint8_t high = data[at];
    const std::uint8_t low = data[at + 1];

    switch (step.conversion) {
        case C::SignedTenths:
            byte_to_Integer(DecodedValue, high, low);
            if (step.errorMark && DecodedValue == -2048.0f) {
                fields.setText(step.field, kErrorMark);
            } else {
                fields.setText(step.field, TenthsText(DecodedValue));
            }
            break;
        case C::ListPosition:
            SelectPosition(fields, step.field, high * 256L + low);
            break;
        case C::LowByteListPosition:
            SelectPosition(fields, step.field, low);
            break;
        case C::SensorCode: {
            std::int16_t position = 0;
            type_to_ListIndex(low, position);
            SelectPosition(fields, step.field, position);
            break;
        }
        case C::UnsignedText:
            fields.setText(step.field, std::to_string(high * 256U + low));
            break;
    }
}

}  // namespace

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    int value = a * 256 + B;
    if (value > 32767)
        value -= 65536;
    Nums = static_cast<float>(value);
}

std::string TenthsText(float registerValue) {
    return ShortestText(registerValue / 10.0f);
}

void DecodeReply(std::int32_t kind, std::span<const std::uint8_t> reply, IFormFields& fields,
                 float& DecodedValue) {
    if (reply.size() >= 2 && (reply[1] & modbus::kExceptionFlag))
        return;

    const ReplyDecoder* decoder = nullptr;
    for (const auto& d : kDecoders) {
        if (d.kind == kind)
            decoder = &d;
    }
    if (!decoder)
        return;

    // 00 03 02 00 FD 24 90: data 00 FD. A reply too short for any data leaves an empty span.
    std::span<const std::uint8_t> data;
    if (reply.size() > kHeaderSize + kCrcSize) {
        data = reply.subspan(kHeaderSize, reply.size() - kHeaderSize - kCrcSize);
    }
    for (const auto& step : decoder->steps) {
        if (step)
            RunStep(*step, data, fields, DecodedValue);
    }
}
