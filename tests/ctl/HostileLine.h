#pragma once
// A module on a line that misbehaves in every way we know, in virtual time, for the invariant
// tests of qx71ctl. A seeded generator decides per request whether the module answers at once,
// late, far too late, twice, in pieces, with noise before, after or inside, with a wrong CRC, with
// an exception, or not at all; whether another device's frames or a valid-CRC phantom come before
// or after it; whether the line echoes the request (intact, damaged, in two packets or not at all,
// from some request on); and, on station 0, whether a second device answers first. The module is
// sequential, as a real one is: it takes requests in the order it hears them and answers one
// before it looks at the next, so its answer to a request always follows that request's echo.
// Everything it took is kept with its time (writes, and the values of its registers, channels
// moving and following their offsets), so a test can tell whether what the tool reported was true
// while it ran, and which replies came so late that no master could place them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/Modbus.h"
#include "link/LinkPort.h"
#include "module/Parameters.h"
#include "platform/virtual/ManualClock.h"

class HostileLine {
  public:
    // Percentages, per request unless said otherwise.
    struct Faults {
        int silentPercent = 6;
        int latePercent = 6;          // after the tool's timeout
        int veryLatePercent = 2;      // well past the quiet time too: 0.4 to 3 s
        int twicePercent = 8;         // a second copy, soon or much later
        int piecesPercent = 10;       // handed over in pieces, some with gaps that cut it
        int noisePercent = 8;         // random bytes before, after or inside the answer
        int phantomPercent = 4;       // a valid-CRC frame of a plausible length in the noise
        int otherStationPercent = 6;  // another device's frame before or after the answer
        int badCrcPercent = 5;        // a byte of the answer damaged
        int refusePercent = 3;        // an exception instead of the work
        int busyDropPercent = 50;     // a request heard while busy is lost (else it waits its turn)
        int echoFrom = -1;            // the line echoes from this request on (-1: never)
        int echoDamagedPercent = 0;   // a bit flipped, a byte lost or a byte zeroed
        int echoSplitPercent = 0;     // in two packets up to 40 ms apart
        int echoLostPercent = 0;      // not at all
        int secondTalkerPercent = 0;  // station 0: another device answers before the module
        bool sensorResetsOffset = false;  // writing a sensor type clears offset1
        bool channelsMove = false;        // the channels drift by tenths now and then
    };

    // The run ends at once, as a killed process does.
    struct Killed {};
    // What goes wrong with one run's port, at its call number atCall (writes and reads).
    struct Trouble {
        enum class Kind { None, Kill, Fail } kind = Kind::None;
        int atCall = 0;
    };

    HostileLine(ManualClock& clock, std::uint32_t seed, Faults faults, std::uint8_t station)
        : clock_(clock), random_(seed), faults_(faults), station_(station) {
        for (std::uint16_t a = 0x0000; a <= 0x0005; ++a)
            history_[a] = {{0, static_cast<std::uint16_t>(0x0100 + a)}};
        for (const qx71::Parameter& p : qx71::Parameters()) {
            std::uint16_t v = 0;
            if (p.format == qx71::ValueFormat::Named)
                v = p.names[pick(0, static_cast<int>(p.names.size()) - 1)].code;
            else
                v = static_cast<std::uint16_t>(pick(std::max(p.min, -300), std::min(p.max, 300)));
            if (p.name == "station")
                v = station_;
            if (p.name == "rate")
                v = 5;  // 9600
            if (p.name == "parity" || p.name == "stop_bits")
                v = 0;
            history_[p.address] = {{0, v}};
        }
        history_[qx71::kDebugRegister] = {{0, 0}};
        for (int c = 0; c < 2; ++c)
            drift_[c] = {{0, 0}};
        talker_ = static_cast<std::uint8_t>(pick(1, 246));
        if (talker_ >= station_)
            ++talker_;
    }

    // A port on the line, for one run.
    class Port : public qx71::ILinkPort {
      public:
        Port(HostileLine& line, Trouble trouble) : line_(line), trouble_(trouble) {}
        bool configure(const qx71::LineSettings&) override { return true; }
        bool write(std::span<const std::uint8_t> bytes) override {
            if (!alive(true))
                return false;
            line_.heard(ByteArray(bytes.begin(), bytes.end()));
            return true;
        }
        bool read(ByteArray& into, int waitMs) override {
            return alive(false) && line_.read(into, waitMs);
        }
        void flushInput() override {
            if (!dead_)
                line_.take(nullptr);
        }

