#include "CaretRest.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretRest::CaretRest(IClock& clock, int restAfterMs)
    : timer_(clock.createTimer()), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
    timer_->setInterval(restAfterMs);
    tick_ = timer_->subscribe([this] { Rest(); });
    timer_->start();
    QCoreApplication::instance()->installEventFilter(this);
}

CaretRest::~CaretRest() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (resting_)
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::InputMethod:
            Wake();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// A flash time of 0 stops every line edit's blink timer and leaves its caret drawn.
void CaretRest::Rest() {
    timer_->stop();
    if (resting_ || flashTime_ <= 0)
        return;
    resting_ = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretRest::Wake() {
    // Counted again from this input; start() alone would keep the countdown already running.
    timer_->stop();
    timer_->start();
    if (!resting_)
        return;
    resting_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}
