/*
 * Both waits spin a local QEventLoop on the calling thread, so timers and notifiers run while a
 * test waits.
 */
#include "EventLoop.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With loop as its context, this timer is dropped if done() ends the wait early.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return done();
}

void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}
