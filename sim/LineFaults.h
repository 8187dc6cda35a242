#pragma once
// What a misbehaving line or a misbehaving module does to the frames, with no I/O and no clock:
// the slave loop decides when these go out, these decide what goes out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/Codec.h"

// The damage done to the line's copy of the first request it hears (--echo-damage).
enum class EchoDamage {
    None,
    Flip,   // one bit of the middle byte flipped
    Drop,   // the middle byte lost
    Split,  // whole, but handed back in two packets (the timing is the slave loop's)
    Zero,   // the function byte arrives as 0
};

// How the module treats writes (functions 06 and 10 hex) addressed to it (--refuse-writes,
// --ignore-writes); reads are answered as ever.
enum class WriteFault {
    None,
    Refuse,  // exception 04, nothing stored
    Ignore,  // no answer, nothing stored
};

// The copy of request as the damaged line hands it back. Split and None leave it whole.
ByteArray DamagedEcho(EchoDamage damage, std::span<const std::uint8_t> request);

// Whether frame is a write (06 or 10 hex) with a good CRC for station 0 or ownStation: the
// requests a WriteFault applies to.
bool IsWriteFor(std::span<const std::uint8_t> frame, std::uint8_t ownStation);

// The refusal of a write: exception 04 (server device failure), from the station it was sent to.
ByteArray RefusalOf(std::span<const std::uint8_t> write);

// What another device on the line sends ahead of the module's answer (--phantom): a frame with a
// good CRC from station, with the answer's function and length but other contents. Registers read
// hold kPhantomValue; a write's copy names kPhantomValue as the value written; an exception carries
// another code. Nothing when the answer is too short to be a frame.
inline constexpr std::uint16_t kPhantomValue = 999;
std::optional<ByteArray> PhantomAnswer(std::uint8_t station, std::span<const std::uint8_t> answer);

// What the tool receives when several modules on the bus answer the same request at once (station
// 0, or a station that writes left to more than one): an RS-485 line driven by several senders
// settles on the dominant level, low, so each bit reads 0 if any sender sent 0 and the bytes are
// ANDed. A line nobody drives idles high, so the longer replies outlast the shorter ones. Such a
// mix can still check by chance (identical replies always do: a single write's copy), so a result
// with a good CRC has a bit of its last byte flipped, which a CRC-16 always notices.
ByteArray CollidedReplies(std::span<const ByteArray> replies);
