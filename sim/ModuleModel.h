#pragma once
// The QX71 as the simulator plays it: its register map and its Modbus RTU slave logic, with no
// I/O and no clock of its own. Every call that depends on time takes "now" in milliseconds since
// the module was powered on, so drift and the debug-mode power-on window are deterministic.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "LineSettings.h"
#include "codec/Codec.h"

// How the module comes out of the box for one run.
struct ModuleSetup {
    std::uint8_t station = 1;
    LineSettings line;  // 9600 bit/s, no parity, 1 stop bit
    std::uint16_t hardwareId = 0x5A3C;
    std::int16_t channelTenths[2] = {253, 261};  // 25.3 and 26.1 degrees before drift and offset
    bool channelOpen[2] = {false, false};        // an open sensor reads as the error mark
    // Output limits in tenths: upper 1 and 2 at 0x021C/0x021D, lower at 0x0230/0x0231.
    std::int16_t upperTenths[2] = {1000, 1000};
    std::int16_t lowerTenths[2] = {0, 0};
    // Writing the sensor type sets both channels' offsets back to 0, as some modules do: one
    // write changes a register the writer did not name.
    bool sensorResetsOffset = false;
};

enum class RegisterAccess { ReadOnly, ReadWrite };

// One row per register the module has. `accepts` is null when every 16-bit value is taken.
struct RegisterRow {
    std::uint16_t address;
    RegisterAccess access;
    bool (*accepts)(std::int16_t value);
    const char* contents;  // for --help
};

// The whole register map, in address order.
std::span<const RegisterRow> RegisterMap();

enum class RequestOutcome {
    Answered,           // normal reply
    ExceptionAnswered,  // Modbus exception reply
    OtherStation,       // addressed to a station that is not this one: silence
    Malformed,          // bad CRC, cut short or with stray bytes: silence
};

struct ModuleAnswer {
    RequestOutcome outcome;
    ByteArray reply;  // complete frame with CRC; empty for the silent outcomes
};

class ModuleModel {
  public:
    static constexpr std::uint16_t kDeviceType = 0x0071;
    static constexpr std::uint16_t kFirmwareVersion = 0x0105;  // 1.05: major high, minor low
    static constexpr std::uint16_t kDebugEnter = 0x7B2C;
    static constexpr std::uint16_t kDebugLeave = 0x9D58;
    static constexpr std::int16_t kSensorOpenMark = -2048;  // 0xF800
    static constexpr std::int64_t kPowerOnWindowMs = 2000;

    explicit ModuleModel(const ModuleSetup& setup);

    // The module's answer to one received frame at nowMs.
    ModuleAnswer Respond(std::span<const std::uint8_t> frame, std::int64_t nowMs);
    // Called once the reply has left the module: written station and line settings take effect
    // only now, so the reply itself still goes out on the old line.
    void ReplySent();

    // What the module listens with at the moment.
    std::uint8_t Station() const { return activeStation_; }
    const LineSettings& Line() const { return activeLine_; }
    bool DebugMode() const { return debugMode_; }

    // What the sensor of a channel (0 or 1) sees from now on: tenths of a degree, or open.
    void SetInput(int channel, std::int16_t tenths, bool open) {
        setup_.channelTenths[channel] = tenths;
        setup_.channelOpen[channel] = open;
    }

    // Contents of one register at nowMs; empty outside the map.
    std::optional<std::uint16_t> ReadRegister(std::uint16_t address, std::int64_t nowMs) const;

  private:
    ModuleAnswer Read(std::span<const std::uint8_t> frame, std::int64_t nowMs) const;
    ModuleAnswer WriteOne(std::span<const std::uint8_t> frame, std::int64_t nowMs);
    ModuleAnswer WriteSeveral(std::span<const std::uint8_t> frame, std::int64_t nowMs);
    // Exception code for writing value to address (0 when the write is allowed).
    std::uint8_t CheckWrite(std::uint16_t address, std::uint16_t value) const;
    void Store(std::uint16_t address, std::uint16_t value, std::int64_t nowMs);
    std::int16_t ChannelReading(int channel, std::int64_t nowMs) const;

    ModuleSetup setup_;
    std::map<std::uint16_t, std::uint16_t> stored_;  // every register that keeps a written value
    bool debugMode_ = false;
    std::uint8_t activeStation_;
    LineSettings activeLine_;
};
