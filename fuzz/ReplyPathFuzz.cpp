// Receptions of any content, length and timing through the window's real reply path: the fake
// serial library feeds a real cComm, whose 50 ms poll and silence detection raise OnComm, and the
// RequestCycle's Timer1 tick runs ProcessReply into a FieldModel, all in virtual time.
//
// What must hold: the bytes ProcessReply takes are exactly those the port delivered since the last
// take (the first 20480 of them), less the frame last sent when they begin with it and a CRC-valid
// frame follows (an echoing line); only a CRC-valid frame of at least three bytes ever reaches a
// decoder or the monitor; nothing is written to a field outside a Timer1 tick.
//
// Input: one byte choosing the first ReplyKind, then operations, each an opcode byte and its
// arguments (see the switch below). The script ends with the line settling, so every fed byte is
// taken before the checks of the last reply.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "FuzzInput.h"
#include "codec/Codec.h"
#include "commands/FieldModel.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

namespace {

constexpr int kPort = 1;

// Every kind the command buttons set, the scan's -1, and 7 as a kind no button uses.
constexpr std::int32_t kKinds[] = {0,  2,  3,  4,  6,  7,  8,  9,  10, 11, 21,
                                   22, 29, 30, 31, 32, 35, 36, 50, 51, -1};

std::int32_t ChooseKind(FuzzInput& in) {
    const std::uint8_t pick = in.Byte();
    if (pick == 0xFF)
        return static_cast<std::int32_t>(in.Dword());  // any 32-bit value
    return kKinds[pick % std::size(kKinds)];
}

// Counts every write a decoder makes, so a write can be tied to the reception that caused it.
class FieldSpy : public IFormFields {
  public:
    explicit FieldSpy(FieldModel& model) : model_(model) {}
    int writes = 0;

    std::string text(Field f) const override { return model_.text(f); }
    void setText(Field f, const std::string& value) override {
        ++writes;
        model_.setText(f, value);
    }
    int listIndex(Field f) const override { return model_.listIndex(f); }
    bool setListIndex(Field f, int index) override {
        ++writes;
        return model_.setListIndex(f, index);
    }
    int listCount(Field f) const override { return model_.listCount(f); }
    std::string listItem(Field f, int index) const override { return model_.listItem(f, index); }

