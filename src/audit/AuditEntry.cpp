/*
 * Turns register writes into the words of the audit log. WritesInRequest takes address and value
 * pairs out of a request frame, and ParameterText and ValueText put such a pair into words from
 * the parameter table. Both check the debug register before the table and fall back to hex for an
 * address it lacks.
 */
#include "audit/AuditEntry.h"

#include <cstdio>

#include "module/Parameters.h"

namespace qx71::audit {
namespace {

const Parameter* ParameterAt(std::uint16_t address) {
    for (const Parameter& p : Parameters()) {
        if (p.address == address)
            return &p;
    }
    return nullptr;
}

std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

}  // namespace

std::string ParameterText(std::uint16_t address) {
    if (address == kDebugRegister)
        return "debug";
    if (const Parameter* p = ParameterAt(address))
        return std::string(p->name);
    return "register " + Hex4(address);
}

std::string ValueText(std::uint16_t address, std::uint16_t value) {
    if (address == kDebugRegister && (value == kDebugEnter || value == kDebugLeave))
        return value == kDebugEnter ? "on" : "off";
    const Parameter* p = ParameterAt(address);
    if (!p)
        return Hex4(value);
    std::string text = FormatValue(*p, value);
    // The open-sensor text stands for no number, so it gets no unit.
    if (!p->unit.empty() && text != kSensorOpenText)
        text += " " + std::string(p->unit);
    return text;
}

std::vector<RegisterWrite> WritesInRequest(std::span<const std::uint8_t> frame) {
    // High byte first: 0x01 0x23 gives 0x0123. The size must be checked before calling.
    auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
    };
    std::vector<RegisterWrite> writes;
    if (frame.size() >= 6 && frame[1] == 0x06) {
        writes.push_back({word(2), word(4)});
    } else if (frame.size() >= 7 && frame[1] == 0x10) {
        const std::uint16_t first = word(2);
        const std::size_t count = word(4);
        // For two registers the byte count must be 4 and the frame at least 11 bytes long;
        // otherwise no write is reported, not even the complete ones.
        if (frame[6] != count * 2 || frame.size() < 7 + count * 2)
            return {};
        for (std::size_t i = 0; i < count; ++i)
            writes.push_back({static_cast<std::uint16_t>(first + i), word(7 + i * 2)});
    }
    return writes;
}

}  // namespace qx71::audit
