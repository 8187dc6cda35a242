#include "QtClock.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

namespace {

// QTimer restarts its countdown on every start(); our timers keep a running countdown on start()
// and never tick with interval 0, so the enabled state is kept here and QTimer only runs while
// enabled with a positive interval.
class QtTimer final : public ITimer {
  public:
    QtTimer() {
        timer_.setTimerType(Qt::PreciseTimer);
        // Nothing of this object is touched after fire(): a subscriber may release the timer.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { fire(); });
    }

    void start() override {
        if (enabled_)
            return;
        enabled_ = true;
        arm();
    }
    void stop() override {
        enabled_ = false;
        timer_.stop();
    }
    void setInterval(int ms) override {
        interval_ = std::max(ms, 0);
        if (enabled_)
            arm();
    }
    int interval() const override { return interval_; }
    bool isEnabled() const override { return enabled_; }

  private:
    void arm() {
        if (interval_ > 0)
            timer_.start(interval_);  // restarts a running countdown
        else
            timer_.stop();
    }

    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

}  // namespace

QtClock::QtClock() {
    elapsed_.start();
}

std::uint32_t QtClock::GetTickCount() {
    return static_cast<std::uint32_t>(elapsed_.elapsed());
}

std::unique_ptr<ITimer> QtClock::createTimer() {
    return std::make_unique<QtTimer>();
}

void QtClock::DoEvents() {
    QCoreApplication::processEvents();
}
