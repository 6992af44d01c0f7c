#pragma once

#include <QSerialPort>
#include <optional>
#include <string>

#include "platform/BoardLock.h"
#include "platform/SerialControl.h"
#include "platform/qt/LowLatencyRequest.h"

namespace kelvarin {

// Why a port was lost, from the line's state, or from the call that failed when the line is
// still there: "/dev/ttyUSB0: the device went away". Never an error left from an earlier call.
std::string describeLoss(const std::string& device, bool deviceExists, bool hungUp,
                         const std::string& failedCall);

// The serial port over QSerialPort. What is written leaves as one burst before the next read,
// before closing, or when the event loop runs; a read never blocks; a wait for bytes blocks on
// the port and wakes as soon as they come.
class QtSerialControl : public QObject, public SerialControl {
    Q_OBJECT
  public:
    explicit QtSerialControl(QObject* parent = nullptr);
    // Closes the port as close() does, the driver's flags put back.
    ~QtSerialControl() override;

    // How an opened port asks for low latency; tests replace the driver calls.
    void setLowLatencyRequest(LowLatencyRequest request) { lowLatency_ = std::move(request); }

    MaybeError open(const std::string& device, const LineSettings& line) override;
    bool isOpen() const override { return port_.isOpen(); }
    void close() override;
    void write(std::string_view bytes) override;
    std::string read() override;
    int64_t waitForBytes(int64_t emptyPolls) override;
    MaybeError lostReason() const override { return lostReason_; }

    // The time one empty poll stands for. A bare poll costs about 3 us on the machines
    // measured, less on faster ones: a wait counted in polls gets its length from this.
    static constexpr int64_t kEmptyPollNs = 5000;
    // The longest a wait blocks before it looks at the port again.
    static constexpr int64_t kLongestBlockNs = 10'000'000;
    // Bytes held back at most before they are sent anyway.
    static constexpr qsizetype kLargestBurst = 4096;

  signals:
    // Bytes are waiting to be read.
    void bytesArrived();

  private:
    void sendPending();
    // Closes the port; the driver's flags found at opening go back first.
    void closePort();
    void loseThePort();
    bool checkForLoss();
    bool isLoss(QSerialPort::SerialPortError error) const;
    bool lineHungUp() const;
    // Blocks until the port is readable or has hung up, for at most `nanoseconds`.
    void blockOnPort(int64_t nanoseconds);

    QSerialPort port_;
    std::optional<BoardLock> board_;  // while open: no other Kelvarin process uses the board
    std::string device_;
    QByteArray pendingOutput_;
    MaybeError lostReason_;
    LowLatencyRequest lowLatency_;
    std::optional<int> flagsToRestore_;
};

}  // namespace kelvarin
