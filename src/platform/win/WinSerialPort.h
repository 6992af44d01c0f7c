#pragma once

// The serial port on Windows, over Win32 itself. The header leaves <windows.h> out, so that
// code holding the port does not get its macros.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/SerialControl.h"

namespace kelvarin {

// The path CreateFileW opens for a port name given in UTF-8 (see win32PortPath).
std::wstring widePortPath(const std::string& name);

// The serial port over overlapped Win32 I/O. What is written leaves as one burst before the next
// read, wait or close (or at sendPending()); a read never blocks; a wait for bytes blocks on a
// WaitCommEvent, kept pending from one wait to the next. Where WaitCommEvent cannot wait (Wine
// on a pseudo-terminal ends it at once), the wait looks at the port again every millisecond.
class WinSerialPort : public SerialControl {
  public:
    WinSerialPort();
    // Closes the port as close() does.
    ~WinSerialPort() override;
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    MaybeError open(const std::string& device, const LineSettings& line) override;
    bool isOpen() const override { return port_ != kNoHandle; }
    void close() override;
    void write(std::string_view bytes) override;
    std::string read() override;
    int64_t waitForBytes(int64_t emptyPolls) override;
    MaybeError lostReason() const override { return lostReason_; }

    // Sends what was written now: for a holder whose event loop may run before the next read.
    void sendPending();
    // The open port's HANDLE, for GetCommState and the like; INVALID_HANDLE_VALUE while closed.
    void* nativeHandle() const { return port_; }

    // The time one empty poll stands for, as on the other platforms.
    static constexpr int64_t kEmptyPollNs = 5000;
    // The longest a wait blocks before it returns to its caller.
    static constexpr int64_t kLongestBlockNs = 10'000'000;
    // Bytes held back at most before they are sent anyway.
    static constexpr size_t kLargestBurst = 4096;

  private:
    using Clock = std::chrono::steady_clock;
    enum class CommWaitEnd { Events, TimedOut, CannotWait, PortLost };
    struct CommWait;

    std::optional<unsigned long> bytesWaiting();
    std::optional<unsigned long> finishIo(void* overlapped, unsigned long limitMs,
                                          const char* call);
    void blockOnPort(Clock::time_point deadline);
    CommWaitEnd waitForCommEvent(Clock::time_point deadline);
    CommWaitEnd commWaitFailed();
    void pollUntil(Clock::time_point deadline);
    unsigned long writeLimitMs(size_t bytes) const;
    void loseThePort(unsigned long error, const char* call);
    void closePort();

    // INVALID_HANDLE_VALUE, which <windows.h> defines as a cast no constant can hold.
    inline static void* const kNoHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

    void* port_ = kNoHandle;
    void* ioDone_ = nullptr;  // the reads' and writes' event
    std::unique_ptr<CommWait> commWait_;
    // Set once WaitCommEvent has shown that it cannot wait on this port.
    bool pollOnly_ = false;
    std::string device_;
    int32_t baud_ = 0;
    std::string pendingOutput_;
    MaybeError lostReason_;
};

}  // namespace kelvarin
