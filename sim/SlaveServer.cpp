/*
 * Plays one or more modules on a shared serial line from one poll loop. Bytes read from the line
 * are echoed if that fault is on and fed to a cutter, whose finished frames queue in waiting_;
 * each frame is shown to every unit, and the resulting answer becomes timed pieces in outgoing_. A
 * new frame is handled only once outgoing_ is empty, so an answer, and any settings change that
 * takes effect after it, is finished before the next request is judged. Times are microseconds
 * since powerOn_.
 */
#include "SlaveServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// What a module hears on a mismatched line and echoes back: not a frame (its CRC never checks).
const ByteArray kNoise = {0xFF, 0xF0, 0x0F, 0xE0, 0x00};

std::string Describe(const LineSettings& line, std::uint8_t station) {
    return line.Describe() + ", station " + std::to_string(station);
}

// Takes the reply by value, so the caller's copy keeps its valid CRC; a last byte of 0x3A goes out
// as 0xC5. An empty reply stays empty.
ByteArray Corrupted(const FaultSwitches& faults, ByteArray reply) {
    if (faults.badCrc && !reply.empty())
        reply.back() ^= 0xFF;  // any change breaks the CRC
    return reply;
}

}  // namespace

// A single module is a bus of one whose faults serve both as the unit's and as the line's. The
// delegated constructor sets bus_, so it is cleared afterwards, which drops the station prefix
// from log notes. The model is held by pointer and must outlive the server.
SlaveServer::SlaveServer(SerialLine& line, ModuleModel& model, const FaultSwitches& faults,
                         std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd)
    : SlaveServer(line, {Unit{&model, faults}}, faults, powerOn, log, stopFd) {
    bus_ = false;
}

// units must not be empty: the first one's settings become the line's. They are read from units_
// because the parameter has already been moved from, so units_ has to be initialised before
// lineSettings_, and that before cutter_. An echo is held back only when echoing is on and some
// damage is chosen for it.
SlaveServer::SlaveServer(SerialLine& line, std::vector<Unit> units, const FaultSwitches& lineFaults,
                         std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd)
    : line_(line),
      units_(std::move(units)),
      bus_(true),
      faults_(lineFaults),
      lineSettings_(units_.front().model->Line()),
      powerOn_(powerOn),
      log_(log),
      stopFd_(stopFd),
      cutter_(lineSettings_.FrameGapUs(line.SilenceFloorUs())),
      holdingEcho_(lineFaults.echo && lineFaults.echoDamage != EchoDamage::None) {}

// The steady clock keeps frame gaps and due times right when the system's wall clock is changed.
std::int64_t SlaveServer::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 powerOn_)
        .count();
}

