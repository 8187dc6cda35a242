#pragma once
// The Modbus RTU slave loop: reads the line the moment bytes arrive and cuts frames at the
// silences as they happened, hands each frame to the module model, and sends the answer,
// misbehaving on purpose when a fault switch says so. One event loop with deadlines: while an
// answer waits (--delay, --split, --twice) the line is still read. It serves one module, or a bus
// of several sharing the line, whose answers to one request collide.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FrameCutter.h"
#include "LineFaults.h"
#include "ModuleModel.h"
#include "SerialLine.h"

// On a bus each module has its own: silent, silentWhile, badCrc, delayMs and writes are about one
// module's answers; the rest belong to the line and are read from the server's own.
struct FaultSwitches {
    bool silent = false;            // never answer
    std::string silentWhile;        // no answer while this file exists; empty: none
    bool badCrc = false;            // answer with a corrupted CRC
    int delayMs = 0;                // answer this long after the request was heard
    int splitMs = 0;                // send the reply in two parts this far apart
    bool twice = false;             // send each reply twice
    bool noiseAtWrongRate = false;  // garbage instead of silence on mismatched line settings
    bool echo = false;              // the line hands every byte the tool sends straight back
    EchoDamage echoDamage = EchoDamage::None;  // to the echo of the first request heard
    WriteFault writes = WriteFault::None;
    std::uint8_t phantomStation = 0;  // another device answering ahead of the module; 0: none
};

class SlaveServer {
  public:
    // Far beyond the tool's 100 ms end-of-reception silence, so it sees two receptions.
    static constexpr int kRepeatGapMs = 200;
    // How long to stay away from a line that reports a hang-up or an error before looking again.
    static constexpr int kIdleRetryMs = 100;
    // Requests that ended while an answer was still going out, answered in turn; more are dropped.
    static constexpr std::size_t kMaxWaitingFrames = 16;
    // --echo-damage split: the echo's second packet comes this long after its first.
    static constexpr int kEchoSplitMs = 40;

    // One module on the bus, with the faults of its own answers.
    struct Unit {
        ModuleModel* model;
        FaultSwitches faults;
    };

    // log is null for a quiet run; stopFd turns readable when the simulator is asked to end.
    SlaveServer(SerialLine& line, ModuleModel& model, const FaultSwitches& faults,
                std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd);
    // A bus: every unit hears every request, at the line settings they were all started with.
    // lineFaults gives the faults of the line itself.
    SlaveServer(SerialLine& line, std::vector<Unit> units, const FaultSwitches& lineFaults,
                std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd);

    // task runs every periodMs between requests (a file to follow).
    void SetPeriodic(int periodMs, std::function<void()> task) {
        periodUs_ = std::int64_t{periodMs} * 1000;
        periodic_ = std::move(task);
    }

    // Serves until stopFd turns readable, then returns 0; 1 after a line error it cannot survive.
    int Run();

  private:
    // One piece of an answer, due at atUs; the last piece of an answer ends it. A piece of the
    // line's echo comes at the tool's settings, whatever the module's.
    struct Outgoing {
        std::int64_t atUs;
        ByteArray bytes;
        std::string note;
        bool endsAnswer;
        bool atModuleSettings;
    };

    std::int64_t NowUs() const;
    // Reads everything that has arrived; false when the line reports trouble.
    bool ReadLine();
    void HandleFrame(const CutFrame& frame);
    // One unit's answer: the module's reply, what goes out after its own faults, and when.
    struct Answer {
        ByteArray reply;
        ByteArray out;
        std::int64_t atUs;
    };
    // Nothing when the unit keeps quiet.
    std::optional<Answer> AnswerOf(const Unit& unit, const CutFrame& frame);
    // The answer (out, from the module's clean reply) goes out at atUs, or at once if that has
    // passed while earlier answers went out.
    void ScheduleAnswer(const ByteArray& reply, ByteArray out, std::int64_t atUs,
                        const std::string& note);
    // Sends the echo held back for --echo-damage, damaged, once its request has ended.
    void ReleaseHeldEcho();
    void SendDue();
    void AnswerSent();
    // Catches up with the tool's end being opened and closed.
    void NoteOpeners();
    // Writes bytes if the tool can receive them: its end is open and, for bytes at the module's
    // settings, set to them. A real line loses what nobody can hear.
    void Deliver(const ByteArray& bytes, const std::string& note, bool atModuleSettings = true);
    bool WriteAll(const ByteArray& bytes);
    void Log(const char* direction, const ByteArray& bytes, const std::string& note = {});
    // A unit's log note: on a bus, named by its station.
    std::string Whose(const Unit& unit, const std::string& note) const;

    SerialLine& line_;
    std::vector<Unit> units_;
    bool bus_;
    FaultSwitches faults_;  // the line's; a single module's own too
    // What the line runs at: the settings every module holds. On a bus a module written other
    // settings than the rest cannot understand them, and hears nothing until it agrees again.
    LineSettings lineSettings_;
    std::chrono::steady_clock::time_point powerOn_;
    std::FILE* log_;
    int stopFd_;
    FrameCutter cutter_;
    std::deque<CutFrame> waiting_;       // ended while an answer was under way
    std::deque<Outgoing> outgoing_;      // the answer under way, in time order
    std::int64_t lineQuietUntilUs_ = 0;  // the line is left alone until then after trouble
    std::function<void()> periodic_;
    std::int64_t periodUs_ = 0;
    std::int64_t periodicDueUs_ = 0;
    // --echo-damage: the echo of the first request is held until that request has ended.
    bool holdingEcho_ = false;
    ByteArray heldEcho_;
};
