/*
 * Plays a two-channel temperature module that answers Modbus requests from a register table, with
 * the time passed in by the caller. Respond checks a frame, picks the handler for its function and
 * returns the reply bytes or a reason for silence. Writes pass CheckWrite and then Store, which
 * changes stored_; the station and line in use are separate copies that follow only when ReplySent
 * is called. The caller must therefore send the reply first and call ReplySent after it, so that
 * an answer to a settings change still goes out under the old settings. Measured values are
 * computed at each read, not stored.
 */
#include "ModuleModel.h"

#include <algorithm>
#include <array>

#include "codec/Modbus.h"

namespace {

// Registers with a meaning of their own in the code below.
constexpr std::uint16_t kRegDeviceType = 0x0000;
constexpr std::uint16_t kRegStation = 0x0001;
constexpr std::uint16_t kRegFirmware = 0x0002;
constexpr std::uint16_t kRegRate = 0x0003;
constexpr std::uint16_t kRegParityCopy = 0x0004;
constexpr std::uint16_t kRegModuleTemperature = 0x0005;
constexpr std::uint16_t kRegStopBits = 0x0008;
constexpr std::uint16_t kRegParity = 0x0009;
constexpr std::uint16_t kRegHardwareId = 0x0021;
constexpr std::uint16_t kRegChannel1 = 0x0028;
constexpr std::uint16_t kRegChannel2 = 0x0029;
constexpr std::uint16_t kRegDebugMode = 0x010A;
constexpr std::uint16_t kRegOffset1 = 0x01F4;
constexpr std::uint16_t kRegUpperLimit1 = 0x021C;
constexpr std::uint16_t kRegLowerLimit1 = 0x0230;
constexpr std::uint16_t kRegSensorType = 0x0007;

bool StationAccepted(std::int16_t v) {
    return v >= 1 && v <= 247;
}
// The table's length is the limit, so a position accepted here is one that LineSettings::Rate can
// look up without throwing.
bool RatePositionAccepted(std::int16_t v) {
    return v >= 0 && v < static_cast<std::int16_t>(kModuleRates.size());
}
bool ThreePositions(std::int16_t v) {
    return v >= 0 && v <= 2;
}
bool SensorCodeAccepted(std::int16_t v) {
    return v == 0x00 || v == 0x01 || (v >= 0x10 && v <= 0x17) || v == 0x1E;
}
// The value arrives signed, so 0x9D58 is negative here; it is turned back into an unsigned word
// before the comparison.
bool DebugCodeAccepted(std::int16_t v) {
    const auto code = static_cast<std::uint16_t>(v);
    return code == ModuleModel::kDebugEnter || code == ModuleModel::kDebugLeave;
}
bool OffsetAccepted(std::int16_t v) {
    return v >= -128 && v <= 127;
}  // -12.8 .. 12.7 degrees
bool OutputModeAccepted(std::int16_t v) {
    return v == 0 || v == 1;
}

using enum RegisterAccess;
// The one list of registers that exist: an address without a row is refused for reads and writes
// alike, such as 0x0006. A null check function means that any 16-bit value may be written. The
// texts describe behaviour that is coded elsewhere, so a change there needs a change here.
constexpr RegisterRow kRegisterMap[] = {
    {0x0000, ReadOnly, nullptr, "device type, reads 0x0071"},
    {0x0001, ReadWrite, StationAccepted, "station address, 1..247 (--station, default 1)"},
    {0x0002, ReadOnly, nullptr, "firmware version, reads 0x0105 (1.05: major high, minor low)"},
    {0x0003, ReadWrite, RatePositionAccepted,
     "line rate position 0..11: 300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 "
     "115200 (--rate, default 5 = 9600)"},
    {0x0004, ReadOnly, nullptr, "parity position, a copy of 0x0009"},
    {0x0005, ReadOnly, nullptr,
     "module temperature in tenths, about 230 (23.0 C), drifting slowly"},
    {0x0007, ReadWrite, SensorCodeAccepted,
     "sensor type: 0x00 PT100, 0x01 PT1000, 0x10..0x17 K J R S T E B N, 0x1E RES (default 0x00; "
     "see --sensor-resets-offset)"},
    {0x0008, ReadWrite, ThreePositions,
     "stop bits position: 0 = 1, 1 = 1.5, 2 = 2 (--stop, default 0)"},
    {0x0009, ReadWrite, ThreePositions,
     "parity position: 0 none, 1 odd, 2 even (--parity, default 0)"},
    {0x0021, ReadOnly, nullptr, "hardware random number, fixed for the run (--id)"},
    {0x0028, ReadOnly, nullptr,
     "channel 1 temperature in tenths: --temp1 (25.3) drifting by up to 0.3, plus the 0x01F4 "
     "offset; 0xF800 (-2048) while the sensor is open (--open-channel 1)"},
    {0x0029, ReadOnly, nullptr,
     "channel 2 temperature in tenths: --temp2 (26.1) drifting by up to 0.3, plus the 0x01F5 "
     "offset; 0xF800 (-2048) while the sensor is open (--open-channel 2)"},
    {0x010A, ReadWrite, DebugCodeAccepted,
     "debug mode: 0x7B2C enters, 0x9D58 leaves, reads 1 in debug mode else 0; entering within "
     "2 s of start resets the line to 9600 8N1 and the station to 1"},
    {0x01A4, ReadWrite, nullptr, "channel 1 output value, raw (default 0)"},
    {0x01A5, ReadWrite, nullptr, "channel 2 output value, raw (default 0)"},
    {0x01B8, ReadWrite, nullptr, "channel 1 full-scale correction, raw (default 0)"},
    {0x01B9, ReadWrite, nullptr, "channel 2 full-scale correction, raw (default 0)"},
    {0x01F4, ReadWrite, OffsetAccepted, "channel 1 offset in tenths, -128..127 (default 0)"},
    {0x01F5, ReadWrite, OffsetAccepted, "channel 2 offset in tenths, -128..127 (default 0)"},
    {0x021C, ReadWrite, nullptr,
     "channel 1 output upper limit in tenths (--out1-upper, default 1000)"},
    {0x021D, ReadWrite, nullptr,
     "channel 2 output upper limit in tenths (--out2-upper, default 1000)"},
    {0x0230, ReadWrite, nullptr,
     "channel 1 output lower limit in tenths (--out1-lower, default 0)"},
    {0x0231, ReadWrite, nullptr,
     "channel 2 output lower limit in tenths (--out2-lower, default 0)"},
    {0x0244, ReadWrite, OutputModeAccepted,
     "channel 1 output mode: 0 = 0~20 mA/0~10 V, 1 = 4~20 mA/2~10 V (default 0)"},
    {0x0245, ReadWrite, OutputModeAccepted, "channel 2 output mode, as 0x0244 (default 0)"},
};

const RegisterRow* FindRow(std::uint16_t address) {
    for (const RegisterRow& row : kRegisterMap) {
        if (row.address == address)
            return &row;
    }
    return nullptr;
}

// Modbus sends the high byte first: 01 F4 reads as 0x01F4. The caller must know that pos + 1 lies
// within the frame.
std::uint16_t WordAt(std::span<const std::uint8_t> frame, std::size_t pos) {
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

void AppendWord(ByteArray& bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// Grows the body before GetCRC takes references to its last two bytes; n still counts only the
// bytes the CRC covers.
ByteArray CloseFrame(ByteArray body) {
    const int n = static_cast<int>(body.size());
    body.resize(body.size() + 2);
    GetCRC(body, n, body[n], body[n + 1]);
    return body;
}

// Repeats the request's station byte, so a request to station 0 is refused from station 0. The
// function with its top bit set and the code follow: a bad read, 03, comes back as 83.
ModuleAnswer Exception(std::span<const std::uint8_t> frame, std::uint8_t code) {
    return {
        RequestOutcome::ExceptionAnswered,
        CloseFrame({frame[0], static_cast<std::uint8_t>(frame[1] | modbus::kExceptionFlag), code})};
}

ModuleAnswer Silence(RequestOutcome why) {
    return {why, {}};
}

// Slow triangle wave in tenths: 0 at t = 0, +amplitude a quarter period later, back through 0 to
// -amplitude. With 3 tenths over 120 s the reading moves by 0.1 degree every 10 s.
int Drift(std::int64_t nowMs, std::int64_t periodMs, int amplitude) {
    // The second modulo keeps the phase at 0 or above even for a negative time, where % alone
    // gives a negative remainder.
    const std::int64_t phase = ((nowMs % periodMs) + periodMs) % periodMs;
    // With period 120000 and amplitude 3 this is one step per 10 s. At 30 s it is 3 and returns 3,
    // at 60 s it is 6 and returns 0, at 90 s it is 9 and returns -3, and at 110 s it is 11 and
    // returns -1.
    const auto quarters = static_cast<int>(phase * 4 * amplitude / periodMs);  // 0 .. 4 amplitude
    if (quarters <= amplitude)
        return quarters;
    if (quarters <= 3 * amplitude)
        return 2 * amplitude - quarters;
    return quarters - 4 * amplitude;
}

// Stops at the ends of the 16-bit range; a plain cast would turn a large positive sum into a
// negative reading.
std::int16_t ClampToWord(int value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

}  // namespace

std::span<const RegisterRow> RegisterMap() {
    return kRegisterMap;
}

ModuleModel::ModuleModel(const ModuleSetup& setup)
    : setup_(setup), activeStation_(setup.station), activeLine_(setup.line) {
    // Gives each writable register an entry, because ReadRegister and ReplySent use at(), which
    // throws for a missing one. The settings that have start values of their own are filled in
    // after this loop.
    for (const RegisterRow& row : kRegisterMap) {
        if (row.access == RegisterAccess::ReadWrite)
            stored_[row.address] = 0;
    }
    stored_[kRegDeviceType] = kDeviceType;
    stored_[kRegFirmware] = kFirmwareVersion;
    stored_[kRegHardwareId] = setup.hardwareId;
    stored_[kRegStation] = setup.station;
    stored_[kRegRate] = static_cast<std::uint16_t>(setup.line.ratePosition);
    stored_[kRegStopBits] = static_cast<std::uint16_t>(setup.line.stopPosition);
    stored_[kRegParity] = static_cast<std::uint16_t>(setup.line.parityPosition);
    for (int c = 0; c < 2; ++c) {
        stored_[kRegUpperLimit1 + c] = static_cast<std::uint16_t>(setup.upperTenths[c]);
        stored_[kRegLowerLimit1 + c] = static_cast<std::uint16_t>(setup.lowerTenths[c]);
    }
    // The loop above gave this writable register an entry too; it goes, so that debugMode_ is the
    // only record of the mode.
    stored_.erase(kRegDebugMode);  // held as debugMode_
}

ModuleAnswer ModuleModel::Respond(std::span<const std::uint8_t> frame, std::int64_t nowMs) {
    // The shortest frame is station, function and CRC; the longest Modbus allows is 256 bytes.
    if (frame.size() < 4 || frame.size() > modbus::kMaxFrameLength ||
        !CheckCRC(frame, static_cast<int>(frame.size())))
        return Silence(RequestOutcome::Malformed);
    // Station 0 is the address the tool always uses, and this module answers it.
    if (frame[0] != 0 && frame[0] != activeStation_)
        return Silence(RequestOutcome::OtherStation);
    // Reached only with a good CRC and a matching station, so an unknown function gets an
    // exception rather than silence. The handlers check the length their function needs.
    switch (frame[1]) {
        case modbus::kReadHoldingRegisters:
            return Read(frame, nowMs);
        case modbus::kWriteSingleRegister:
            return WriteOne(frame, nowMs);
        case modbus::kWriteMultipleRegisters:
            return WriteSeveral(frame, nowMs);
        default:
            return Exception(frame, modbus::kIllegalFunction);
    }
}

// Puts stored settings into use. CheckWrite let only 1..247 through for the station, so the cast
// to a byte loses nothing. Calling it after a reply that changed no settings has no effect.
void ModuleModel::ReplySent() {
    activeStation_ = static_cast<std::uint8_t>(stored_.at(kRegStation));
    activeLine_.ratePosition = stored_.at(kRegRate);
    activeLine_.parityPosition = stored_.at(kRegParity);
    activeLine_.stopPosition = stored_.at(kRegStopBits);
}

// Answers nullopt for an address without a row, which Read turns into an exception.
std::optional<std::uint16_t> ModuleModel::ReadRegister(std::uint16_t address,
                                                       std::int64_t nowMs) const {
    if (FindRow(address) == nullptr)
        return std::nullopt;
    switch (address) {
        // Follows 0x0009 as stored, so it shows a new parity at once, even before ReplySent puts
        // it into use.
        case kRegParityCopy:
            return stored_.at(kRegParity);
        case kRegModuleTemperature:
            return static_cast<std::uint16_t>(230 + Drift(nowMs, 600'000, 4));
        case kRegChannel1:
            return static_cast<std::uint16_t>(ChannelReading(0, nowMs));
        case kRegChannel2:
            return static_cast<std::uint16_t>(ChannelReading(1, nowMs));
        case kRegDebugMode:
            return debugMode_ ? 1 : 0;
        // A row that no case above handles must have an entry in stored_. Writable rows get one in
        // the constructor; a new read-only row needs its own line there or a case here, or at()
        // throws.
        default:
            return stored_.at(address);
    }
}

std::int16_t ModuleModel::ChannelReading(int channel, std::int64_t nowMs) const {
    // Returned before drift and offset are added, so the mark reads exactly the same whatever
    // offset is set.
    if (setup_.channelOpen[channel])
        return kSensorOpenMark;
    // The two channels drift at different periods so they do not move in step.
    const int drift = Drift(nowMs, channel == 0 ? 120'000 : 150'000, 3);
    // Registers hold unsigned words, so the offset is made signed again: 0xFFF6 is -10. With a
    // setting of 253 and a drift of 3 the reading is then 246, or 24.6 degrees.
    const auto offset = static_cast<std::int16_t>(stored_.at(kRegOffset1 + channel));
    return ClampToWord(setup_.channelTenths[channel] + drift + offset);
}

ModuleAnswer ModuleModel::Read(std::span<const std::uint8_t> frame, std::int64_t nowMs) const {
    if (frame.size() != 8)
        return Silence(RequestOutcome::Malformed);
    const std::uint16_t first = WordAt(frame, 2);
    const std::uint16_t count = WordAt(frame, 4);
    // The count is judged before any address, so a bad count at an unknown address is reported as
    // a bad value.
    if (count < 1 || count > modbus::kMaxReadCount)
        return Exception(frame, modbus::kIllegalDataValue);
    ByteArray body = {frame[0], frame[1], static_cast<std::uint8_t>(count * 2)};
    // Counts in 32 bits so that the end cannot wrap: two registers from 0xFFFF reach 0x10000,
    // which is refused instead of reading register 0.
    for (std::uint32_t address = first; address < first + std::uint32_t{count}; ++address) {
        const auto value = address > 0xFFFF
                               ? std::nullopt
                               : ReadRegister(static_cast<std::uint16_t>(address), nowMs);
        // One missing register refuses the whole read; the values gathered so far are dropped.
        if (!value)
            return Exception(frame, modbus::kIllegalDataAddress);
        AppendWord(body, *value);
    }
    return {RequestOutcome::Answered, CloseFrame(std::move(body))};
}

ModuleAnswer ModuleModel::WriteOne(std::span<const std::uint8_t> frame, std::int64_t nowMs) {
    if (frame.size() != 8)
        return Silence(RequestOutcome::Malformed);
    const std::uint16_t address = WordAt(frame, 2);
    const std::uint16_t value = WordAt(frame, 4);
    // CheckWrite returns 0 for a write that may go ahead, so the branch is taken only with an
    // exception code.
    if (const std::uint8_t code = CheckWrite(address, value))
        return Exception(frame, code);
    Store(address, value, nowMs);
    // The answer to a single write is the request itself, byte for byte, so its CRC is still
    // right.
    return {RequestOutcome::Answered, ByteArray(frame.begin(), frame.end())};
}

ModuleAnswer ModuleModel::WriteSeveral(std::span<const std::uint8_t> frame, std::int64_t nowMs) {
    // station, 10, first (2), count (2), byte count, values, CRC (2)
    constexpr std::size_t kFixedBytes = 9;
    // The byte count at index 6 is read only once nine bytes are known to be there. Two registers
    // make 9 + 4 = 13 bytes; any other length for that count gets silence.
    if (frame.size() < kFixedBytes || frame.size() != kFixedBytes + frame[6])
        return Silence(RequestOutcome::Malformed);
    const std::uint16_t first = WordAt(frame, 2);
    const std::uint16_t count = WordAt(frame, 4);
    // Here the length agrees with the byte count, but the register count may not: a count of 2
    // with 6 value bytes is answered with an exception.
    if (count < 1 || count > modbus::kMaxWriteCount || frame[6] != count * 2)
        return Exception(frame, modbus::kIllegalDataValue);
    // The last address is computed in 32 bits and must fit 16; without this the casts in the loops
    // below would wrap round to register 0.
    if (first + std::uint32_t{count} - 1 > 0xFFFF)
        return Exception(frame, modbus::kIllegalDataAddress);
    // Every register and then every value is checked before anything is stored, so a refused
    // write changes nothing; an unknown register outranks a refused value, as Modbus orders them.
    std::uint8_t worst = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t code =
            CheckWrite(static_cast<std::uint16_t>(first + i), WordAt(frame, 7 + 2 * i));
        if (code == modbus::kIllegalDataAddress)
            return Exception(frame, code);
        // The loop goes on after a refused value, since a later address may still be unknown.
        // Writing station 0 to 0x0001 together with the read-only 0x0002 is reported as a bad
        // address.
        if (code != 0)
            worst = code;
    }
    if (worst != 0)
        return Exception(frame, worst);
    for (std::uint16_t i = 0; i < count; ++i)
        Store(static_cast<std::uint16_t>(first + i), WordAt(frame, 7 + 2 * i), nowMs);
    // The reply names the first address and the count but no values: six bytes and the CRC.
    ByteArray body = {frame[0], frame[1]};
    AppendWord(body, first);
    AppendWord(body, count);
    return {RequestOutcome::Answered, CloseFrame(std::move(body))};
}

// A read-only register is reported like an unknown one, as a bad address. Store does no checks of
// its own, so each write must pass here first.
std::uint8_t ModuleModel::CheckWrite(std::uint16_t address, std::uint16_t value) const {
    const RegisterRow* row = FindRow(address);
    if (row == nullptr || row->access != RegisterAccess::ReadWrite)
        return modbus::kIllegalDataAddress;
    if (row->accepts != nullptr && !row->accepts(static_cast<std::int16_t>(value)))
        return modbus::kIllegalDataValue;
    return 0;
}

void ModuleModel::Store(std::uint16_t address, std::uint16_t value, std::int64_t nowMs) {
    if (address != kRegDebugMode) {
        stored_[address] = value;
        // Writing the sensor type clears both channels' offsets when the setup asks for it, even
        // if the type written is the one already held.
        if (address == kRegSensorType && setup_.sensorResetsOffset) {
            stored_[kRegOffset1] = 0;
            stored_[kRegOffset1 + 1] = 0;
        }
        return;
    }
    // CheckWrite lets only the enter and leave codes through, so any value other than enter means
    // leave.
    debugMode_ = value == kDebugEnter;
    // The way back to a module whose line settings are unknown: enter debug mode right after
    // switching it on and it returns to 9600 8N1, station 1 (after this reply, like any change).
    if (debugMode_ && nowMs <= kPowerOnWindowMs) {
        const LineSettings factory;
        // Only the stored copies change here; this reply still uses the old station and line, and
        // ReplySent then switches over. Sensor type, offsets and output registers keep their
        // values.
        stored_[kRegStation] = 1;
        stored_[kRegRate] = static_cast<std::uint16_t>(factory.ratePosition);
        stored_[kRegParity] = static_cast<std::uint16_t>(factory.parityPosition);
        stored_[kRegStopBits] = static_cast<std::uint16_t>(factory.stopPosition);
    }
}