  private:
    FieldModel& model_;
};

struct Monitor : IMonitor {
    std::vector<std::string> lines;
    void AddMonitorLine(const std::string& text) override { lines.push_back(text); }
};

struct Messages : IMessagePresenter {
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
};

// A reception too long for the input itself: pseudo-random bytes from a seed the input gives.
std::vector<std::uint8_t> LongReception(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed | 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// Makes the first `length` bytes a frame with a correct CRC.
void SealAt(std::vector<std::uint8_t>& bytes, std::size_t length) {
    if (length < 3 || length > bytes.size())
        return;
    const int n = static_cast<int>(length - 2);
    GetCRC(bytes, n, bytes[length - 2], bytes[length - 1]);
}

class ReplyPath {
  public:
    ReplyPath() : spy_(fields_) {
        pollTimer_ = clock_.createTimer();
        Timer1_ = clock_.createTimer();
        Timer1_->setInterval(300);
        // Subscribed around the cycle's own handler: before it to see that no field was written
        // since the last tick, after it to check what ProcessReply took and did.
        beforeTick_ = Timer1_->subscribe([this] { BeforeTick(); });
        comm_ = std::make_unique<cComm>(lib_, clock_);
        comm_->InitObject(*pollTimer_);
        cycle_ = std::make_unique<RequestCycle>(*comm_, *Timer1_, spy_, monitor_, messages_);
        afterTick_ = Timer1_->subscribe([this] { AfterTick(); });
        cycle_->AllowMonitor = true;
        lib_.setPresent(kPort, true);
        FUZZ_CHECK(comm_->OpenComm(kPort, 9600, 0, 0) == 0);
    }

    void SetKind(std::int32_t kind) { cycle_->ReplyKind = kind; }

    void Feed(const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty())
            return;
        lib_.feedReceived(kPort, bytes);
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }

    void Advance(std::int64_t ms) { clock_.advance(ms); }

    // Until the port has delivered everything and the last reception has been taken: the poll
    // reads 1024 bytes a tick, OnComm comes 150 ms after the last bytes, Timer1 300 ms later.
    void Settle() {
        while (lib_.pendingRx(kPort) > 0)
            clock_.advance(cComm::kPollIntervalMs);
        clock_.advance(600);
    }

    void Send(const std::string& text) {
        const std::size_t before = lib_.writes(kPort).size();
        cycle_->SendCommand(text);
        // Only text that closes as a frame is written.
        const auto frame = CloseRequestFrame(text);
        FUZZ_CHECK(lib_.writes(kPort).size() == before + (frame ? 1 : 0));
        if (frame)
            lastSent_ = *frame;
    }

    void Finish() {
        Settle();
        FUZZ_CHECK(spy_.writes == 0);
        for (int f = static_cast<int>(Field::DACch); f < static_cast<int>(kFieldCount); ++f) {
            const int index = fields_.listIndex(static_cast<Field>(f));
            FUZZ_CHECK(index >= -1 && index < fields_.listCount(static_cast<Field>(f)));
        }
    }

  private:
    void BeforeTick() {
        FUZZ_CHECK(spy_.writes == 0);
        linesBefore_ = monitor_.lines.size();
        valueBefore_ = cycle_->DecodedValue;
    }

    void AfterTick() {
        const bool processed = cycle_->ReplyKind != RequestCycle::kDetecting;
        const int writes = spy_.writes;
        spy_.writes = 0;
        if (!processed) {
            FUZZ_CHECK(writes == 0 && monitor_.lines.size() == linesBefore_);
            return;
        }

        // What the port delivered since the last take; the serial port object keeps 20480 bytes.
        const std::size_t delivered = stream_.size() - lib_.pendingRx(kPort);
        std::vector<std::uint8_t> expected(stream_.begin() + static_cast<long>(takenUpTo_),
                                           stream_.begin() + static_cast<long>(delivered));
        takenUpTo_ = delivered;
        if (expected.size() > static_cast<std::size_t>(cComm::kRecvBufferSize))
            expected.resize(cComm::kRecvBufferSize);
        if (!lastSent_.empty() && expected.size() > lastSent_.size() &&
            std::equal(lastSent_.begin(), lastSent_.end(), expected.begin())) {
            const std::vector<std::uint8_t> behind(
                expected.begin() + static_cast<long>(lastSent_.size()), expected.end());
            if (CheckCRC(behind, static_cast<int>(behind.size())))
                expected = behind;
        }
        if (!expected.empty())
            FUZZ_CHECK(cycle_->ReplyBytes() == expected);

        const bool valid = CheckCRC(expected, static_cast<int>(expected.size()));
        if (!valid) {
            FUZZ_CHECK(writes == 0);
            FUZZ_CHECK(monitor_.lines.size() == linesBefore_);
            FUZZ_CHECK(cycle_->DecodedValue == valueBefore_);
            return;
        }
        FUZZ_CHECK(expected.size() >= 3);
        FUZZ_CHECK(monitor_.lines.size() == linesBefore_ + 1);
        FUZZ_CHECK(monitor_.lines.back() == "接收: \r\n" + GetHEXString(expected));
    }

    FakeSerialLib lib_;
    ManualClock clock_;
    std::unique_ptr<ITimer> pollTimer_;
    std::unique_ptr<ITimer> Timer1_;
    FieldModel fields_;
    FieldSpy spy_;
    Monitor monitor_;
    Messages messages_;
    Subscription beforeTick_;
    std::unique_ptr<cComm> comm_;
    std::unique_ptr<RequestCycle> cycle_;
    Subscription afterTick_;

    std::vector<std::uint8_t> stream_;    // every byte fed, in order
    std::vector<std::uint8_t> lastSent_;  // the frame last written, which an echo repeats
    std::size_t takenUpTo_ = 0;           // how much of it ProcessReply has taken so far
    std::size_t linesBefore_ = 0;
    float valueBefore_ = 0.0f;
};

// The low nibble of an opcode byte picks the operation; plain feeds come most often and the
// long reception least, since one costs as much as a few hundred short ones under the sanitizers.
enum class Op { Feed, Long, Wait, SetKind, Settle, Send };

Op Decode(std::uint8_t op) {
    static constexpr Op kOps[16] = {
        Op::Feed, Op::Feed, Op::Feed,    Op::Feed,    Op::Feed,   Op::Feed,   Op::Long, Op::Wait,
        Op::Wait, Op::Wait, Op::SetKind, Op::SetKind, Op::Settle, Op::Settle, Op::Send, Op::Send};
    return kOps[op & 0x0F];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    ReplyPath path;
    path.SetKind(ChooseKind(in));

    int longReceptions = 0;
    while (!in.empty()) {
        const std::uint8_t op = in.Byte();
        switch (Decode(op)) {
            case Op::Feed: {
                // Bytes from the input; bit 4: close them with their CRC so the decoders are
                // reached; bit 5: the next reception follows without any pause.
                auto bytes = in.Bytes(in.Byte());
                if (op & 0x10) {
                    bytes.resize(bytes.size() + 2);
                    SealAt(bytes, bytes.size());
                }
                path.Feed(bytes);
                if (!(op & 0x20))
                    path.Advance(cComm::kPollIntervalMs);
                break;
            }
            case Op::Long: {
                // 20000 to 21999 bytes, straddling the 20480 the serial port object keeps. Bit 4
                // seals the whole reception (lost: the kept part no longer checks), bit 5 seals
                // the first 20480 bytes (taken and decoded), bit 6 starts it like a reply.
                const std::size_t length = 20000 + in.Word() % 2000;
                auto bytes = LongReception(length, in.Dword());
                if (op & 0x40) {
                    bytes[0] = 0x00;
                    bytes[1] = 0x03;
                }
                if (op & 0x20)
                    SealAt(bytes, std::min<std::size_t>(length, cComm::kRecvBufferSize));
                if (op & 0x10)
                    SealAt(bytes, length);
                if (++longReceptions <= 2)
                    path.Feed(bytes);
                break;
            }
            case Op::Wait:
                // Up to a second: pauses within, between and after receptions.
                path.Advance(in.Byte() * 4);
                break;
            case Op::SetKind:
                path.SetKind(ChooseKind(in));
                break;
            case Op::Settle:
                path.Settle();
                break;
            case Op::Send: {
                // A request text of any content: only text that closes as a frame is sent.
                const auto bytes = in.Bytes(in.Byte() % 64);
                path.Send(std::string(bytes.begin(), bytes.end()));
                break;
            }
        }
    }
    path.Finish();
    return 0;
}
