#include "link/Connection.h"

#include <algorithm>
#include <limits>
#include <string>

#include "link/Frames.h"
#include "platform/PortNames.h"

namespace kelvarin {

namespace {
constexpr int32_t kHandshakeReadLength = 1024;  // far more than any answer
constexpr const char* kLineFormat = ",n,8,1";   // no parity, 8 data bits, 1 stop bit
// Error numbers of the classic communications control, for the failures that arise before the
// operating system is asked.
constexpr int kInvalidPropertyValue = 380;
constexpr int kInvalidPortNumber = 8002;

// A platform number as a failure result; never 0, which would read as success.
int16_t failureResult(const MaybeError& error) {
    if (!error || error->number == 0 || error->number < std::numeric_limits<int16_t>::min() ||
        error->number > std::numeric_limits<int16_t>::max()) {
        return 1;
    }
    return static_cast<int16_t>(error->number);
}
}  // namespace

std::optional<std::string> greetingAnswer(std::string_view response) {
    if (response.starts_with("qk")) {
        response.remove_prefix(1);
    }
    if (!response.starts_with('k')) {
        return std::nullopt;
    }
    return std::string(response.substr(1));
}

std::string_view withoutRepeats(std::string_view response) {
    for (size_t period = 1; period <= response.size() / 2; ++period) {
        if (response.size() % period != 0) {
            continue;
        }
        const std::string_view once = response.substr(0, period);
        bool repeated = true;
        for (size_t at = period; repeated && at < response.size(); at += period) {
            repeated = response.substr(at, period) == once;
        }
        if (repeated) {
            return once;
        }
    }
    return response;
}

std::string lostPortReason(const SerialControl& port) {
    const MaybeError lost = port.lostReason();
    return lost ? "the port was lost (" + lost->description + ")" : "the port was closed";
}

PortToOpen Connection::portToOpen() const {
    const AppState& st = s_.state;
    if (!st.PortDevicePath.empty()) {
        return {std::nullopt, st.PortDevicePath};
    }
    return {st.PortNumber, portDevice(st.PortNumber, s_.settings)};
}

void Connection::collect(MaybeError error) {
    if (error) {
        pending_ = std::move(error);
    }
}

namespace {
FailureReason openFailureReason(const MaybeError& failure) {
    if (failure && failure->number == kOpenAccessRefused) {
        return FailureReason::Permission;
    }
    if (failure && failure->number == kOpenHeldByAnother) {
        return FailureReason::PortHeld;
    }
    return FailureReason::CannotOpen;
}
}  // namespace

void Connection::showFailure(const PortToOpen& port) {
    if (quiet_) {
        return;
    }
    const std::string what =
        port.comNumber ? "la COM" + std::to_string(*port.comNumber) : port.device;
    const std::string prompt = std::to_string(pending_ ? pending_->number : 0) +
                               " - Impossibile aprire " + what + "\r\n" +
                               (pending_ ? pending_->description : std::string());
    failure_ = prompt.substr(0, prompt.find('\r'));
    failureReason_ = openFailureReason(pending_);
    if (pending_ && !pending_->description.empty()) {
        // The one line names a device once: "1 - Impossibile aprire /dev/x: reason".
        std::string_view reason = pending_->description;
        if (!port.comNumber && reason.starts_with(port.device + ": ")) {
            reason.remove_prefix(port.device.size() + 2);
        }
        failure_ += ": " + std::string(reason);
    }
    s_.window.messageBox.show(prompt, MessageStyle::OkOnly);
}

int16_t Connection::openPhase(int32_t baudRate, const PortToOpen& port) {
    SerialControl& serial = s_.MSComm1;
    s_.log.LogPrint("COM port initialize");
    pending_.reset();
    if (port.comNumber && *port.comNumber < 1) {
        collect(PlatformError{kInvalidPortNumber, "Invalid port number"});
    }
    const std::string settingsText = std::to_string(baudRate) + kLineFormat;
    const std::optional<LineSettings> line = parseLineSettings(settingsText);
    if (!line) {
        collect(PlatformError{kInvalidPropertyValue,
                              "Invalid property value: \"" + settingsText + "\""});
    }
    if (serial.isOpen()) {
        showFailure(port);
        serial.close();
        return failureResult(pending_);
    }
    if (!pending_) {
        collect(serial.open(port.device, *line));
    }
    if (pending_) {
        showFailure(port);
        serial.close();
        return 1;
    }
    return 0;
}

int16_t Connection::handshake(bool regreeting) {
    io_.Flush();
    s_.log.LogPrint("TRYING communication");
    io_.Flush();
    io_.WriteBuf(wire::kQueryRequest);
    // Nothing is painted while the answer is awaited: what was logged must be on screen now.
    s_.window.frmMain.refresh();
    const std::string response = io_.ReadWait(kHandshakeReadLength, kReadTimeout);
    s_.log.LogPrint("response: " + response);
    // Greeted again on a port that stayed open, the device's late answer to the previous
    // greeting can arrive just before its answer to this one: the same answer twice.
    const std::optional<std::string> version =
        greetingAnswer(regreeting ? withoutRepeats(response) : response);
    if (!version) {
        s_.log.LogPrint("K.O. - communication failed...");
        failure_ = response.empty() ? "the device did not answer the greeting"
                                    : "the device's answer to the greeting was not \"k\"";
        failureReason_ = response.empty() ? FailureReason::NoAnswer : FailureReason::BadAnswer;
        io_.Flush();
        return 1;
    }
    // An earlier attempt of the same greeting window may have failed.
    failure_.clear();
    failureReason_.reset();
    firmwareVersion_ = *version;
    s_.log.LogPrint(firmwareVersion_.empty() ? std::string("OK!! ")
                                             : "OK!! - firmware version is " + firmwareVersion_);
    return 0;
}

int16_t Connection::greetOnce(int32_t baudRate, const PortToOpen& port) {
    const int16_t opened = openPhase(baudRate, port);
    return opened != 0 ? opened : handshake(false);
}

int16_t Connection::greet(int32_t baudRate, bool reusable, const PortToOpen& port) {
    if (reusable && s_.MSComm1.isOpen()) {
        s_.log.LogPrint("COM port initialize");
        return handshake(true);
    }
    return greetOnce(baudRate, port);
}

int16_t Connection::quietAttempt(int32_t baudRate, bool reusable, const PortToOpen& port) {
    s_.log.holdLines();
    quiet_ = true;
    const int16_t result = greet(baudRate, reusable, port);
    quiet_ = false;
    return result;
}

// A port that opened stays open between attempts: reopening a USB adapter may
// reset the device it serves. A port that cannot be opened yet, for whatever
// reason, is tried again: a device node that has just appeared may still be
// closed to the user for a moment, and a busy port may be freed.
int16_t Connection::greetUntilAnswered(int32_t baudRate, const PortToOpen& port) {
    bool reusable = false;
    const bool answered = retryWithinGreetingWindow([&] {
        if (quietAttempt(baudRate, reusable, port) == 0) {
            return true;
        }
        s_.log.dropLines();
        reusable = s_.MSComm1.isOpen();
        return false;
    });
    if (answered) {
        s_.log.releaseLines();
        return 0;
    }
    if (stopRequested_ && stopRequested_()) {
        s_.MSComm1.close();
        failure_ = "interrupted while waiting for the device";
        return 1;
    }
    return greet(baudRate, reusable, port);
}

bool Connection::retryWithinGreetingWindow(const std::function<bool()>& attempt) {
    using std::chrono::milliseconds;
    const milliseconds deadline = s_.clock.now() + greetingWindow_;
    for (;;) {
        const bool succeeded = attempt();
        const bool stopped = stopRequested_ && stopRequested_();
        const milliseconds left = stopped ? milliseconds::zero() : deadline - s_.clock.now();
        if (succeeded || left <= milliseconds::zero()) {
            if (observer_ != nullptr && greetingWindow_ > milliseconds::zero()) {
                observer_->waitEnded();
            }
            return succeeded;
        }
        if (observer_ != nullptr) {
            observer_->stillWaiting(left);
        }
        s_.clock.pause(std::min(kRegreetPause, left));
    }
}

int16_t Connection::TryConnect(int32_t baudRate) {
    firmwareVersion_.clear();
    failure_.clear();
    failureReason_.reset();
    const PortToOpen port = portToOpen();
    return greetingWindow_ > std::chrono::milliseconds::zero() ? greetUntilAnswered(baudRate, port)
                                                               : greetOnce(baudRate, port);
}

std::optional<std::string> Connection::probe(const std::string& device) {
    const int16_t result = quietAttempt(s_.state.BaudRate, false, {std::nullopt, device});
    s_.log.dropLines();
    s_.MSComm1.close();
    // What this port sent must not show up as flushed on the next one.
    s_.state.SerBuffer.clear();
    return result == 0 ? std::optional<std::string>(firmwareVersion_) : std::nullopt;
}

void Connection::CloseChannel() {
    if (s_.MSComm1.isOpen()) {
        io_.Flush();
    }
    s_.MSComm1.close();
    s_.log.LogPrint("SERIAL CHANNEL CLOSED");
}

void Connection::clickQuery() {
    s_.state.ConnectResult = TryConnect(s_.state.BaudRate);
    if (s_.state.ConnectResult == 0) {
        io_.Flush();
    }
    CloseChannel();
}

}  // namespace kelvarin
