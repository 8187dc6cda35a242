#pragma once
// The module's registers as the tool knows them: one row per button that sends a request, and the
// one runner that turns a click into input tests, the expected reply kind, emptied fields and a
// request text for SendCommand.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/Codec.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "commands/SensorType.h"
#include "commands/UiText.h"

// Messages of the input tests, shown without icon under the application's title; translated in
// the context "RegisterMap" when shown.
inline constexpr const char* kNeedChannel = QX71_TRANSLATE_NOOP("RegisterMap", "请先选择通道\r\n");
inline constexpr const char* kNeedNumber =
    QX71_TRANSLATE_NOOP("RegisterMap", "请先输入正确的数据值\r\n");
inline constexpr const char* kNeedSelection = QX71_TRANSLATE_NOOP("RegisterMap", "请先选择\r\n");

// How the content of a control becomes the 16-bit register value sent high byte first.
enum class Encoding {
    Tenths,       // decimal text x10, rounded (ties to even): "-1.5" -> -15 = FF F1
    WholeTenths,  // decimal text rounded to a whole number, then x10: "12.5" -> 12 -> 120 = 00 78
    Raw,          // decimal text rounded, unscaled: "4000" -> 0F A0
    Position,     // zero-based position of the list's selection
    SensorCode,   // sensor type code of the list's selection ("K" -> 0x10)
    Address,      // decimal text rounded, 0..65535
};

enum class Check {
    Channel,    // DACch has a selection, else kNeedChannel
    Number,     // the field's text encodes within its range, else kNeedNumber
    Selection,  // the list has a selection, else kNeedSelection
};

struct InputTest {
    Check check;
    Field field;  // unused for Check::Channel
};

struct ValueSource {
    Encoding encoding;
    Field field;
};

// Request after the station address: head, then (for the output channel registers) the register's
// low byte for channel 1 plus the DACch position, then tail, then each value as hh ll.
struct PanelCommand {
    std::string_view button;   // control name, e.g. "Command8"
    std::string_view panel;    // caption of its group; empty for buttons on the window itself
    std::string_view caption;  // the button's text
    bool hidden;               // on a panel the window never shows
    ByteArray head;
    std::optional<std::uint8_t> channelBase;
    ByteArray tail;
    std::vector<ValueSource> values;
    std::int32_t replyKind;
    std::vector<Field> emptied;    // text " " / list without selection, before sending
    std::vector<InputTest> tests;  // in order; the first failure ends the click
};

// Every button that sends a request, visible and hidden alike, in the order of the panels.
std::span<const PanelCommand> PanelCommands();
const PanelCommand* FindPanelCommand(std::string_view button);

// The control's content as a register value, or nothing when it does not read or does not fit.
std::optional<std::uint16_t> EncodeValue(Encoding encoding, const IFormFields& fields, Field field);

// "00 06 01 F4 FF F1" from the current controls (station address from Slaveaddr, without CRC);
// nothing when a value does not encode or the station address (Slaveaddr, read as a decimal
// number and rounded) is outside 0..255.
std::optional<std::string> ComposeRequest(const PanelCommand& row, const IFormFields& fields);

// One click of the named button: run its tests (showing the first failing test's message and
// doing nothing else), set ReplyKind, empty its fields and send its request once. Names that are
// not in PanelCommands() are ignored.
void RunPanelCommand(std::string_view button, RequestCycle& cycle, IFormFields& fields,
                     IMessagePresenter& messages);

// "Reset" (Command24): both offset boxes back to "0"; nothing is sent, ReplyKind unchanged.
void ResetOffsets(IFormFields& fields);

// The PC side cannot run at 43000 bit/s: on every Click, Change and Validate of bt, position 8
// ("43000") becomes position 5 ("9600").
void GuardRate(IFormFields& fields);
