#include "link/Connection.h"

#include <algorithm>
#include <limits>
#include <string>

#include "link/Frames.h"

namespace kelvarin {

namespace {
constexpr int32_t kHandshakeReadLength = 1024;  // far more than any answer
constexpr const char* kLineFormat = ",n,8,1";   // no parity, 8 data bits, 1 stop bit

// A platform number as a failure result; never 0, which would read as success.
int16_t failureResult(const MaybeError& error) {
    if (!error || error->number == 0 || error->number < std::numeric_limits<int16_t>::min() ||
        error->number > std::numeric_limits<int16_t>::max()) {
        return 1;
    }
    return static_cast<int16_t>(error->number);
}
}  // namespace

std::string lostPortReason(const SerialControl& port) {
    const MaybeError lost = port.lostReason();
    return lost ? "the port was lost (" + lost->description + ")" : "the port was closed";
}

void Connection::collect(MaybeError error) {
    if (error) {
        pending_ = std::move(error);
    }
}

void Connection::showFailure() {
    if (quiet_) {
        return;
    }
    // A device chosen by its path has no COM number worth showing.
    const std::string& device = s_.state.PortDevicePath;
    const std::string port =
        device.empty() ? " - Impossibile aprire la COM" + std::to_string(s_.MSComm1.commPort())
                       : " - Impossibile aprire " + device;
    const std::string prompt = std::to_string(pending_ ? pending_->number : 0) + port + "\r\n" +
                               (pending_ ? pending_->description : std::string());
    failure_ = prompt.substr(0, prompt.find('\r'));
    if (pending_ && !pending_->description.empty()) {
        failure_ += ": " + pending_->description;
    }
    s_.window.messageBox.show(prompt, MessageStyle::OkOnly);
}

int16_t Connection::openPhase(int32_t baudRate) {
    SerialControl& port = s_.MSComm1;
    s_.log.LogPrint("COM port initialize");
    pending_.reset();
    collect(port.setCommPort(s_.state.PortNumber));
    port.setDevicePath(s_.state.PortDevicePath);
    collect(port.setSettings(std::to_string(baudRate) + kLineFormat));
    collect(port.setRThreshold(1));
    if (port.portOpen()) {
        showFailure();
        port.setPortOpen(false);
        return failureResult(pending_);
    }
    collect(port.setPortOpen(true));
    if (pending_) {
        showFailure();
        port.setPortOpen(false);
        return 1;
    }
    return 0;
}

int16_t Connection::handshake() {
    io_.Flush();
    s_.log.LogPrint("TRYING communication");
    io_.Flush();
    io_.WriteBuf(wire::kQueryRequest);
    std::string response = io_.ReadWait(kHandshakeReadLength, kReadTimeout);
    s_.log.LogPrint("response: " + response);
    if (response.rfind("qk", 0) == 0) {
        response.erase(0, 1);
    }
    if (response.empty() || response[0] != 'k') {
        s_.log.LogPrint("K.O. - communication failed...");
        failure_ = response.empty() ? "the device did not answer the greeting"
                                    : "the device's answer to the greeting was not \"k\"";
        io_.Flush();
        return 1;
    }
    firmwareVersion_ = response.substr(1);
    s_.log.LogPrint(firmwareVersion_.empty() ? std::string("OK!! ")
                                             : "OK!! - firmware version is " + firmwareVersion_);
    return 0;
}

int16_t Connection::greetOnce(int32_t baudRate) {
    const int16_t opened = openPhase(baudRate);
    return opened != 0 ? opened : handshake();
}

int16_t Connection::greet(int32_t baudRate, bool reusable) {
    if (reusable && s_.MSComm1.portOpen()) {
        s_.log.LogPrint("COM port initialize");
        return handshake();
    }
    return greetOnce(baudRate);
}

int16_t Connection::quietAttempt(int32_t baudRate, bool reusable) {
    s_.log.holdLines();
    quiet_ = true;
    const int16_t result = greet(baudRate, reusable);
    quiet_ = false;
    return result;
}

// A port that opened stays open between attempts: reopening a USB adapter may
// reset the device it serves. A port that cannot be opened yet, for whatever
// reason, is tried again: a device node that has just appeared may still be
// closed to the user for a moment, and a busy port may be freed.
int16_t Connection::greetUntilAnswered(int32_t baudRate) {
    bool reusable = false;
    const bool answered = retryWithinGreetingWindow([&] {
        if (quietAttempt(baudRate, reusable) == 0) {
            return true;
        }
        s_.log.dropLines();
        reusable = s_.MSComm1.portOpen();
        return false;
    });
    if (answered) {
        s_.log.releaseLines();
        return 0;
    }
    return greet(baudRate, reusable);
}

bool Connection::retryWithinGreetingWindow(const std::function<bool()>& attempt) {
    using std::chrono::milliseconds;
    const milliseconds deadline = s_.clock.now() + greetingWindow_;
    for (;;) {
        const bool succeeded = attempt();
        const milliseconds left = deadline - s_.clock.now();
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
    return greetingWindow_ > std::chrono::milliseconds::zero() ? greetUntilAnswered(baudRate)
                                                               : greetOnce(baudRate);
}

std::optional<std::string> Connection::probe() {
    const int16_t result = quietAttempt(s_.state.BaudRate, false);
    s_.log.dropLines();
    s_.MSComm1.setPortOpen(false);
    // What this port sent must not show up as flushed on the next one.
    s_.state.SerBuffer.clear();
    return result == 0 ? std::optional<std::string>(firmwareVersion_) : std::nullopt;
}

void Connection::CloseChannel() {
    if (s_.MSComm1.portOpen()) {
        io_.Flush();
    }
    s_.MSComm1.setPortOpen(false);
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
