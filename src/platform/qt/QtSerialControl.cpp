#include "platform/qt/QtSerialControl.h"

#include <QElapsedTimer>
#ifdef Q_OS_UNIX
#include <poll.h>
#endif
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/SystemPorts.h"
#include "platform/qt/QtTimer.h"
#include "platform/qt/SystemSerialControl.h"

namespace kelvarin {

namespace {
// The error number of the classic communications control for an opening of an open port.
constexpr int kPortAlreadyOpen = 8005;
static_assert(kOpenAccessRefused == QSerialPort::PermissionError);

PlatformError openFailure(const QSerialPort& port, const std::string& device) {
    std::string why = device + ": " + port.errorString().toStdString();
#ifdef Q_OS_LINUX
    if (port.error() == QSerialPort::PermissionError) {
        why += std::string(" (if another program does not hold the port, ") + kDialoutHint + ")";
    }
#endif
    return PlatformError{static_cast<int>(port.error()), why};
}

QSerialPort::Parity qtParity(Parity parity) {
    switch (parity) {
        case Parity::Even:
            return QSerialPort::EvenParity;
        case Parity::Odd:
            return QSerialPort::OddParity;
        case Parity::Mark:
            return QSerialPort::MarkParity;
        case Parity::Space:
            return QSerialPort::SpaceParity;
        case Parity::None:
            break;
    }
    return QSerialPort::NoParity;
}
}  // namespace

std::string describeLoss(const std::string& device, bool deviceExists, bool hungUp,
                         const std::string& failedCall) {
    if (!deviceExists) {
        return device + ": the device went away";
    }
    if (hungUp) {
        return device + ": the line hung up";
    }
    return device + ": " + failedCall;
}

QtSerialControl::QtSerialControl(QObject* parent) : QObject(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialControl::bytesArrived);
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (port_.isOpen() && isLoss(error)) {
            loseThePort();
        }
    });
}

QtSerialControl::~QtSerialControl() {
    closePort();
}

// The line settings are given before the opening, so that the opening applies them: the port
// never runs at another speed in between.
MaybeError QtSerialControl::open(const std::string& device, const LineSettings& line) {
    if (port_.isOpen()) {
        return PlatformError{kPortAlreadyOpen, "Port already open"};
    }
    lostReason_.reset();
    std::variant<BoardLock, PlatformError> board = takeBoardForOpening(device);
    if (auto* held = std::get_if<PlatformError>(&board)) {
        return *held;
    }
    board_ = std::move(std::get<BoardLock>(board));
    device_ = device;
    port_.setPortName(QString::fromStdString(device));
    port_.setBaudRate(line.baud);
    port_.setParity(qtParity(line.parity));
    port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    if (!port_.open(QIODevice::ReadWrite)) {
        PlatformError failure = openFailure(port_, device);
        port_.clearError();
        board_.reset();
        return failure;
    }
    port_.clearError();
    flagsToRestore_ = lowLatency_(static_cast<int>(port_.handle()));
    return std::nullopt;
}

void QtSerialControl::close() {
    sendPending();
    closePort();
}

void QtSerialControl::closePort() {
    if (port_.isOpen() && flagsToRestore_) {
        lowLatency_.restore(static_cast<int>(port_.handle()), *flagsToRestore_);
    }
    flagsToRestore_.reset();
    port_.close();
    board_.reset();
}

void QtSerialControl::write(std::string_view bytes) {
    if (!port_.isOpen() || bytes.empty()) {
        return;
    }
    // Bytes written back to back leave as one burst: before the next read,
    // before closing, or as soon as the event loop runs, whichever is first.
    if (pendingOutput_.isEmpty()) {
        QMetaObject::invokeMethod(this, &QtSerialControl::sendPending, Qt::QueuedConnection);
    }
    pendingOutput_.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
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

std::string QtSerialControl::read() {
    sendPending();
    if (!port_.isOpen()) {
        return {};
    }
    // readAll() alone sees only what the event loop has already taken from the port. The wait
    // may have found the port lost and closed it already.
    port_.waitForReadyRead(0);
    if (checkForLoss() || !port_.isOpen()) {
        return {};
    }
    const QByteArray bytes = port_.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

int64_t QtSerialControl::waitForBytes(int64_t emptyPolls) {
    sendPending();
    if (!port_.isOpen()) {
        return std::max<int64_t>(emptyPolls, 1);  // nothing can come: the wait is over
    }
    if (port_.bytesAvailable() > 0) {
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    blockOnPort(std::clamp<int64_t>(emptyPolls, 1, kLongestBlockNs / kEmptyPollNs) * kEmptyPollNs);
    return std::max<int64_t>(waited.nsecsElapsed() / kEmptyPollNs, 1);
}

void QtSerialControl::blockOnPort(int64_t nanoseconds) {
#ifdef Q_OS_UNIX
    pollfd line{static_cast<int>(port_.handle()), POLLIN, 0};
    const timespec limit{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
    ::ppoll(&line, 1, &limit, nullptr);
#else
    port_.waitForReadyRead(static_cast<int>(std::max<int64_t>(nanoseconds / 1'000'000, 1)));
#endif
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

bool QtSerialControl::checkForLoss() {
    const QSerialPort::SerialPortError error = port_.error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
        port_.clearError();
        return false;
    }
    if (port_.isOpen() && isLoss(error)) {
        loseThePort();
        return true;
    }
    port_.clearError();
    return false;
}

// Qt's own text for a loss may be an earlier call's error (a refused driver request leaves
// "Inappropriate ioctl for device" behind): the line's state says what happened.
void QtSerialControl::loseThePort() {
    std::error_code unreadable;
    const bool exists = std::filesystem::exists(device_, unreadable);
    lostReason_ = PlatformError{
        static_cast<int>(port_.error()),
        describeLoss(device_, exists, lineHungUp(), port_.errorString().toStdString())};
    closePort();
    port_.clearError();
}

void restorePortAfterSignal() {
    LowLatencyRequest::restoreAfterSignal();
}

void tickWhenBytesArrive(SystemSerialControl& port, QtTimer& timer) {
    QObject::connect(&port, &QtSerialControl::bytesArrived, &timer, &QtTimer::tickSoon);
}

}  // namespace kelvarin