      private:
        // False once the port has failed. A kill comes as a write is attempted (Killed thrown
        // once), never inside a read, which a destructor may do as the line falls quiet.
        bool alive(bool writing) {
            if (dead_)
                return false;
            if (trouble_.kind == Trouble::Kind::None || ++calls_ < trouble_.atCall ||
                (trouble_.kind == Trouble::Kind::Kill && !writing))
                return true;
            dead_ = true;
            line_.note(trouble_.kind == Trouble::Kind::Kill ? " KILLED" : " PORT FAILED");
            if (trouble_.kind == Trouble::Kind::Kill)
                throw Killed{};
            return false;
        }
        HostileLine& line_;
        Trouble trouble_;
        int calls_ = 0;
        bool dead_ = false;
    };

    // The values register `address` held at any time within [fromMs, toMs].
    std::vector<std::uint16_t> heldBetween(std::uint16_t address, std::int64_t fromMs,
                                           std::int64_t toMs) const {
        std::set<std::int64_t> times = {fromMs};
        const auto changes = [&](const std::vector<Held>& h) {
            for (const Held& e : h)
                if (e.at > fromMs && e.at <= toMs)
                    times.insert(e.at);
        };
        if (const int c = channelOf(address); c >= 0) {
            changes(drift_.at(c));
            changes(history_.at(offsetOf(c)));
        } else {
            changes(history_.at(address));
        }
        std::vector<std::uint16_t> out;
        for (std::int64_t t : times) {
            const std::uint16_t v = valueAt(address, t);
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
        }
        return out;
    }
    bool heldBetween(std::uint16_t address, std::uint16_t value, std::int64_t fromMs,
                     std::int64_t toMs) const {
        const auto held = heldBetween(address, fromMs, toMs);
        return std::find(held.begin(), held.end(), value) != held.end();
    }
    std::uint16_t holds(std::uint16_t address) const { return valueAt(address, clock_.now()); }
    // Whether the module took a write of value to address within [fromMs, toMs].
    bool took(std::uint16_t address, std::uint16_t value, std::int64_t fromMs,
              std::int64_t toMs) const {
        for (const Take& t : takes_)
            if (t.address == address && t.value == value && t.at >= fromMs && t.at <= toMs)
                return true;
        return false;
    }
    // When the module first took a value other than value's at address after fromMs, up to toMs
    // (toMs: never).
    std::int64_t tookOtherAt(std::uint16_t address, std::uint16_t value, std::int64_t fromMs,
                             std::int64_t toMs) const {
        for (const Take& t : takes_)
            if (t.address == address && t.value != value && t.at > fromMs && t.at <= toMs)
                return t.at;
        return toMs;
    }
    // The value of the first write to address the module took within [fromMs, toMs].
    std::optional<std::uint16_t> firstTaken(std::uint16_t address, std::int64_t fromMs,
                                            std::int64_t toMs) const {
        for (const Take& t : takes_)
            if (t.address == address && t.at >= fromMs && t.at <= toMs)
                return t.value;
        return std::nullopt;
    }
    // When the module took the first write to address within [fromMs, toMs] (-1: none).
    std::int64_t firstTookAt(std::uint16_t address, std::int64_t fromMs, std::int64_t toMs) const {
        for (const Take& t : takes_)
            if (t.address == address && t.at >= fromMs && t.at <= toMs)
                return t.at;
        return -1;
    }
    // When the module took the last write to address within [fromMs, toMs] (-1: none).
    std::int64_t tookAt(std::uint16_t address, std::int64_t fromMs, std::int64_t toMs) const {
        std::int64_t at = -1;
        for (const Take& t : takes_)
            if (t.address == address && t.at >= fromMs && t.at <= toMs)
                at = t.at;
        return at;
    }

