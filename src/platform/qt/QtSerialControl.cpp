#include "platform/qt/QtSerialControl.h"

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <poll.h>
#endif
#include <charconv>
#include <sstream>
#include <vector>

#include "platform/PortNames.h"
#include "platform/SystemPorts.h"

namespace kelvarin {

namespace {
// Error numbers of the classic communications control, for the failures that
// arise in this adapter rather than in the operating system.
constexpr int kInvalidPropertyValue = 380;
constexpr int kInvalidPortNumber = 8002;
constexpr int kPortAlreadyOpen = 8005;

std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

std::optional<QSerialPort::Parity> parityFrom(const std::string& letter) {
    if (letter == "n" || letter == "N")
        return QSerialPort::NoParity;
    if (letter == "e" || letter == "E")
        return QSerialPort::EvenParity;
    if (letter == "o" || letter == "O")
        return QSerialPort::OddParity;
    if (letter == "m" || letter == "M")
        return QSerialPort::MarkParity;
    if (letter == "s" || letter == "S")
        return QSerialPort::SpaceParity;
    return std::nullopt;
}

std::optional<int> numberFrom(const std::string& digits) {
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

PlatformError openFailure(const QSerialPort& port, const std::string& device) {
    std::string why = device + ": " + port.errorString().toStdString();
#ifdef Q_OS_LINUX
    if (port.error() == QSerialPort::PermissionError) {
        why += std::string(" (if another program does not hold the port, ") + kDialoutHint + ")";
    }
#endif
    return PlatformError{static_cast<int>(port.error()), why};
}
}  // namespace

std::optional<LineSettings> parseLineSettings(const std::string& text) {
    const std::vector<std::string> fields = splitFields(text);
    if (fields.size() != 4) {
        return std::nullopt;
    }
    const auto baud = numberFrom(fields[0]);
    const auto parity = parityFrom(fields[1]);
    const auto dataBits = numberFrom(fields[2]);
    const auto stopBits = numberFrom(fields[3]);
    if (!baud || *baud <= 0 || !parity || !dataBits || *dataBits < 5 || *dataBits > 8 ||
        !stopBits || (*stopBits != 1 && *stopBits != 2)) {
        return std::nullopt;
    }
    return LineSettings{*baud, *parity, static_cast<QSerialPort::DataBits>(*dataBits),
                        *stopBits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop};
}

QtSerialControl::QtSerialControl(const SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialControl::bytesArrived);
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (port_.isOpen() && isLoss(error)) {
            loseThePort(port_.errorString());
        }
    });
}

std::string QtSerialControl::devicePath() const {
    if (!deviceOverride_.empty()) {
        return deviceOverride_;
    }
    return chosenDevice_.empty() ? portDevice(commPort_, settings_) : chosenDevice_;
}

MaybeError QtSerialControl::setCommPort(int16_t portNumber) {
    if (portNumber < 1) {
        return PlatformError{kInvalidPortNumber, "Invalid port number"};
    }
    commPort_ = portNumber;
    return std::nullopt;
}

MaybeError QtSerialControl::setSettings(const std::string& settings) {
    const std::optional<LineSettings> parsed = parseLineSettings(settings);
    if (!parsed) {
        return PlatformError{kInvalidPropertyValue, "Invalid property value: \"" + settings + "\""};
    }
    baud_ = parsed->baud;
    parity_ = parsed->parity;
    dataBits_ = parsed->dataBits;
    stopBits_ = parsed->stopBits;
    return std::nullopt;
}

MaybeError QtSerialControl::setRThreshold(int threshold) {
    if (threshold < 0) {
        return PlatformError{kInvalidPropertyValue, "Invalid property value"};
    }
    return std::nullopt;
}

MaybeError QtSerialControl::setPortOpen(bool open) {
    if (!open) {
        sendPending();
        port_.close();
        return std::nullopt;
    }
    if (port_.isOpen()) {
        return PlatformError{kPortAlreadyOpen, "Port already open"};
    }
    return this->open();
}

