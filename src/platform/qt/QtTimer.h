#pragma once

#include <QObject>
#include <QTimer>

#include "platform/Window.h"

namespace kelvarin {

// `Timer1`: a precise timer that may also tick as soon as serial bytes arrive.
class QtTimer : public QObject, public Timer {
    Q_OBJECT
  public:
    explicit QtTimer(QObject* parent = nullptr);

    void setInterval(int milliseconds) override;
    void setEnabled(bool enabled) override;
    int interval() const override { return interval_; }
    bool isEnabled() const override { return enabled_; }

    // Asks for a tick as soon as the event loop is free (bytes have arrived).
    void tickSoon();

  signals:
    void tick();

  private:
    void apply();
    void fire();

    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
    bool tickQueued_ = false;
    bool ticking_ = false;
};

}  // namespace kelvarin
