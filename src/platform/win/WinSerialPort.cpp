#include "platform/win/WinSerialPort.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/WideText.h"
#include "platform/win/WinPortRules.h"

namespace kelvarin {

static_assert(win32::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(win32::kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(win32::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(win32::kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(win32::kErrorNotReady == ERROR_NOT_READY);
static_assert(win32::kErrorBadCommand == ERROR_BAD_COMMAND);
static_assert(win32::kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(win32::kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(win32::kErrorBrokenPipe == ERROR_BROKEN_PIPE);
static_assert(win32::kErrorOperationAborted == ERROR_OPERATION_ABORTED);
static_assert(win32::kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED);
static_assert(win32::kErrorDeviceRemoved == ERROR_DEVICE_REMOVED);
static_assert(win32::kNoParity == NOPARITY && win32::kOddParity == ODDPARITY &&
              win32::kEvenParity == EVENPARITY && win32::kMarkParity == MARKPARITY &&
              win32::kSpaceParity == SPACEPARITY);
static_assert(win32::kOneStopBit == ONESTOPBIT && win32::kTwoStopBits == TWOSTOPBITS);

namespace {

// The error number of the classic communications control for an opening of an open port.
constexpr int kPortAlreadyOpen = 8005;
// A read asks only for what waits, so it ends at once; this is for a driver that misbehaves.
constexpr DWORD kReadLimitMs = 1000;
// A write's limit beyond the time the line itself needs for the burst.
constexpr DWORD kWriteSlackMs = 2000;
// How long closing waits for a pending WaitCommEvent to end.
constexpr DWORD kCommWaitEndLimitMs = 500;

HANDLE handle(void* h) {
    return static_cast<HANDLE>(h);
}

// The system's one line for an error, without its closing full stop.
std::string systemText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? utf8Of(std::wstring_view(buffer, length)) : std::string();
    LocalFree(buffer);
    while (!text.empty() &&
           (std::isspace(static_cast<unsigned char>(text.back())) != 0 || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(error) : text;
}

PlatformError setupFailure(const std::string& device, const char* call) {
    const DWORD error = GetLastError();
    return PlatformError{static_cast<int>(error), device + ": " + call + ": " + systemText(error)};
}

void applyLine(DCB& dcb, const CommLine& line) {
    dcb.BaudRate = line.baud;
    dcb.ByteSize = line.byteSize;
    dcb.Parity = line.parity;
    dcb.StopBits = line.stopBits;
    dcb.fParity = line.checkParity;
    dcb.fBinary = TRUE;
    // The boot loader drives no handshake line and knows no XON/XOFF: any flow control would
    // hold bytes back for good.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // Otherwise a framing error stops every read and write until ClearCommError.
    dcb.fAbortOnError = FALSE;
}

MaybeError configure(HANDLE port, const std::string& device, const LineSettings& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        return setupFailure(device, "GetCommState");
    }
    applyLine(dcb, commLineFor(line));
    if (!SetCommState(port, &dcb)) {
        return setupFailure(device, "SetCommState");
    }
    // A read returns at once with what waits; writes have no time-out of the driver's.
    COMMTIMEOUTS returnAtOnce{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(port, &returnAtOnce)) {
        return setupFailure(device, "SetCommTimeouts");
    }
    if (!SetCommMask(port, EV_RXCHAR | EV_ERR)) {
        return setupFailure(device, "SetCommMask");
    }
    if (!PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        return setupFailure(device, "PurgeComm");
    }
    return std::nullopt;
}

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) {
        return 0;
    }
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

std::wstring widePortPath(const std::string& name) {
    return utf16Of(win32PortPath(name));
}

// The WaitCommEvent in flight: Windows writes its event mask and its OVERLAPPED when it ends,
// so both outlive the call that started it.
struct WinSerialPort::CommWait {
    OVERLAPPED io{};
    DWORD events = 0;
    bool pending = false;
    HANDLE ended = nullptr;
};

WinSerialPort::WinSerialPort()
    : ioDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      commWait_(std::make_unique<CommWait>()) {
    commWait_->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WinSerialPort::~WinSerialPort() {
    close();
    if (commWait_->ended != nullptr) {
        CloseHandle(commWait_->ended);
    }
    if (ioDone_ != nullptr) {
        CloseHandle(handle(ioDone_));
    }
}

MaybeError WinSerialPort::open(const std::string& device, const LineSettings& line) {
    if (isOpen()) {
        return PlatformError{kPortAlreadyOpen, "Port already open"};
    }
    lostReason_.reset();
    pendingOutput_.clear();
    pollOnly_ = false;
    device_ = device;
    baud_ = line.baud;
    if (ioDone_ == nullptr || commWait_->ended == nullptr) {
        return PlatformError{0, device + ": no event for overlapped I/O"};
    }
    HANDLE port = CreateFileW(widePortPath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return openFailure(device, error, systemText(error));
    }
    if (MaybeError failure = configure(port, device, line)) {
        CloseHandle(port);
        return failure;
    }
    port_ = port;
    return std::nullopt;
}

void WinSerialPort::close() {
    sendPending();
    closePort();
}

void WinSerialPort::write(std::string_view bytes) {
    if (!isOpen() || bytes.empty()) {
        return;
    }
    pendingOutput_.append(bytes);
    if (pendingOutput_.size() >= kLargestBurst) {
        sendPending();
    }
}

void WinSerialPort::sendPending() {
    if (!isOpen() || pendingOutput_.empty()) {
        pendingOutput_.clear();
        return;
    }
    const std::string burst = std::exchange(pendingOutput_, std::string());
    OVERLAPPED io{};
    io.hEvent = handle(ioDone_);
    if (!WriteFile(handle(port_), burst.data(), static_cast<DWORD>(burst.size()), nullptr, &io)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return loseThePort(error, "WriteFile");
        }
    }
    const std::optional<DWORD> sent = finishIo(&io, writeLimitMs(burst.size()), "WriteFile");
    if (sent && *sent != burst.size()) {
        loseThePort(ERROR_WRITE_FAULT, "WriteFile");
    }
}

// Twice the line's own time for the burst, 10 bits a byte, and some slack.
unsigned long WinSerialPort::writeLimitMs(size_t bytes) const {
    const uint64_t lineMs = baud_ > 0 ? bytes * 10 * 1000 / static_cast<uint64_t>(baud_) : 0;
    return static_cast<DWORD>(kWriteSlackMs + 2 * lineMs);
}

std::string WinSerialPort::read() {
    sendPending();
    if (!isOpen()) {
        return {};
    }
    const std::optional<DWORD> waiting = bytesWaiting();
    // Only what waits is asked for: Wine leaves a read of an empty port pending, whatever the
    // time-outs say.
    if (!waiting || *waiting == 0) {
        return {};
    }
    std::string bytes(*waiting, '\0');
    OVERLAPPED io{};
    io.hEvent = handle(ioDone_);
    if (!ReadFile(handle(port_), bytes.data(), *waiting, nullptr, &io)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            loseThePort(error, "ReadFile");
            return {};
        }
    }
    const std::optional<DWORD> received = finishIo(&io, kReadLimitMs, "ReadFile");
    bytes.resize(received.value_or(0));
    return bytes;
}

// Line errors (framing, parity, overrun) are cleared here and otherwise left to the protocol,
// whose checksums and replies catch what they spoil.
std::optional<unsigned long> WinSerialPort::bytesWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle(port_), &errors, &status)) {
        loseThePort(GetLastError(), "ClearCommError");
        return std::nullopt;
    }
    return status.cbInQue;
}

// Waits for an overlapped read or write; past `limitMs` it is cancelled and the port counts as
// lost. Returns the bytes it moved.
std::optional<unsigned long> WinSerialPort::finishIo(void* overlapped, unsigned long limitMs,
                                                     const char* call) {
    auto& io = *static_cast<OVERLAPPED*>(overlapped);
    DWORD moved = 0;
    if (WaitForSingleObject(io.hEvent, limitMs) != WAIT_OBJECT_0) {
        // The OVERLAPPED is the caller's: the I/O must be over before it returns.
        CancelIoEx(handle(port_), &io);
        GetOverlappedResult(handle(port_), &io, &moved, TRUE);
        loseThePort(ERROR_TIMEOUT, call);
        return std::nullopt;
    }
    if (!GetOverlappedResult(handle(port_), &io, &moved, FALSE)) {
        loseThePort(GetLastError(), call);
        return std::nullopt;
    }
    return moved;
}

int64_t WinSerialPort::waitForBytes(int64_t emptyPolls) {
    sendPending();
    if (!isOpen()) {
        return std::max<int64_t>(emptyPolls, 1);  // nothing can come: the wait is over
    }
    const std::optional<DWORD> waiting = bytesWaiting();
    if (!waiting || *waiting > 0) {
        return 1;
    }
    const Clock::time_point start = Clock::now();
    const int64_t limitNs =
        std::clamp<int64_t>(emptyPolls, 1, kLongestBlockNs / kEmptyPollNs) * kEmptyPollNs;
    blockOnPort(start + std::chrono::nanoseconds(limitNs));
    return std::max<int64_t>((Clock::now() - start) / std::chrono::nanoseconds(kEmptyPollNs), 1);
}

void WinSerialPort::blockOnPort(Clock::time_point deadline) {
    while (isOpen() && !pollOnly_) {
        switch (waitForCommEvent(deadline)) {
            case CommWaitEnd::Events: {
                // EV_RXCHAR may stand for bytes already read, EV_ERR for a line error: only
                // bytes that wait end the wait.
                const std::optional<DWORD> waiting = bytesWaiting();
                if (!waiting || *waiting > 0) {
                    return;
                }
                break;
            }
            case CommWaitEnd::CannotWait:
                pollOnly_ = true;
                break;
            case CommWaitEnd::TimedOut:
            case CommWaitEnd::PortLost:
                return;
        }
    }
    if (isOpen()) {
        pollUntil(deadline);
    }
}

// The WaitCommEvent is left pending when the time is up, for the next wait to take over:
// cancelling it was seen to hang under Wine.
WinSerialPort::CommWaitEnd WinSerialPort::waitForCommEvent(Clock::time_point deadline) {
    CommWait& wait = *commWait_;
    if (!wait.pending) {
        wait.io = OVERLAPPED{};
        wait.io.hEvent = wait.ended;
        wait.events = 0;
        ResetEvent(wait.ended);
        if (!WaitCommEvent(handle(port_), &wait.events, &wait.io) &&
            GetLastError() != ERROR_IO_PENDING) {
            return commWaitFailed();
        }
        wait.pending = true;
        // Bytes that came between the caller's look and the wait's start.
        const std::optional<DWORD> waiting = bytesWaiting();
        if (!waiting) {
            return CommWaitEnd::PortLost;
        }
        if (*waiting > 0) {
            return CommWaitEnd::Events;
        }
    }
    if (WaitForSingleObject(wait.ended, millisecondsUntil(deadline)) != WAIT_OBJECT_0) {
        return CommWaitEnd::TimedOut;
    }
    wait.pending = false;
    DWORD ignored = 0;
    if (!GetOverlappedResult(handle(port_), &wait.io, &ignored, FALSE) || wait.events == 0) {
        return commWaitFailed();
    }
    return CommWaitEnd::Events;
}

// A WaitCommEvent that fails, or ends with no event, either lost the port or cannot wait on it
// (Wine on a pseudo-terminal ends every one at once, aborted: it asks for modem lines that a
// pseudo-terminal does not have). The port answering says which.
WinSerialPort::CommWaitEnd WinSerialPort::commWaitFailed() {
    return bytesWaiting() ? CommWaitEnd::CannotWait : CommWaitEnd::PortLost;
}

void WinSerialPort::pollUntil(Clock::time_point deadline) {
    for (;;) {
        const std::optional<DWORD> waiting = bytesWaiting();
        if (!waiting || *waiting > 0 || Clock::now() >= deadline) {
            return;
        }
        Sleep(1);
    }
}

void WinSerialPort::loseThePort(unsigned long error, const char* call) {
    lostReason_ = PlatformError{static_cast<int>(error),
                                lossDescription(device_, error, call, systemText(error))};
    closePort();
}

void WinSerialPort::closePort() {
    if (!isOpen()) {
        return;
    }
    CommWait& wait = *commWait_;
    // A new event mask ends a pending WaitCommEvent at once, without the CancelIo that hangs
    // under Wine; closing the handle ends it otherwise.
    if (wait.pending) {
        SetCommMask(handle(port_), 0);
        WaitForSingleObject(wait.ended, kCommWaitEndLimitMs);
    }
    CloseHandle(handle(port_));
    port_ = kNoHandle;
    if (wait.pending) {
        WaitForSingleObject(wait.ended, kCommWaitEndLimitMs);
        wait.pending = false;
    }
    pendingOutput_.clear();
}

}  // namespace kelvarin
