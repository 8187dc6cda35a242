#pragma once
// A module on a line that misbehaves in every way we know, in virtual time, for the invariant
// tests of qx71ctl: a seeded generator decides per request whether the module answers at once,
// late, twice, in pieces, with noise before or after, with a wrong CRC, with an exception, or not
// at all, and whether the line echoes what the tool sends. The module is sequential, as a real one
// is: it takes requests in the order it hears them and answers one before it looks at the next.
// Writes it accepts change its registers when it takes them, answered or not; every value a
// register ever held is kept with its time, so a test can tell whether a value the tool reported
// was really held while it ran.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/Modbus.h"
#include "link/LinkPort.h"
#include "module/Parameters.h"
#include "platform/virtual/ManualClock.h"

class HostileLine {
  public:
    struct Faults {
        int silentPercent = 6;
        int latePercent = 6;       // answers after the tool's timeout
        int twicePercent = 8;      // a second copy, soon or much later
        int piecesPercent = 10;    // handed over in pieces, some with gaps that cut it
        int noisePercent = 8;      // random bytes before or after the answer
        int badCrcPercent = 5;     // a byte of the answer damaged
        int refusePercent = 3;     // an exception instead of the work
        int busyDropPercent = 50;  // a request heard while busy is lost (else it waits its turn)
        bool echo = false;         // the line hands back every byte the tool sends
        bool sensorResetsOffset = false;  // writing a sensor type clears that channel's offset
    };

    HostileLine(ManualClock& clock, std::uint32_t seed, Faults faults)
        : clock_(clock), random_(seed), faults_(faults) {
        for (std::uint16_t a = 0x0000; a <= 0x0005; ++a)
            set(a, static_cast<std::uint16_t>(0x0100 + a));
        for (const qx71::Parameter& p : qx71::Parameters()) {
            std::uint16_t v = 0;
            if (p.format == qx71::ValueFormat::Named)
                v = p.names[pick(0, static_cast<int>(p.names.size()) - 1)].code;
            else
                v = static_cast<std::uint16_t>(pick(std::max(p.min, -300), std::min(p.max, 300)));
            if (p.name == "station")
                v = 1;
            if (p.name == "rate")
                v = 5;  // 9600
            if (p.name == "parity" || p.name == "stop_bits")
                v = 0;
            set(p.address, v);
        }
        set(qx71::kDebugRegister, 0);
    }

    // The port the tool opens; several ports over one line may be opened in turn.
    class Port : public qx71::ILinkPort {
      public:
        explicit Port(HostileLine& line) : line_(line) {}
        bool configure(const qx71::LineSettings&) override { return true; }
        bool write(std::span<const std::uint8_t> bytes) override {
            line_.heard(ByteArray(bytes.begin(), bytes.end()));
            return true;
        }
        bool read(ByteArray& into, int waitMs) override { return line_.read(into, waitMs); }
        void flushInput() override { line_.take(nullptr); }

      private:
        HostileLine& line_;
    };

    // The values register `address` held at any time within [fromMs, toMs].
    std::vector<std::uint16_t> heldBetween(std::uint16_t address, std::int64_t fromMs,
                                           std::int64_t toMs) const {
        std::vector<std::uint16_t> out;
        const auto& h = history_.at(address);
        for (std::size_t i = 0; i < h.size(); ++i) {
            const std::int64_t until = i + 1 < h.size() ? h[i + 1].at : INT64_MAX;
            if (h[i].at <= toMs && until >= fromMs)
                out.push_back(h[i].value);
        }
        return out;
    }
    std::uint16_t holds(std::uint16_t address) const { return history_.at(address).back().value; }
    // Lets the module finish what it was asked: every answer under way is sent.
    void runOut() {
        while (!arrivals_.empty()) {
            clock_.advance(1000);
            take(nullptr);
        }
    }
    std::string story;  // what the module did, for a failing case

