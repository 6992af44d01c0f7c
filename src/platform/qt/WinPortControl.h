#pragma once

#include <QObject>

#include "platform/SerialControl.h"
#include "platform/win/WinSerialPort.h"

namespace kelvarin {

// The Win32 port as the front ends hold it: a QObject like the port they hold elsewhere. Bytes
// are taken by the timer's ticks; bytesArrived is never emitted (see the README's Windows notes).
class WinPortControl : public QObject, public SerialControl {
    Q_OBJECT
  public:
    explicit WinPortControl(QObject* parent = nullptr) : QObject(parent) {}

    MaybeError open(const std::string& device, const LineSettings& line) override {
        return port_.open(device, line);
    }
    bool isOpen() const override { return port_.isOpen(); }
    void close() override { port_.close(); }
    // What a handler writes leaves as one burst before the next read, or as soon as the event
    // loop runs, as on the other platforms: a greeting whose answer is read later goes now.
    void write(std::string_view bytes) override {
        port_.write(bytes);
        if (!sendQueued_) {
            sendQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    sendQueued_ = false;
                    port_.sendPending();
                },
                Qt::QueuedConnection);
        }
    }
    std::string read() override { return port_.read(); }
    int64_t waitForBytes(int64_t emptyPolls) override { return port_.waitForBytes(emptyPolls); }
    MaybeError lostReason() const override { return port_.lostReason(); }

  signals:
    void bytesArrived();

  private:
    WinSerialPort port_;
    bool sendQueued_ = false;
};

}  // namespace kelvarin
