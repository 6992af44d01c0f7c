#pragma once

#include <QSerialPort>
#include <functional>

#include "platform/SerialControl.h"
#include "platform/SettingsStore.h"
#include "platform/qt/LowLatencyRequest.h"

namespace kelvarin {

// The serial control over QSerialPort. Writes reach the wire at once; a read
// never blocks beyond a short floor that keeps empty polls evenly paced.
class QtSerialControl : public QObject, public SerialControl {
    Q_OBJECT
  public:
    explicit QtSerialControl(const SettingsStore& settings, QObject* parent = nullptr);

    // A device path that replaces the COMn mapping and the core's choice for
    // the whole run (the command line's --port, the demo's pseudo-terminal).
    void setDeviceOverride(const std::string& path) { deviceOverride_ = path; }
    // The device the next opening uses.
    std::string devicePath() const;
    // How an opened port asks for low latency; tests replace the driver calls.
    void setLowLatencyRequest(LowLatencyRequest request) { lowLatency_ = std::move(request); }

    MaybeError setCommPort(int16_t portNumber) override;
    int16_t commPort() const override { return commPort_; }
    void setDevicePath(const std::string& path) override { chosenDevice_ = path; }
    MaybeError setSettings(const std::string& settings) override;
    MaybeError setRThreshold(int threshold) override;
    bool portOpen() const override { return port_.isOpen(); }
    MaybeError setPortOpen(bool open) override;
    void output(uint8_t byte) override;
    std::string input() override;
    MaybeError lostReason() const override { return lostReason_; }

    // How long an empty poll keeps looking for input.
    static constexpr int64_t kEmptyPollFloorNs = 5000;
    // A yield longer than this handed the core to another program, not to the
    // kernel's own short work.
    static constexpr int64_t kLongestYieldNs = 500000;
    static constexpr int kPollsWithoutYieldAfterALongOne = 10000;
    // Bytes held back at most before they are sent anyway.
    static constexpr qsizetype kLargestBurst = 4096;

  signals:
    // Bytes are waiting to be read.
    void bytesArrived();

  private:
    MaybeError open();
    void sendPending();
    void loseThePort(const QString& why);
    bool checkForLoss();
    void yieldToTheKernel();
    bool isLoss(QSerialPort::SerialPortError error) const;
    bool lineHungUp() const;

    const SettingsStore& settings_;
    QSerialPort port_;
    int16_t commPort_ = 0;
    int32_t baud_ = 115200;
    QSerialPort::Parity parity_ = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits_ = QSerialPort::Data8;
    QSerialPort::StopBits stopBits_ = QSerialPort::OneStop;
    std::string deviceOverride_;
    std::string chosenDevice_;
    QByteArray pendingOutput_;
    int pollsWithoutYield_ = 0;
    MaybeError lostReason_;
    LowLatencyRequest lowLatency_;
};

// "115200,n,8,1" into its parts; false when any part is not a valid setting.
struct LineSettings {
    int32_t baud;
    QSerialPort::Parity parity;
    QSerialPort::DataBits dataBits;
    QSerialPort::StopBits stopBits;
};
std::optional<LineSettings> parseLineSettings(const std::string& text);

}  // namespace kelvarin
