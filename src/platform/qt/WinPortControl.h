#pragma once

#include <QObject>
#include <memory>
#include <optional>

#include "platform/BoardLock.h"
#include "platform/SerialControl.h"

namespace kelvarin {

class WinSerialPort;

// The Win32 port as the front ends hold it: a QObject like the port they hold elsewhere. It
// tells of no arrivals: bytes are taken by the timer's ticks (see the README's Windows notes).
class WinPortControl : public QObject, public SerialControl {
    Q_OBJECT
  public:
    explicit WinPortControl(QObject* parent = nullptr);
    ~WinPortControl() override;

    MaybeError open(const std::string& device, const LineSettings& line) override;
    bool isOpen() const override;
    void close() override;
    // What a handler writes leaves as one burst before the next read, or as soon as the event
    // loop runs, as on the other platforms: a greeting whose answer is read later goes now.
    void write(std::string_view bytes) override;
    std::string read() override;
    int64_t waitForBytes(int64_t emptyPolls) override;
    MaybeError lostReason() const override;

  private:
    std::unique_ptr<WinSerialPort> port_;
    std::optional<BoardLock> board_;  // while open: no other Kelvarin process uses the board
    bool sendQueued_ = false;
};

}  // namespace kelvarin
