/*
 * Keeps a Win32 serial port and the lock on its board together: the lock is taken before the port
 * opens, and given up when the opening fails or the port is closed. Written bytes go to the port
 * at once, but are sent by a call queued on the event loop.
 */
#include "platform/qt/WinPortControl.h"

#include "platform/qt/SystemSerialControl.h"
#include "platform/win/WinSerialPort.h"

namespace kelvarin {

WinPortControl::WinPortControl(QObject* parent)
    : QObject(parent), port_(std::make_unique<WinSerialPort>()) {}

WinPortControl::~WinPortControl() = default;

MaybeError WinPortControl::open(const std::string& device, const LineSettings& line) {
    // Checked before the lock is taken, so a second opening leaves the lock of the open port
    // alone.
    if (port_->isOpen()) {
        return port_->open(device, line);  // refused as an opening of an open port
    }
    std::variant<BoardLock, PlatformError> board = takeBoardForOpening(device);
    if (auto* held = std::get_if<PlatformError>(&board)) {
        return *held;
    }
    board_ = std::move(std::get<BoardLock>(board));
    MaybeError failure = port_->open(device, line);
    if (failure) {
        board_.reset();
    }
    return failure;
}

bool WinPortControl::isOpen() const {
    return port_->isOpen();
}

void WinPortControl::close() {
    // The port goes first: whoever gets the lock next does not find it still open here.
    port_->close();
    board_.reset();
}

void WinPortControl::write(std::string_view bytes) {
    port_->write(bytes);
    if (!sendQueued_) {
        sendQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before sending, so that a later write queues a call of its own. Writes
                // made until then share this one.
                sendQueued_ = false;
                port_->sendPending();
            },
            Qt::QueuedConnection);
    }
}

std::string WinPortControl::read() {
    return port_->read();
}

int64_t WinPortControl::waitForBytes(int64_t emptyPolls) {
    return port_->waitForBytes(emptyPolls);
}

MaybeError WinPortControl::lostReason() const {
    return port_->lostReason();
}

// The opening changes none of the driver's settings.
void restorePortAfterSignal() {}

// The ticks at their interval take what has arrived.
void tickWhenBytesArrive(SystemSerialControl&, QtTimer&) {}

}  // namespace kelvarin