MaybeError QtSerialControl::open() {
    lostReason_.reset();
    const std::string device = devicePath();
    port_.setPortName(QString::fromStdString(device));
    if (!port_.open(QIODevice::ReadWrite)) {
        PlatformError failure = openFailure(port_, device);
        port_.clearError();
        return failure;
    }
    // A pseudo-terminal ignores the speed and refuses the modem lines; only a
    // refused line format is worth reporting.
    const bool applied = port_.setBaudRate(baud_) && port_.setParity(parity_) &&
                         port_.setDataBits(dataBits_) && port_.setStopBits(stopBits_);
    if (!applied) {
        PlatformError failure{static_cast<int>(port_.error()),
                              device + ": " + port_.errorString().toStdString()};
        port_.close();
        port_.clearError();
        return failure;
    }
    port_.clearError();
    lowLatency_(static_cast<int>(port_.handle()));
    return std::nullopt;
}

void QtSerialControl::output(uint8_t byte) {
    if (!port_.isOpen()) {
        return;
    }
    // Bytes written back to back leave as one burst: before the next read,
    // before closing, or as soon as the event loop runs, whichever is first.
    if (pendingOutput_.isEmpty()) {
        QMetaObject::invokeMethod(this, &QtSerialControl::sendPending, Qt::QueuedConnection);
    }
    pendingOutput_.append(static_cast<char>(byte));
    if (pendingOutput_.size() >= kLargestBurst) {
        sendPending();
    }
}

void QtSerialControl::sendPending() {
    if (pendingOutput_.isEmpty() || !port_.isOpen()) {
        pendingOutput_.clear();
        return;
    }
    const qint64 written = port_.write(pendingOutput_);
    pendingOutput_.clear();
    if (written < 0) {
        checkForLoss();
        return;
    }
    // flush() says false when everything already went out: not a failure.
    port_.flush();
    checkForLoss();
}

std::string QtSerialControl::input() {
    sendPending();
    if (!port_.isOpen()) {
        return {};
    }
    QElapsedTimer floor;
    floor.start();
    while (port_.bytesAvailable() == 0) {
        port_.waitForReadyRead(0);
        if (checkForLoss() || port_.bytesAvailable() > 0 ||
            floor.nsecsElapsed() >= kEmptyPollFloorNs) {
            break;
        }
        yieldToTheKernel();
    }
    if (!port_.isOpen()) {
        return {};
    }
    const QByteArray bytes = port_.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A read of nothing after a spurious wake-up shows as ReadError with a stale
// reason, and a full output buffer as a passing error whose bytes Qt sends
// later: only a hung-up line is a lost port.
bool QtSerialControl::isLoss(QSerialPort::SerialPortError error) const {
    const bool failure = error == QSerialPort::ResourceError || error == QSerialPort::WriteError ||
                         error == QSerialPort::ReadError;
    return failure && lineHungUp();
}

bool QtSerialControl::lineHungUp() const {
#ifdef Q_OS_UNIX
    pollfd line{static_cast<int>(port_.handle()), POLLIN, 0};
    return ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return true;  // no cheaper check here: trust the error
#endif
}

// Lets the kernel's tty work run on this core, so that replies are not held
// up while it polls. On a busy machine a yield hands the core to another
// program for a whole time slice: then polls go on without yielding for a
// while, so that a wait counted in polls keeps its length.
void QtSerialControl::yieldToTheKernel() {
    if (pollsWithoutYield_ > 0) {
        --pollsWithoutYield_;
        return;
    }
    QElapsedTimer yielded;
    yielded.start();
    QThread::yieldCurrentThread();
    if (yielded.nsecsElapsed() > kLongestYieldNs) {
        pollsWithoutYield_ = kPollsWithoutYieldAfterALongOne;
    }
}

bool QtSerialControl::checkForLoss() {
    const QSerialPort::SerialPortError error = port_.error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
        port_.clearError();
        return false;
    }
    if (port_.isOpen() && isLoss(error)) {
        loseThePort(port_.errorString());
        return true;
    }
    port_.clearError();
    return false;
}

void QtSerialControl::loseThePort(const QString& why) {
    lostReason_ =
        PlatformError{static_cast<int>(port_.error()), devicePath() + ": " + why.toStdString()};
    port_.close();
    port_.clearError();
}

}  // namespace kelvarin