// Returns 0 when stopFd_ reports anything, 1 when poll fails. Each pass collects finished frames,
// sends what is due, and then either handles one waiting frame or sleeps.
int SlaveServer::Run() {
    for (;;) {
        while (auto frame = cutter_.Take(NowUs())) {
            if (holdingEcho_)
                ReleaseHeldEcho();
            // Requests can pile up while a delayed answer is pending; the limit bounds the queue,
            // and the newest frame is the one dropped.
            if (waiting_.size() < kMaxWaitingFrames)
                waiting_.push_back(std::move(*frame));
            else
                Log("RX", frame->bytes, "ignored: too many requests waiting for an answer");
        }
        SendDue();
        // The next call is timed from the end of this one, so a late or slow call is not followed
        // by a burst of catch-up calls.
        if (periodic_ && NowUs() >= periodicDueUs_) {
            periodic_();
            periodicDueUs_ = NowUs() + periodUs_;
        }
        // Handling waits for the last piece to go, because AnswerSent may change the settings the
        // next frame is judged by. The loop then restarts without sleeping, so an answer without
        // delay goes out at once.
        if (outgoing_.empty() && !waiting_.empty()) {
            const CutFrame frame = std::move(waiting_.front());
            waiting_.pop_front();
            HandleFrame(frame);
            continue;
        }

        // Sleep until bytes arrive or the next thing falls due: the end of a frame under way, the
        // next piece of an answer, the end of a pause after line trouble.
        std::optional<std::int64_t> due = cutter_.Deadline();
        const auto earliest = [&due](std::int64_t atUs) {
            due = due ? std::min(*due, atUs) : atUs;
        };
        if (!outgoing_.empty())
            earliest(outgoing_.front().atUs);
        if (periodic_)
            earliest(periodicDueUs_);
        const bool lineQuiet = NowUs() < lineQuietUntilUs_;
        if (lineQuiet)
            earliest(lineQuietUntilUs_);
        // Without a deadline, -1 lets poll wait until a descriptor wakes it.
        int timeoutMs = -1;
        if (due) {
            const std::int64_t left = *due - NowUs();
            // Rounded up to whole milliseconds: 1750 us left gives 2 ms. Rounding down would wake
            // the loop early and make it spin with a zero timeout until the deadline.
            timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        }
        // poll skips negative descriptors. That silences a hung-up line during its pause, when it
        // would otherwise report at once every time, and covers an OpenersFd of -1.
        pollfd fds[3] = {{lineQuiet ? -1 : line_.Fd(), POLLIN, 0},
                         {stopFd_, POLLIN, 0},
                         {line_.OpenersFd(), POLLIN, 0}};
        if (poll(fds, 3, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "qx71sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[1].revents != 0)
            return 0;
        // Openers first: bytes that came with a new opener must find it noticed.
        if (fds[2].revents != 0)
            NoteOpeners();
        bool lineTrouble = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // Data may arrive together with a hang-up, so it is still read before the pause starts.
        if (fds[0].revents & POLLIN)
            lineTrouble = !ReadLine() || lineTrouble;
        // Nobody on the other end, or the port went away: look again shortly instead of spinning.
        if (lineTrouble)
            lineQuietUntilUs_ = NowUs() + std::int64_t{kIdleRetryMs} * 1000;
    }
}

// Reads until the line has nothing more. Returns false on a read error or when the very first read
// gives 0, which makes Run leave the line alone for a while.
bool SlaveServer::ReadLine() {
    std::uint8_t buffer[256];
    for (bool first = true;; first = false) {
        const ssize_t n = read(line_.Fd(), buffer, sizeof buffer);
        if (n > 0) {
            // Timed and judged as they arrive: the frame they belong to may end much later.
            const std::int64_t atUs = NowUs();
            const SerialLine::ToolLine toolLine = line_.CheckToolLine(lineSettings_);
            const ByteArray bytes(buffer, buffer + n);
            cutter_.Feed(atUs, bytes, toolLine.matches, toolLine.description);
            // The tool's own adapter echoes at the tool's settings, whatever the module's.
            if (holdingEcho_)
                heldEcho_.insert(heldEcho_.end(), bytes.begin(), bytes.end());
            else if (faults_.echo)
                Deliver(bytes, "echo", false);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A real port set to return at once reads 0 when it has nothing more; reported readable
        // with nothing to read, it has hung up.
        return n < 0 ? errno == EAGAIN : !first;
    }
}

// Turns one frame into at most one scheduled answer. The checks that concern the whole line come
// first, then each unit judges the frame for itself.
void SlaveServer::HandleFrame(const CutFrame& frame) {
    // Checked before the line settings, so modules that are all silent send no noise either, and
    // the log gets one entry instead of one for each unit.
    if (std::ranges::all_of(units_, [](const Unit& unit) { return unit.faults.silent; })) {
        Log("RX", frame.bytes, "not answered (--silent)");
        return;
    }
    if (!frame.toolLineMatched) {
        Log("RX", frame.bytes,
            "line mismatch: tool at " + frame.toolLine + ", module at " + lineSettings_.Describe() +
                (faults_.noiseAtWrongRate ? "; answering noise" : ""));
        // Sent as not being at the module's settings; otherwise Deliver would withhold it for the
        // very mismatch that causes it.
        if (faults_.noiseAtWrongRate)
            Deliver(kNoise, "noise", false);
        return;
    }

    std::vector<Answer> answers;
    for (const Unit& unit : units_) {
        if (auto answer = AnswerOf(unit, frame))
            answers.push_back(std::move(*answer));
    }
    if (answers.size() == 1) {
        ScheduleAnswer(answers.front().reply, std::move(answers.front().out), answers.front().atUs,
                       "");
        return;
    }
    if (answers.empty())
        return;
    // Whatever their delays, the answers overlap: the first to start is garbled by the rest.
    std::vector<ByteArray> sent;
    // The collision starts with the earliest answer: units delayed by 5 and 20 ms collide at 5 ms
    // after the frame's end.
    std::int64_t atUs = answers.front().atUs;
    for (const Answer& answer : answers) {
        sent.push_back(answer.out);
        atUs = std::min(atUs, answer.atUs);
    }
    ScheduleAnswer(answers.front().reply, CollidedReplies(sent), atUs,
                   std::to_string(answers.size()) + " answers collided");
}

// Returns nothing when the unit stays quiet. Otherwise the result holds the intact reply, from
// which a phantom's answer is derived, beside the bytes to send, which may have a broken CRC. Each
// path logs the frame once.
std::optional<SlaveServer::Answer> SlaveServer::AnswerOf(const Unit& unit, const CutFrame& frame) {
    const FaultSwitches& faults = unit.faults;
    ModuleModel& model = *unit.model;
    if (faults.silent) {
        Log("RX", frame.bytes, Whose(unit, "not answered (--silent)"));
        return std::nullopt;
    }
    // Looked up for every frame, so creating or removing the file switches the unit while the
    // simulator runs.
    if (!faults.silentWhile.empty() && access(faults.silentWhile.c_str(), F_OK) == 0) {
        Log("RX", frame.bytes,
            Whose(unit, "not answered (--silent-while: " + faults.silentWhile + " exists)"));
        return std::nullopt;
    }
    // Happens on a bus after one unit's settings were changed alone: the line stays at the old
    // settings until all units agree.
    if (model.Line() != lineSettings_) {
        Log("RX", frame.bytes,
            Whose(unit, "not understood: set to " + model.Line().Describe() +
                            ", the line runs at " + lineSettings_.Describe()));
        return std::nullopt;
    }

    // The delay counts from the end of the frame, not from now, so time spent in the queue is part
    // of it.
    const std::int64_t atUs = frame.endUs + std::int64_t{faults.delayMs} * 1000;
    // Must come before Respond, which would carry out the write; both faults promise that nothing
    // is stored.
    if (faults.writes != WriteFault::None && IsWriteFor(frame.bytes, model.Station())) {
        if (faults.writes == WriteFault::Ignore) {
            Log("RX", frame.bytes, Whose(unit, "not answered, nothing stored (--ignore-writes)"));
            return std::nullopt;
        }
        Log("RX", frame.bytes, Whose(unit, "exception 4, nothing stored (--refuse-writes)"));
        const ByteArray refusal = RefusalOf(frame.bytes);
        return Answer{refusal, Corrupted(faults, refusal), atUs};
    }
    const ModuleAnswer answer = model.Respond(frame.bytes, NowUs() / 1000);
    switch (answer.outcome) {
        case RequestOutcome::Malformed:
            Log("RX", frame.bytes, Whose(unit, "ignored: bad CRC or incomplete"));
            return std::nullopt;
        case RequestOutcome::OtherStation:
            Log("RX", frame.bytes,
                Whose(unit, "ignored: not station 0 or " + std::to_string(model.Station())));
            return std::nullopt;
        case RequestOutcome::ExceptionAnswered:
            // The third byte of an exception reply is its code.
            Log("RX", frame.bytes, Whose(unit, "exception " + std::to_string(answer.reply[2])));
            break;
        case RequestOutcome::Answered:
            Log("RX", frame.bytes, Whose(unit, ""));
            break;
    }
    return Answer{answer.reply, Corrupted(faults, answer.reply), atUs};
}

// On a bus, names the unit: station 3 with an empty note gives "station 3", otherwise "station 3:
// " and the note. A single module's note is unchanged.
std::string SlaveServer::Whose(const Unit& unit, const std::string& note) const {
    if (!bus_)
        return note;
    const std::string station = "station " + std::to_string(unit.model->Station());
    return note.empty() ? station : station + ": " + note;
}

// Runs when the first frame is complete, since the damage needs the whole echo. Clearing
// holdingEcho_ makes it a one-time fault: later bytes are echoed undamaged as they arrive.
void SlaveServer::ReleaseHeldEcho() {
    holdingEcho_ = false;
    const ByteArray echo = std::move(heldEcho_);
    heldEcho_.clear();
    if (faults_.echoDamage != EchoDamage::Split || echo.size() < 2) {
        Deliver(DamagedEcho(faults_.echoDamage, echo), "echo, damaged (--echo-damage)", false);
        return;
    }
    // Nothing is under way yet: the second packet goes first in line, and the answer after it.
    const auto half = static_cast<std::ptrdiff_t>(echo.size() / 2);
    // A 9-byte echo goes out as 4 bytes now and 5 after kEchoSplitMs. The queued half keeps
    // outgoing_ filled, which holds back the answer to this frame.
    Deliver(ByteArray(echo.begin(), echo.begin() + half), "echo, first packet (--echo-damage)",
            false);
    outgoing_.push_front({NowUs() + std::int64_t{kEchoSplitMs} * 1000,
                          ByteArray(echo.begin() + half, echo.end()),
                          "echo, second packet (--echo-damage)", false, false});
}

// Queues the phantom's answer first, then one or two copies of out, each whole or in two parts.
// Times add up: with a 30 ms split and a repeat, the parts start at 0 and 30 ms, and the second
// copy kRepeatGapMs after that.
void SlaveServer::ScheduleAnswer(const ByteArray& reply, ByteArray out, std::int64_t atUs,
                                 const std::string& note) {
    // A frame that waited past its delay is answered now rather than in the past.
    atUs = std::max(NowUs(), atUs);
    if (faults_.phantomStation != 0) {
        if (auto phantom = PhantomAnswer(faults_.phantomStation, reply))
            outgoing_.push_back({atUs, std::move(*phantom),
                                 "phantom station " + std::to_string(faults_.phantomStation), false,
                                 true});
    }
    const auto part = [&note](const char* which) {
        return note.empty() ? std::string(which) : note + ", " + which;
    };
    const int copies = faults_.twice ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0)
            atUs += std::int64_t{kRepeatGapMs} * 1000;
        // A single byte cannot be split and goes out whole.
        if (faults_.splitMs > 0 && out.size() > 1) {
            const auto half = static_cast<std::ptrdiff_t>(out.size() / 2);
            outgoing_.push_back({atUs, ByteArray(out.begin(), out.begin() + half),
                                 part("first part"), false, true});
            atUs += std::int64_t{faults_.splitMs} * 1000;
            outgoing_.push_back(
                {atUs, ByteArray(out.begin() + half, out.end()), part("second part"), false, true});
        } else {
            outgoing_.push_back({atUs, out, note, false, true});
        }
    }
    // Only the last piece is marked, so new settings take effect after the final copy and not
    // between parts.
    outgoing_.back().endsAnswer = true;
}

// Stops at the first piece not yet due, which keeps the pieces in queue order.
void SlaveServer::SendDue() {
    while (!outgoing_.empty() && outgoing_.front().atUs <= NowUs()) {
        const Outgoing piece = std::move(outgoing_.front());
        outgoing_.pop_front();
        Deliver(piece.bytes, piece.note, piece.atModuleSettings);
        if (piece.endsAnswer)
            AnswerSent();
    }
}

// Lets each unit apply what waited for its reply, then moves the line along if all units agree.
// With two units at 9600, setting one to 19200 leaves the line at 9600, where the other can still
// be reached; once that is set to 19200 too, the line switches.
void SlaveServer::AnswerSent() {
    // The modules have sent their answers whether or not anyone heard them.
    for (const Unit& unit : units_) {
        // Copies, because ReplySent may change the model's own values.
        const LineSettings before = unit.model->Line();
        const std::uint8_t stationBefore = unit.model->Station();
        unit.model->ReplySent();
        if (unit.model->Line() != before || unit.model->Station() != stationBefore)
            Log("--", {},
                (bus_ ? "station " + std::to_string(stationBefore) + ": now " : "now ") +
                    Describe(unit.model->Line(), unit.model->Station()));
    }
    // The line follows only settings every module now holds: one written alone stops hearing.
    const LineSettings& first = units_.front().model->Line();
    const bool agreed = std::ranges::all_of(
        units_, [&first](const Unit& unit) { return unit.model->Line() == first; });
    if (!agreed || first == lineSettings_)
        return;
    lineSettings_ = first;
    // The silence that ends a frame depends on the line settings, so the cutter has to change with
    // them.
    cutter_.SetGap(lineSettings_.FrameGapUs(line_.SilenceFloorUs()));
    std::string error;
    // On a real port Follow first waits for written bytes to leave, so the reply still goes out at
    // the old settings.
    if (!line_.Follow(lineSettings_, error))
        std::fprintf(stderr, "qx71sim: %s\n", error.c_str());
}

void SlaveServer::NoteOpeners() {
    if (line_.TakeOpenerNotices())
        Log("--", {}, "the tool's end closed: its unread bytes and exclusive claim cleared");
}

// Everything sent passes through here. Openers are checked afresh, since the tool may have closed
// its end after the last poll; bytes written to an unopened pseudo-terminal would wait there for
// the next opener.
void SlaveServer::Deliver(const ByteArray& bytes, const std::string& note, bool atModuleSettings) {
    const std::string what = note.empty() ? "" : " (" + note + ")";
    NoteOpeners();
    if (!line_.ToolPresent()) {
        Log("--", bytes, "not sent: nobody has the tool's end open" + what);
        return;
    }
    // Checked at sending time because the tool may have changed its settings since its request.
    // Echo and noise skip this, as they do not depend on the module's settings.
    if (atModuleSettings) {
        const SerialLine::ToolLine toolLine = line_.CheckToolLine(lineSettings_);
        if (!toolLine.matches) {
            Log("--", bytes, "not sent: the tool now listens at " + toolLine.description + what);
            return;
        }
    }
    if (WriteAll(bytes))
        Log("TX", bytes, note);
}

// The limit applies to each stall, not to the whole message: any progress starts it again. The
// loop does nothing else meanwhile. Bytes already accepted before a failure are not taken back.
bool SlaveServer::WriteAll(const ByteArray& bytes) {
    // A tool that stopped reading fills the line's buffer; give it a second, then drop the rest.
    constexpr int kWriteLimitMs = 1000;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(line_.Fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd out = {line_.Fd(), POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&out, 1, kWriteLimitMs) > 0)
            continue;
        Log("!!", bytes, "not sent: the line takes no more");
        return false;
    }
    return true;
}

// Without a log file nothing is written. Entries with no bytes show just the note, and 1234567 us
// prints as 1.235. Each entry is flushed so that the log can be followed live.
void SlaveServer::Log(const char* direction, const ByteArray& bytes, const std::string& note) {
    if (log_ == nullptr)
        return;
    const double seconds = static_cast<double>(NowUs()) / 1e6;
    std::string text = GetHEXString(bytes);
    if (!note.empty())
        text += (text.empty() ? "" : "  ; ") + note;
    std::fprintf(log_, "[%10.3f] %s %s\n", seconds, direction, text.c_str());
    std::fflush(log_);
}
