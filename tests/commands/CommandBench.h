#pragma once
// The window's command path without a window: a real serial port object over the scripted
// library, virtual time, the plain field model, and recorders for the monitor and message boxes.
#include <memory>
#include <string>
#include <vector>

#include "FakeSerialLib.h"
#include "codec/Codec.h"
#include "commands/FieldModel.h"
#include "commands/Form.h"
#include "commands/RequestCycle.h"
#include "platform/virtual/ManualClock.h"
#include "serial/cComm.h"

struct RecordingMonitor : IMonitor {
    std::vector<std::string> lines;
    void AddMonitorLine(const std::string& text) override { lines.push_back(text); }
};

struct ShownMessage {
    std::string text;
    MessageIcon icon;
    std::string title;
    bool operator==(const ShownMessage&) const = default;
};

struct RecordingMessages : IMessagePresenter {
    std::vector<ShownMessage> shown;
    void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) override {
        shown.push_back({text, icon, title});
    }
};

// The request text followed by its CRC, as bytes.
inline ByteArray WithCrc(const ByteArray& bytes) {
    ByteArray frame = bytes;
    frame.resize(bytes.size() + 2);
    GetCRC(frame, static_cast<int>(bytes.size()), frame[bytes.size()], frame[bytes.size() + 1]);
    return frame;
}

// COM1 open at 9600 bit/s, the monitor switched on, Timer1 at its design interval of 300 ms.
struct CommandBench {
    static constexpr int kPort = 1;

    CommandBench() {
        pollTimer = clock.createTimer();
        Timer1 = clock.createTimer();
        Timer1->setInterval(300);
        comm = std::make_unique<cComm>(lib, clock);
        comm->InitObject(*pollTimer);
        cycle = std::make_unique<RequestCycle>(*comm, *Timer1, fields, monitor, messages);
        cycle->AllowMonitor = true;
        lib.setPresent(kPort, true);
        comm->OpenComm(kPort, 9600, 0, 0);
    }

    // Frames written to the port, without their CRC, as request text.
    std::vector<std::string> sentRequests() const {
        std::vector<std::string> out;
        for (const auto& w : lib.writes(kPort)) {
            if (w.size() < 2)
                continue;
            out.push_back(GetHEXString(std::span(w).first(w.size() - 2)));
        }
        return out;
    }

    FakeSerialLib lib;
    ManualClock clock;
    std::unique_ptr<ITimer> pollTimer;
    std::unique_ptr<ITimer> Timer1;
    FieldModel fields;
    RecordingMonitor monitor;
    RecordingMessages messages;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<RequestCycle> cycle;
};