    // The two things no master without a transaction number can rule out.
    // (i) The data words of replies delivered within [fromMs, toMs] after at least two other
    // distinct requests had followed the one they answer, and those of such write replies.
    std::vector<std::uint16_t> staleWords(std::int64_t fromMs, std::int64_t toMs) const {
        std::vector<std::uint16_t> words;
        for (const Stale& s : stale_)
            if (s.at >= fromMs && s.at <= toMs && s.reply.size() >= 5 &&
                s.reply[1] == modbus::kReadHoldingRegisters)
                for (std::size_t i = 3; i + 3 < s.reply.size(); i += 2)
                    words.push_back(static_cast<std::uint16_t>(s.reply[i] << 8 | s.reply[i + 1]));
        return words;
    }
    // The words of a second device's answers within [fromMs, toMs] when the module gave no whole
    // answer from the run's start until listenMs after its last request: the other device is then
    // all the tool could hear, and no master can tell it is not the module.
    std::vector<std::uint16_t> talkerOnlyWords(std::int64_t fromMs, std::int64_t toMs,
                                               int listenMs) const {
        std::int64_t last = -1;
        for (const Request& r : requests_)
            if (r.at >= fromMs && r.at <= toMs)
                last = r.at;
        if (last < 0)
            return {};
        // A whole answer counts when it was in before the tool's next request went out (after
        // that it would have met that request on the line), or within listenMs of the last.
        for (std::size_t i = 0; i < requests_.size(); ++i) {
            const Request& r = requests_[i];
            if (r.at < fromMs || r.at > toMs || r.intactAt < 0)
                continue;
            const std::int64_t until = i + 1 < requests_.size() && requests_[i + 1].at <= toMs
                                           ? requests_[i + 1].at
                                           : last + listenMs;
            if (r.intactAt <= until)
                return {};
        }
        std::vector<std::uint16_t> words;
        for (const Talked& t : talked_)
            if (t.at >= fromMs && t.at <= toMs)
                for (std::size_t i = 3; i + 3 < t.frame.size(); i += 2)
                    words.push_back(static_cast<std::uint16_t>(t.frame[i] << 8 | t.frame[i + 1]));
        return words;
    }
    bool staleWriteReply(std::uint16_t address, std::uint16_t value, std::int64_t fromMs,
                         std::int64_t toMs) const {
        for (const Stale& s : stale_)
            if (s.at >= fromMs && s.at <= toMs && s.reply.size() == 8 &&
                s.reply[1] == modbus::kWriteSingleRegister &&
                (s.reply[2] << 8 | s.reply[3]) == address &&
                (s.reply[4] << 8 | s.reply[5]) == value)
                return true;
        return false;
    }
    // The writes (address, value) the tool sent within [fromMs, toMs].
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writesSent(std::int64_t fromMs,
                                                                    std::int64_t toMs) const {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
        for (const Request& r : requests_)
            if (r.at >= fromMs && r.at <= toMs && r.frame.size() == 8 &&
                r.frame[1] == modbus::kWriteSingleRegister)
                out.emplace_back(r.frame[2] << 8 | r.frame[3], r.frame[4] << 8 | r.frame[5]);
        return out;
    }
    // The same from the request numbered fromIndex on, each with its number.
    struct WriteHeard {
        std::size_t index;
        std::uint16_t address, value;
    };
    std::vector<WriteHeard> writesFrom(std::size_t fromIndex) const {
        std::vector<WriteHeard> out;
        for (std::size_t i = fromIndex; i < requests_.size(); ++i) {
            const Request& r = requests_[i];
            if (r.frame.size() == 8 && r.frame[1] == modbus::kWriteSingleRegister)
                out.push_back({i, static_cast<std::uint16_t>(r.frame[2] << 8 | r.frame[3]),
                               static_cast<std::uint16_t>(r.frame[4] << 8 | r.frame[5])});
        }
        return out;
    }
    std::size_t bytesHeard() const { return bytesHeard_; }
    std::size_t requestsHeard() const { return requests_.size(); }
    // (ii) A write of value to address sent within [fromMs, toMs] whose echo came intact, the read
    // sent just before it (before its first attempt) having had no copy at all, and the module's
    // answer not coming within timeoutMs (silent or late): its copy is byte for byte its reply,
    // and all that came.
    bool echoAloneAnswered(std::uint16_t address, std::uint16_t value, std::int64_t fromMs,
                           std::int64_t toMs, int timeoutMs) const {
        for (std::size_t i = 1; i < requests_.size(); ++i) {
            const Request& w = requests_[i];
            if (w.at < fromMs || w.at > toMs || w.frame.size() != 8 ||
                w.frame[1] != modbus::kWriteSingleRegister ||
                (w.frame[2] << 8 | w.frame[3]) != address ||
                (w.frame[4] << 8 | w.frame[5]) != value)
                continue;
            std::size_t before = i - 1;
            while (before > 0 && requests_[before].frame == w.frame)
                --before;
            const Request& r = requests_[before];
            const bool readUncopied = r.frame.size() >= 2 &&
                                      r.frame[1] == modbus::kReadHoldingRegisters &&
                                      (r.echo == Echo::None || r.echo == Echo::Lost);
            const bool writeCopied = w.echo == Echo::Intact || w.echo == Echo::Split;
            if (readUncopied && writeCopied &&
                (w.answeredAt < 0 || w.answeredAt > w.at + timeoutMs))
                return true;
        }
        return false;
    }

