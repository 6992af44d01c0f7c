#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/FailureReason.h"
#include "link/ByteIo.h"

namespace kelvarin {

// The device's positive answer to the greeting: its version text, what follows the "k" after at
// most one echoed "q"; nothing when the answer is not positive.
std::optional<std::string> greetingAnswer(std::string_view response);
// The response once when it is one text repeated ("k1.07k1.07": "k1.07"), else as it is.
std::string_view withoutRepeats(std::string_view response);

// Why the port is no longer open, for a log line: "the port was lost (reason)".
std::string lostPortReason(const SerialControl& port);

// Told while TryConnect keeps greeting a device that has not answered yet.
class GreetingObserver {
  public:
    virtual ~GreetingObserver() = default;
    // After each attempt that failed while time is left, before the next one.
    virtual void stillWaiting(std::chrono::milliseconds left) = 0;
    // The wait is over; the lines of the attempt that ends it follow.
    virtual void waitEnded() = 0;
};

// What an opening opens: COMn, or a device named by its path.
struct PortToOpen {
    std::optional<int16_t> comNumber;  // COMn, when no device was chosen by its path
    std::string device;                // the device itself
};

// Opening and closing the port, the connect handshake, and "query firmware".
class Connection {
  public:
    // Between attempts while waiting for a device: short enough to catch a boot
    // loader's window, long enough to leave the processor to others.
    static constexpr std::chrono::milliseconds kRegreetPause{200};

    Connection(Session& session, ByteIo& io) : s_(session), io_(io) {}

    // 0 when the port is open and the device answered "k"; nonzero otherwise.
    // Within a greeting window, attempts repeat until the device answers; those
    // made while time is left report nothing, and the one made when time is up
    // reports as a single greeting does.
    int16_t TryConnect(int32_t baudRate);
    // How long TryConnect keeps greeting; zero: one greeting.
    void waitForDeviceFor(std::chrono::milliseconds window) { greetingWindow_ = window; }
    void setGreetingObserver(GreetingObserver* observer) { observer_ = observer; }
    // Asked between attempts: true ends a greeting window at once, as if time were up.
    void setStopRequest(std::function<bool()> stopRequested) {
        stopRequested_ = std::move(stopRequested);
    }
    // Runs `attempt` until it succeeds or the greeting window is over, pausing between
    // attempts and telling the observer; once without a window. Whether one succeeded.
    bool retryWithinGreetingWindow(const std::function<bool()>& attempt);
    // One greeting of `device`, as an opening greets it, that reports nothing and closes the
    // port after it; the port choice stays as it is. The device's version text when it
    // answered.
    std::optional<std::string> probe(const std::string& device);
    // Logs and discards what is pending, closes the port, logs the closing line.
    void CloseChannel();
    // Click of `query`.
    void clickQuery();
    // The port the next opening opens: the device chosen by its path, else COMn.
    PortToOpen portToOpen() const;
    // What the device said of its firmware at the last greeting; empty when it said nothing.
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    // Why the last TryConnect failed, on one line; empty after a success.
    const std::string& failure() const { return failure_; }
    // Its class; nothing after a success.
    std::optional<FailureReason> failureReason() const { return failureReason_; }

  private:
    // 0 when the port opened cleanly; otherwise TryConnect's result.
    int16_t openPhase(int32_t baudRate, const PortToOpen& port);
    int16_t handshake(bool regreeting);
    // The answer to an earlier greeting that came while the next was due, read whole.
    std::optional<std::string> lateAnswer();
    // Greets the device; what came back, read whole.
    std::string greetAndRead();
    // Waits until every greeting sent has had its `answer`, discarding those that follow the
    // `response` taken.
    void waitUntilInStep(const std::string& response, const std::string& answer);
    int16_t greetOnce(int32_t baudRate, const PortToOpen& port);
    int16_t greetUntilAnswered(int32_t baudRate, const PortToOpen& port);
    // `reusable`: a port found open was opened by this wait; it is greeted
    // again, not reopened.
    int16_t greet(int32_t baudRate, bool reusable, const PortToOpen& port);
    // A greeting with its lines held and no message box.
    int16_t quietAttempt(int32_t baudRate, bool reusable, const PortToOpen& port);
    void collect(MaybeError error);
    void showFailure(const PortToOpen& port);

    Session& s_;
    ByteIo& io_;
    MaybeError pending_;  // the latest failure of the opening phase
    std::string firmwareVersion_;
    std::string failure_;
    std::optional<FailureReason> failureReason_;
    std::chrono::milliseconds greetingWindow_{0};
    GreetingObserver* observer_ = nullptr;
    std::function<bool()> stopRequested_;
    bool quiet_ = false;
    // When each greeting was sent on the port as it is open: answers possibly owed.
    std::deque<std::chrono::milliseconds> greetingsSent_;
};

}  // namespace kelvarin
