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
    void write(std::string_view bytes) override { port_.write(bytes); }
    std::string read() override { return port_.read(); }
    int64_t waitForBytes(int64_t emptyPolls) override { return port_.waitForBytes(emptyPolls); }
    MaybeError lostReason() const override { return port_.lostReason(); }

  signals:
    void bytesArrived();

  private:
    WinSerialPort port_;
};

}  // namespace kelvarin