  private:
    struct Arrival {
        std::int64_t at;
        ByteArray bytes;
    };
    struct Held {
        std::int64_t at;
        std::uint16_t value;
    };

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    void set(std::uint16_t address, std::uint16_t value) {
        auto& h = history_[address];
        if (h.empty() || h.back().value != value)
            h.push_back({clock_.now(), value});
    }
    void arrive(std::int64_t at, ByteArray bytes) { arrivals_.push_back({at, std::move(bytes)}); }

    // At 9600 8N1 a character takes 1.04 ms; whole milliseconds are close enough here.
    static std::int64_t LineMs(std::size_t bytes) { return static_cast<std::int64_t>(bytes) + 1; }

    void heard(const ByteArray& frame) {
        const std::int64_t now = clock_.now();
        if (faults_.echo)
            arrive(now + LineMs(frame.size()), frame);
        const std::int64_t end = now + LineMs(frame.size());
        if (end < busyUntil_ && chance(faults_.busyDropPercent)) {
            story += "[dropped while busy]";
            return;
        }
        const std::int64_t takenAt = std::max(end, busyUntil_);
        answer(frame, takenAt);
    }

    ByteArray close(ByteArray body) {
        const int n = static_cast<int>(body.size());
        body.resize(body.size() + 2);
        GetCRC(body, n, body[n], body[n + 1]);
        return body;
    }
    ByteArray exception(const ByteArray& frame, std::uint8_t code) {
        return close(
            {frame[0], static_cast<std::uint8_t>(frame[1] | modbus::kExceptionFlag), code});
    }

    // The module's work and its answer, taken at takenAt.
    void answer(const ByteArray& frame, std::int64_t takenAt) {
        if (frame.size() < 8 || !CheckCRC(frame, static_cast<int>(frame.size())) ||
            (frame[0] != 0 && frame[0] != station_))
            return;
        const auto word = [&](std::size_t at) {
            return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
        };
        ByteArray reply;
        if (chance(faults_.refusePercent)) {
            reply = exception(frame, 0x04);
            story += "[refused]";
        } else if (frame[1] == modbus::kReadHoldingRegisters) {
            const std::uint16_t first = word(2), count = word(4);
            reply = {station_, frame[1], static_cast<std::uint8_t>(2 * count)};
            for (std::uint32_t a = first; a < first + std::uint32_t{count}; ++a) {
                const auto it = history_.find(static_cast<std::uint16_t>(a));
                if (it == history_.end() || count > 125) {
                    reply = exception(frame, modbus::kIllegalDataAddress);
                    break;
                }
                // The value as it will be when the module gets to it (writes before it apply).
                const std::uint16_t v = valueAt(it->first, takenAt);
                reply.push_back(static_cast<std::uint8_t>(v >> 8));
                reply.push_back(static_cast<std::uint8_t>(v));
            }
            if (reply[1] == modbus::kReadHoldingRegisters)
                reply = close(reply);
        } else if (frame[1] == modbus::kWriteSingleRegister) {
            const std::uint16_t address = word(2), value = word(4);
            if (!accepts(address, value)) {
                reply = exception(frame, history_.count(address) ? modbus::kIllegalDataValue
                                                                 : modbus::kIllegalDataAddress);
            } else {
                pendingWrites_.push_back({takenAt, address, value});
                reply = ByteArray(frame.begin(), frame.begin() + 8);
            }
        } else {
            reply = exception(frame, modbus::kIllegalFunction);
        }
        applyWritesUpTo(clock_.now());

        std::int64_t at = takenAt + pick(1, 15) + LineMs(reply.size());
        if (chance(faults_.silentPercent)) {
            story += "[silent]";
            busyUntil_ = takenAt + 5;
            return;
        }
        if (chance(faults_.latePercent)) {
            at += pick(100, 400);
            story += "[late]";
        }
        if (chance(faults_.badCrcPercent)) {
            reply[static_cast<std::size_t>(pick(0, static_cast<int>(reply.size()) - 1))] ^=
                static_cast<std::uint8_t>(pick(1, 255));
            story += "[damaged]";
        }
        ByteArray sent = reply;
        if (chance(faults_.noisePercent)) {
            ByteArray noise(static_cast<std::size_t>(pick(1, 6)));
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(pick(0, 255));
            if (chance(50))
                sent.insert(sent.begin(), noise.begin(), noise.end());
            else
                sent.insert(sent.end(), noise.begin(), noise.end());
            story += "[noise]";
        }
        if (chance(faults_.piecesPercent) && sent.size() > 2) {
            const auto cut =
                static_cast<std::ptrdiff_t>(pick(1, static_cast<int>(sent.size()) - 1));
            arrive(at, ByteArray(sent.begin(), sent.begin() + cut));
            at += chance(70) ? pick(1, 16) : pick(25, 80);  // within the gap, or past it
            arrive(at, ByteArray(sent.begin() + cut, sent.end()));
            story += "[pieces]";
        } else {
            arrive(at, sent);
        }
        if (chance(faults_.twicePercent)) {
            at += chance(50) ? pick(1, 30) : pick(150, 300);
            arrive(at, reply);
            story += "[twice]";
        }
        busyUntil_ = at;
    }

