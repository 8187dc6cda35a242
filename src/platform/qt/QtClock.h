#pragma once
// Production time: a monotonic millisecond counter, periodic timers on QTimer and event processing
// through the running Qt application (a QCoreApplication or QApplication must exist).
#include <QElapsedTimer>

#include "platform/Clock.h"

class QtClock : public IClock {
  public:
    QtClock();

    // Milliseconds since this clock was created, cut to 32 bits (wraps after 49.7 days).
    std::uint32_t GetTickCount() override;
    // A timer on the calling thread's event loop, stopped, interval 0.
    std::unique_ptr<ITimer> createTimer() override;
    // QCoreApplication::processEvents(): due timer ticks and received-data notifications run now.
    void DoEvents() override;

  private:
    QElapsedTimer elapsed_;
};
