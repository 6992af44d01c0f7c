/*
 * Runs a repeating tick that can also be asked for early. Both ways pass through fire(), which
 * drops a tick once the timer is stopped.
 */
#include "platform/qt/QtTimer.h"

namespace kelvarin {

QtTimer::QtTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QtTimer::fire);
}

void QtTimer::setInterval(int milliseconds) {
    interval_ = milliseconds;
    apply();
}

void QtTimer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void QtTimer::apply() {
    // start() on a running timer begins the interval afresh.
    if (enabled_ && interval_ > 0) {
        timer_.start(interval_);
    } else {
        timer_.stop();
    }
}

void QtTimer::tickSoon() {
    // Many requests before the loop runs give one tick.
    if (tickQueued_ || !timer_.isActive()) {
        return;
    }
    tickQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the tick, so a request made during it can queue another.
            tickQueued_ = false;
            fire();
        },
        Qt::QueuedConnection);
}

void QtTimer::fire() {
    // Ticks never nest; one that comes while a tick runs is not needed.
    if (ticking_ || !timer_.isActive()) {
        return;
    }
    ticking_ = true;
    emit tick();
    ticking_ = false;
}

}  // namespace kelvarin
