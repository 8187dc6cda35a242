#pragma once
// The Modbus RTU slave loop: gathers bytes from the line until it falls silent, hands each frame
// to the module model, and sends the answer, misbehaving on purpose when a fault switch says so.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ModuleModel.h"
#include "SerialLine.h"

struct FaultSwitches {
    bool silent = false;            // never answer
    bool badCrc = false;            // answer with a corrupted CRC
    int delayMs = 0;                // answer this late
    int splitMs = 0;                // send the reply in two parts this far apart
    bool twice = false;             // send each reply twice
    bool noiseAtWrongRate = false;  // garbage instead of silence on mismatched line settings
    bool echo = false;              // the line hands every byte the tool sends straight back
};

class SlaveServer {
  public:
    // Far beyond the tool's 100 ms end-of-reception silence, so it sees two receptions.
    static constexpr int kRepeatGapMs = 200;
    // How long to stay away from a line that reports a hang-up or an error before looking again.
    static constexpr int kIdleRetryMs = 100;

    // log is null for a quiet run; stopFd turns readable when the simulator is asked to end.
    SlaveServer(SerialLine& line, ModuleModel& model, const FaultSwitches& faults,
                std::chrono::steady_clock::time_point powerOn, std::FILE* log, int stopFd);

    // Serves until stopFd turns readable, then returns 0; 1 after a line error it cannot survive.
    int Run();

  private:
    std::int64_t NowUs() const;
    void HandleFrame(const ByteArray& frame);
    void Send(const ByteArray& reply);
    bool WriteAll(const ByteArray& bytes);
    // Sleeps ms unless asked to stop meanwhile; false when stopping.
    bool Wait(int ms);
    void Log(const char* direction, const ByteArray& bytes, const std::string& note = {});

    SerialLine& line_;
    ModuleModel& model_;
    FaultSwitches faults_;
    std::chrono::steady_clock::time_point powerOn_;
    std::FILE* log_;
    int stopFd_;
    bool stopping_ = false;
};