    bool accepts(std::uint16_t address, std::uint16_t value) const {
        if (address == qx71::kDebugRegister)
            return value == qx71::kDebugEnter || value == qx71::kDebugLeave;
        for (const qx71::Parameter& p : qx71::Parameters()) {
            if (p.address != address)
                continue;
            if (!p.writable)
                return false;
            if (p.format == qx71::ValueFormat::Named) {
                for (const qx71::NamedValue& n : p.names)
                    if (n.code == value)
                        return true;
                return false;
            }
            const std::int32_t v =
                p.format == qx71::ValueFormat::Unsigned ? value : static_cast<std::int16_t>(value);
            return v >= p.min && v <= p.max;
        }
        return false;
    }

    struct PendingWrite {
        std::int64_t at;
        std::uint16_t address, value;
    };
    std::uint16_t valueAt(std::uint16_t address, std::int64_t at) const {
        std::uint16_t v = history_.at(address).back().value;
        for (const PendingWrite& w : pendingWrites_)
            if (w.address == address && w.at <= at)
                v = w.value;
        return v;
    }
    void applyWritesUpTo(std::int64_t now) {
        for (auto it = pendingWrites_.begin(); it != pendingWrites_.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            // Recorded at the time the module took it.
            auto& h = history_[it->address];
            if (h.back().value != it->value)
                h.push_back({std::max(it->at, h.back().at), it->value});
            if (faults_.sensorResetsOffset &&
                it->address == qx71::FindParameter("sensor")->address) {
                auto& o = history_[qx71::FindParameter("offset1")->address];
                if (o.back().value != 0)
                    o.push_back({std::max(it->at, o.back().at), 0});
            }
            it = pendingWrites_.erase(it);
        }
    }

    bool read(ByteArray& into, int waitMs) {
        const std::int64_t until = clock_.now() + std::max(0, waitMs);
        std::int64_t first = -1;
        for (const auto& a : arrivals_)
            if (a.at <= until && (first < 0 || a.at < first))
                first = a.at;
        const std::int64_t to = first < 0 ? until : std::max(first, clock_.now());
        clock_.advance(to - clock_.now());
        applyWritesUpTo(clock_.now());
        take(&into);
        return true;
    }
    void take(ByteArray* into) {
        applyWritesUpTo(clock_.now());
        std::stable_sort(arrivals_.begin(), arrivals_.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        auto it = arrivals_.begin();
        while (it != arrivals_.end() && it->at <= clock_.now()) {
            if (into)
                into->insert(into->end(), it->bytes.begin(), it->bytes.end());
            it = arrivals_.erase(it);
        }
    }

    ManualClock& clock_;
    std::mt19937 random_;
    Faults faults_;
    std::uint8_t station_ = 1;
    std::map<std::uint16_t, std::vector<Held>> history_;
    std::vector<PendingWrite> pendingWrites_;
    std::vector<Arrival> arrivals_;
    std::int64_t busyUntil_ = 0;
};