    // The channel's reading in tenths at time t and the offset it follows, for check's references.
    static int channelOf(std::uint16_t address) {
        return address == qx71::FindParameter("ch1")->address   ? 0
               : address == qx71::FindParameter("ch2")->address ? 1
                                                                : -1;
    }
    static std::uint16_t offsetOf(int channel) {
        return qx71::FindParameter(channel == 0 ? "offset1" : "offset2")->address;
    }
    std::uint8_t station() const { return station_; }

    // Lets the module finish what it was asked: every answer under way is sent.
    void runOut() {
        while (!arrivals_.empty()) {
            clock_.advance(1000);
            take(nullptr);
        }
    }
    void note(const std::string& what) { story += what; }
    std::string story;  // what the line did, for a failing case

  private:
    enum class Echo { None, Intact, Damaged, Split, Lost };
    struct Arrival {
        std::int64_t at;
        ByteArray bytes;
        int answers = -1;  // the request whose module reply ends with these bytes
    };
    struct Held {
        std::int64_t at;
        std::uint16_t value;
    };
    struct Request {
        std::int64_t at;
        ByteArray frame;
        Echo echo = Echo::None;
        std::int64_t answeredAt = -1;  // when the module's first answer was all in
        std::int64_t intactAt = -1;    // the same, when it came whole: no damage, noise or cut
    };
    struct Talked {
        std::int64_t at;
        ByteArray frame;
    };
    struct Take {
        std::int64_t at;
        std::uint16_t address, value;
    };
    struct Stale {
        std::int64_t at;
        ByteArray reply;
    };

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    std::uint16_t stored(std::uint16_t address, std::int64_t at) const {
        const auto& h = history_.at(address);
        std::uint16_t v = h.front().value;
        for (const Held& e : h)
            if (e.at <= at)
                v = e.value;
        return v;
    }
    std::uint16_t valueAt(std::uint16_t address, std::int64_t at) const {
        const int c = channelOf(address);
        if (c < 0)
            return stored(address, at);
        // The reading follows the offset as the module holds it.
        std::int16_t drift = 0;
        for (const Held& e : drift_.at(c))
            if (e.at <= at)
                drift = static_cast<std::int16_t>(e.value);
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(stored(address, 0)) + drift +
                                          static_cast<std::int16_t>(stored(offsetOf(c), at)));
    }
    void store(std::uint16_t address, std::uint16_t value, std::int64_t at) {
        auto& h = history_[address];
        const auto it = std::upper_bound(h.begin(), h.end(), at,
                                         [](std::int64_t t, const Held& e) { return t < e.at; });
        h.insert(it, {at, value});
    }
    // The channels' drift, drawn as far as time `until`.
    void moveChannels(std::int64_t until) {
        if (!faults_.channelsMove)
            return;
        for (auto& [c, steps] : drift_) {
            while (steps.back().at < until) {
                const auto d = static_cast<std::int16_t>(steps.back().value);
                const int next = std::clamp(d + pick(-1, 1), -3, 3);
                steps.push_back({steps.back().at + pick(300, 6000),
                                 static_cast<std::uint16_t>(static_cast<std::int16_t>(next))});
            }
        }
    }

    void arrive(std::int64_t at, ByteArray bytes, int answers = -1) {
        arrivals_.push_back({at, std::move(bytes), answers});
    }

    // At 9600 8N1 a character takes 1.04 ms; whole milliseconds are close enough here.
    static std::int64_t LineMs(std::size_t bytes) { return static_cast<std::int64_t>(bytes) + 1; }

    static std::string Hex(const ByteArray& b) { return GetHEXString(b); }

    // The line's copy of what the tool sent; when its last byte comes in.
    std::int64_t echo(Request& r) {
        const std::int64_t now = clock_.now();
        const std::int64_t end = now + LineMs(r.frame.size());
        if (faults_.echoFrom < 0 || static_cast<int>(requests_.size()) - 1 < faults_.echoFrom)
            return now;
        ByteArray copy = r.frame;
        const int n = static_cast<int>(copy.size());
        if (chance(faults_.echoLostPercent)) {
            r.echo = Echo::Lost;
            story += " echo:lost";
            return now;
        }
        if (chance(faults_.echoDamagedPercent)) {
            r.echo = Echo::Damaged;
            const auto at = static_cast<std::size_t>(pick(0, n - 1));
            switch (pick(0, 2)) {
                case 0:
                    copy[at] ^= static_cast<std::uint8_t>(1 << pick(0, 7));
                    story += " echo:bit";
                    break;
                case 1:
                    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(at));
                    story += " echo:short";
                    break;
                default:
                    copy[at] = copy[at] ? 0 : 0x55;
                    story += " echo:zeroed";
                    break;
            }
            // A copy one byte short passes the CRC one time in 65 536, and is then a frame like
            // any: damage here is damage a CRC sees.
            while (copy.size() > 3 && CheckCRC(copy, static_cast<int>(copy.size())))
                copy.back() ^= 0x01;
        }
        if (chance(faults_.echoSplitPercent) && copy.size() > 2) {
            if (r.echo == Echo::None)
                r.echo = Echo::Split;
            const int cut = pick(1, static_cast<int>(copy.size()) - 1);
            const std::int64_t second = now + LineMs(static_cast<std::size_t>(cut)) + pick(1, 40);
            arrive(now + LineMs(static_cast<std::size_t>(cut)),
                   ByteArray(copy.begin(), copy.begin() + cut));
            arrive(second, ByteArray(copy.begin() + cut, copy.end()));
            story += " echo:split";
            return std::max(second, end);
        }
        if (r.echo == Echo::None) {
            r.echo = Echo::Intact;
            story += " echo";
        }
        arrive(end, copy);
        return end;
    }

    void heard(const ByteArray& frame) {
        const std::int64_t now = clock_.now();
        moveChannels(now + 60000);
        requests_.push_back({now, frame});
        bytesHeard_ += frame.size();
        const int index = static_cast<int>(requests_.size()) - 1;
        story += "\n    " + std::to_string(now) + " > " + Hex(frame);
        const std::int64_t echoed = echo(requests_.back());
        const std::int64_t end = now + LineMs(frame.size());
        if (end < busyUntil_ && chance(faults_.busyDropPercent)) {
            story += " [dropped while busy]";
            return;
        }
        answer(frame, index, std::max(end, busyUntil_), echoed);
    }

    ByteArray close(ByteArray body) {
        const int n = static_cast<int>(body.size());
        body.resize(body.size() + 2);
        GetCRC(body, n, body[n], body[n + 1]);
        return body;
    }
    // Answers come from the station asked, 0 included, as the module does.
    ByteArray exception(const ByteArray& frame, std::uint8_t code) {
        return close(
            {frame[0], static_cast<std::uint8_t>(frame[1] | modbus::kExceptionFlag), code});
    }
    // Another device's frame, of a length the tool's requests are answered with: a reply to a
    // read of 1 to 4 registers, to a write, or an exception. Its words never name its own
    // address, so it cannot pass for a module telling its station.
    ByteArray foreignFrame() {
        auto from = static_cast<std::uint8_t>(pick(1, 247));
        if (from == station_)
            from = static_cast<std::uint8_t>(from % 247 + 1);
        const int shape = pick(0, 5);
        if (shape == 0)
            return close({from, static_cast<std::uint8_t>(pick(0, 1) ? 0x83 : 0x86),
                          static_cast<std::uint8_t>(pick(1, 4))});
        if (shape == 1)
            return close({from, modbus::kWriteSingleRegister, static_cast<std::uint8_t>(pick(0, 2)),
                          static_cast<std::uint8_t>(pick(0, 255)),
                          static_cast<std::uint8_t>(pick(1, 255)),
                          static_cast<std::uint8_t>(pick(0, 255))});
        const int count = shape - 1;
        ByteArray body = {from, modbus::kReadHoldingRegisters,
                          static_cast<std::uint8_t>(2 * count)};
        for (int i = 0; i < count; ++i) {
            body.push_back(static_cast<std::uint8_t>(pick(1, 255)));
            body.push_back(static_cast<std::uint8_t>(pick(0, 255)));
        }
        return close(body);
    }
    ByteArray noise() {
        ByteArray n(static_cast<std::size_t>(pick(1, 6)));
        for (auto& b : n)
            b = static_cast<std::uint8_t>(pick(0, 255));
        return n;
    }
    // The second device's answer to a request to station 0: its own registers, its address in
    // the station register.
    ByteArray talkerAnswer(const ByteArray& frame) {
        const int first = frame[2] << 8 | frame[3], count = frame[4] << 8 | frame[5];
        ByteArray body = {talker_, frame[1], static_cast<std::uint8_t>(2 * count)};
        for (int a = first; a < first + count; ++a) {
            const std::uint16_t v = a == 0x0001 ? talker_ : static_cast<std::uint16_t>(0x4000 + a);
            body.push_back(static_cast<std::uint8_t>(v >> 8));
            body.push_back(static_cast<std::uint8_t>(v));
        }
        return close(body);
    }

    // The module's work and its answer to request `index`, taken at takenAt, not before the
    // echo's last byte (echoed).
    void answer(const ByteArray& frame, int index, std::int64_t takenAt, std::int64_t echoed) {
        if (frame.size() < 8 || !CheckCRC(frame, static_cast<int>(frame.size())) ||
            (frame[0] != 0 && frame[0] != station_))
            return;
        const auto word = [&](std::size_t at) {
            return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
        };
        std::int64_t after = echoed;  // nothing of the answer before this
        if (frame[0] == 0 && frame[1] == modbus::kReadHoldingRegisters &&
            chance(faults_.secondTalkerPercent)) {
            const ByteArray t = talkerAnswer(frame);
            after = std::max(after, takenAt + pick(1, 5)) + LineMs(t.size());
            arrive(after, t);
            talked_.push_back({after, t});
            story += " [second talker]";
        }
        ByteArray reply;
        if (chance(faults_.refusePercent)) {
            reply = exception(frame, 0x04);
            story += " [refused]";
        } else if (frame[1] == modbus::kReadHoldingRegisters) {
            const std::uint16_t first = word(2), count = word(4);
            reply = {frame[0], frame[1], static_cast<std::uint8_t>(2 * count)};
            for (std::uint32_t a = first; a < first + std::uint32_t{count}; ++a) {
                if (!history_.count(static_cast<std::uint16_t>(a)) || count > 125) {
                    reply = exception(frame, modbus::kIllegalDataAddress);
                    break;
                }
                const std::uint16_t v = valueAt(static_cast<std::uint16_t>(a), takenAt);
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
                takes_.push_back({takenAt, address, value});
                store(address, value, takenAt);
                if (faults_.sensorResetsOffset && address == qx71::FindParameter("sensor")->address)
                    store(offsetOf(0), 0, takenAt);
                reply = ByteArray(frame.begin(), frame.begin() + 8);
            }
        } else {
            reply = exception(frame, modbus::kIllegalFunction);
        }

        std::int64_t at = takenAt + pick(1, 15) + LineMs(reply.size());
        if (chance(faults_.silentPercent)) {
            story += " [silent]";
            busyUntil_ = takenAt + 5;
            return;
        }
        if (chance(faults_.latePercent)) {
            at += pick(100, 400);
            story += " [late]";
        } else if (chance(faults_.veryLatePercent)) {
            at += pick(400, 3000);
            story += " [very late]";
        }
        at = std::max(at, after + LineMs(reply.size()));
        bool whole = true;  // the answer comes as one good frame
        if (chance(faults_.badCrcPercent)) {
            reply[static_cast<std::size_t>(pick(0, static_cast<int>(reply.size()) - 1))] ^=
                static_cast<std::uint8_t>(pick(1, 255));
            story += " [damaged]";
            whole = false;
        }
        ByteArray sent = reply;
        if (chance(faults_.noisePercent)) {
            const ByteArray n = noise();
            const int where = pick(0, 2);
            const auto into = where == 0 ? sent.begin()
                              : where == 1
                                  ? sent.end()
                                  : sent.begin() + pick(1, static_cast<int>(sent.size()) - 1);
            sent.insert(into, n.begin(), n.end());
            story += where == 0   ? " [noise before]"
                     : where == 1 ? " [noise after]"
                                  : " [noise inside]";
            whole = whole && where != 2;
        }
        if (chance(faults_.phantomPercent)) {
            ByteArray p = noise();
            const ByteArray f = foreignFrame();
            p.insert(p.end(), f.begin(), f.end());
            if (chance(50)) {
                sent.insert(sent.begin(), p.begin(), p.end());
                story += " [phantom before " + Hex(f) + "]";
            } else {
                sent.insert(sent.end(), p.begin(), p.end());
                story += " [phantom after " + Hex(f) + "]";
            }
        }
        if (chance(faults_.otherStationPercent)) {
            const ByteArray f = foreignFrame();
            if (chance(50)) {
                arrive(at - LineMs(reply.size()), f);
                at += LineMs(f.size());
                story += " [other station before " + Hex(f) + "]";
            } else {
                arrive(at + pick(1, 30) + LineMs(f.size()), f);
                story += " [other station after " + Hex(f) + "]";
            }
        }
        if (chance(faults_.piecesPercent) && sent.size() > 2) {
            const auto cut =
                static_cast<std::ptrdiff_t>(pick(1, static_cast<int>(sent.size()) - 1));
            arrive(at, ByteArray(sent.begin(), sent.begin() + cut));
            const int gap = chance(70) ? pick(1, 16) : pick(25, 80);  // within the gap, or past it
            at += gap;
            whole = whole && gap < 20;
            arrive(at, ByteArray(sent.begin() + cut, sent.end()), index);
            story += " [pieces]";
        } else {
            arrive(at, sent, index);
        }
        requests_[static_cast<std::size_t>(index)].answeredAt = at;
        if (whole)
            requests_[static_cast<std::size_t>(index)].intactAt = at;
        replies_[index] = reply;
        if (chance(faults_.twicePercent)) {
            at += chance(50) ? pick(1, 30) : pick(150, 300);
            arrive(at, reply, index);
            story += " [twice]";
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

    bool read(ByteArray& into, int waitMs) {
        const std::int64_t until = clock_.now() + std::max(0, waitMs);
        std::int64_t first = -1;
        for (const auto& a : arrivals_)
            if (a.at <= until && (first < 0 || a.at < first))
                first = a.at;
        const std::int64_t to = first < 0 ? until : std::max(first, clock_.now());
        clock_.advance(to - clock_.now());
        take(&into);
        return true;
    }
    void take(ByteArray* into) {
        std::stable_sort(arrivals_.begin(), arrivals_.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        auto it = arrivals_.begin();
        while (it != arrivals_.end() && it->at <= clock_.now()) {
            if (into) {
                into->insert(into->end(), it->bytes.begin(), it->bytes.end());
                if (it->answers >= 0 && staleNow(static_cast<std::size_t>(it->answers)))
                    stale_.push_back({clock_.now(), replies_[it->answers]});
                story +=
                    " <" + std::to_string(it->bytes.size()) + "@" + std::to_string(clock_.now());
            }
            it = arrivals_.erase(it);
        }
    }
    // Whether at least two other distinct requests have followed request `index`.
    bool staleNow(std::size_t index) const {
        std::vector<ByteArray> others;
        for (std::size_t i = index + 1; i < requests_.size(); ++i)
            if (requests_[i].frame != requests_[index].frame &&
                std::find(others.begin(), others.end(), requests_[i].frame) == others.end())
                others.push_back(requests_[i].frame);
        return others.size() >= 2;
    }

    ManualClock& clock_;
    std::mt19937 random_;
    Faults faults_;
    std::uint8_t station_;
    std::uint8_t talker_ = 0;
    std::map<std::uint16_t, std::vector<Held>> history_;
    std::map<int, std::vector<Held>> drift_;
    std::vector<Request> requests_;
    std::vector<Take> takes_;
    std::vector<Stale> stale_;
    std::vector<Talked> talked_;
    std::map<int, ByteArray> replies_;  // the module's answer to each request, as it sent it
    std::vector<Arrival> arrivals_;
    std::int64_t busyUntil_ = 0;
    std::size_t bytesHeard_ = 0;
};
