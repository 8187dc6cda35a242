#include "SlaveServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What a module hears on a mismatched line and echoes back: not a frame (its CRC never checks).
const ByteArray kNoise = {0xFF, 0xF0, 0x0F, 0xE0, 0x00};

// More than this many bytes without a pause is no request of the tool's: start afresh.
constexpr std::size_t kMaxPendingBytes = 4096;

std::string Describe(const LineSettings& line, std::uint8_t station) {
    return line.Describe() + ", station " + std::to_string(station);
}

}  // namespace

SlaveServer::SlaveServer(SerialLine& line, ModuleModel& model, const FaultSwitches& faults,
                         std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd)
    : line_(line), model_(model), faults_(faults), powerOn_(powerOn), log_(log), stopFd_(stopFd) {}

std::int64_t SlaveServer::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 powerOn_)
        .count();
}

int SlaveServer::Run() {
    ByteArray pending;
    std::int64_t lastByteUs = 0;
    while (!stopping_) {
        // Wait for bytes; with a frame under way, only until the line has been silent long enough.
        int timeoutMs = -1;
        if (!pending.empty()) {
            const std::int64_t left = model_.Line().FrameGapUs() - (NowUs() - lastByteUs);
            timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        }
        pollfd fds[2] = {{line_.Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "qx71sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[1].revents != 0)
            break;

        bool lineTrouble = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[256];
            for (;;) {
                const ssize_t n = read(line_.Fd(), buffer, sizeof buffer);
                if (n > 0) {
                    pending.insert(pending.end(), buffer, buffer + n);
                    lastByteUs = NowUs();
                    const ByteArray echo(buffer, buffer + n);
                    if (faults_.echo && WriteAll(echo))
                        Log("TX", echo, "echo");
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0 || errno != EAGAIN)
                    lineTrouble = true;
                break;
            }
            if (pending.size() > kMaxPendingBytes)
                pending.clear();
        }
        if (!pending.empty() && NowUs() - lastByteUs >= model_.Line().FrameGapUs()) {
            HandleFrame(pending);
            pending.clear();
        }
        // Nobody on the other end, or the port went away: look again shortly instead of spinning.
        if (lineTrouble && !Wait(kIdleRetryMs))
            break;
    }
    return 0;
}

void SlaveServer::HandleFrame(const ByteArray& frame) {
    if (faults_.silent) {
        Log("RX", frame, "not answered (--silent)");
        return;
    }
    const SerialLine::ToolLine toolLine = line_.CheckToolLine(model_.Line());
    if (!toolLine.matches) {
        Log("RX", frame,
            "line mismatch: tool at " + toolLine.description + ", module at " +
                model_.Line().Describe() + (faults_.noiseAtWrongRate ? "; answering noise" : ""));
        if (faults_.noiseAtWrongRate && WriteAll(kNoise))
            Log("TX", kNoise, "noise");
        return;
    }

    const ModuleAnswer answer = model_.Respond(frame, NowUs() / 1000);
    switch (answer.outcome) {
        case RequestOutcome::Malformed:
            Log("RX", frame, "ignored: bad CRC or incomplete");
            return;
        case RequestOutcome::OtherStation:
            Log("RX", frame, "ignored: not station 0 or " + std::to_string(model_.Station()));
            return;
        case RequestOutcome::ExceptionAnswered:
            Log("RX", frame, "exception " + std::to_string(answer.reply[2]));
            break;
        case RequestOutcome::Answered:
            Log("RX", frame);
            break;
    }

    if (faults_.delayMs > 0 && !Wait(faults_.delayMs))
        return;
    Send(answer.reply);
    line_.DrainOutput();

    const LineSettings before = model_.Line();
    const std::uint8_t stationBefore = model_.Station();
    model_.ReplySent();
    if (model_.Line() == before && model_.Station() == stationBefore)
        return;
    Log("--", {}, "now " + Describe(model_.Line(), model_.Station()));
    std::string error;
    if (!line_.Follow(model_.Line(), error))
        std::fprintf(stderr, "qx71sim: %s\n", error.c_str());
}

void SlaveServer::Send(const ByteArray& reply) {
    ByteArray out = reply;
    if (faults_.badCrc && !out.empty())
        out.back() ^= 0xFF;  // any change breaks the CRC
    const int copies = faults_.twice ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0 && !Wait(kRepeatGapMs))
            return;
        if (faults_.splitMs > 0 && out.size() > 1) {
            const auto half = static_cast<std::ptrdiff_t>(out.size() / 2);
            const ByteArray first(out.begin(), out.begin() + half);
            const ByteArray second(out.begin() + half, out.end());
            if (!WriteAll(first))
                return;
            Log("TX", first, "first part");
            if (!Wait(faults_.splitMs) || !WriteAll(second))
                return;
            Log("TX", second, "second part");
        } else {
            if (!WriteAll(out))
                return;
            Log("TX", out);
        }
    }
}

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

bool SlaveServer::Wait(int ms) {
    const std::int64_t until = NowUs() + std::int64_t{ms} * 1000;
    for (;;) {
        const std::int64_t left = until - NowUs();
        if (left <= 0)
            return true;
        pollfd stop = {stopFd_, POLLIN, 0};
        const int n = poll(&stop, 1, static_cast<int>((left + 999) / 1000));
        if (n > 0) {
            stopping_ = true;
            return false;
        }
    }
}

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
