#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Controller.h"
#include "cli/ConsoleWindow.h"
#include "core/LogFile.h"
#include "platform/PortNames.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/SystemSerialControl.h"

namespace kelvarin {

// "waiting for the device... 5 s left" on `out`, rewritten in place, and wiped when the
// wait ends.
class WaitingLine : public GreetingObserver {
  public:
    explicit WaitingLine(std::FILE* out) : out_(out) {}
    void stillWaiting(std::chrono::milliseconds left) override;
    void waitEnded() override;

  private:
    std::FILE* out_;
    size_t shown_ = 0;  // characters of the line now on the terminal
};

// Why --port auto found no single port: in words, and as a class.
struct AutomaticPortFailure {
    std::string message;  // empty when it found one
    FailureReason reason = FailureReason::NoAnswer;
};

class CliFrontEnd;
// The result line of --json when --port auto found no single port.
void printAutomaticPortFailure(std::string_view command, const CliFrontEnd& frontEnd);

// The core with console window parts, for one command-line job. A
// QCoreApplication must exist.
class CliFrontEnd {
  public:
    // Runs start-up, then applies the --port choice, if any (not stored). The log goes to
    // `logStream`, and to `logFile` too when there is one. The core talks through `port` when
    // given (the demo's device inside the program), else through the system's serial port.
    explicit CliFrontEnd(const std::optional<PortChoice>& port, std::FILE* logStream = stdout,
                         LogFile* logFile = nullptr, SerialControl* otherPort = nullptr);

    // With --port auto, greets the USB serial ports and uses the one whose device answers;
    // false, once stderr says why, when none or several answer. True for any other choice.
    bool settleAutomaticPort();
    // With --port auto --all: every USB serial port whose device answers, the scan going on
    // within the wait until `expected` devices answer; none, once stderr says why, when none
    // does. Fewer than expected are said on stderr too.
    std::vector<std::string> answeringAutomaticPorts(size_t expected = 1);
    // Why settleAutomaticPort failed; empty when it did not.
    const AutomaticPortFailure& automaticPortFailure() const { return automaticPortFailure_; }
    // Where --port auto finds the ports: the system's list, unless a test gives its own.
    void setPortLister(PortLister lister) { portLister_ = std::move(lister); }

    // Greetings keep trying for `window` (--wait); the wait shows on stderr when it is a
    // terminal.
    void waitForDevice(std::chrono::milliseconds window);

    // The question about code outside the image, answered by --allow-outside.
    CodeOutsideAnswer allowOutsideAnswer(bool given);

    Controller& core() { return controller_; }
    SystemSerialControl& serial() { return serial_; }
    ConsoleWindow& window() { return window_; }

  private:
    PortScanResult scanAutomaticPorts(size_t wanted = 1);
    // "kelvarin: TEXT" on stderr, and in the log file.
    void tell(const std::string& text);

    QtSettingsStore settings_{QtSettingsStore::Access::ReadOnly};
    SystemSerialControl serial_;
    ConsoleWindow window_;
    RecordingLogView log_;
    Controller controller_;
    WaitingLine waitingLine_{stderr};
    LogFile* logFile_;
    bool automaticPort_ = false;
    AutomaticPortFailure automaticPortFailure_;
    PortLister portLister_;
};

}  // namespace kelvarin
