#pragma once
// The text caret blinks while the user works and rests, shown and steady, after a while without
// a key press or click, as desktops do (GNOME after 10 s). A caret that blinks for ever wakes the
// window twice a second, with a repaint and a round trip to the display each time, while it sits
// open on a port with nothing to do.
#include <QObject>
#include <memory>

#include "platform/Clock.h"

class CaretRest : public QObject {
  public:
    static constexpr int kRestAfterMs = 10000;

    // Watches the whole application's input; the desktop's flash time is taken as it is now and
    // given back on the next key press or click, and when this object goes.
    explicit CaretRest(IClock& clock, int restAfterMs = kRestAfterMs);
    ~CaretRest() override;

    bool resting() const { return resting_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Rest();
    void Wake();

    std::unique_ptr<ITimer> timer_;
    Subscription tick_;
    int flashTime_;
    bool resting_ = false;
};
