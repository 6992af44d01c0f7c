/*
 * Joins the controller to the console window, the log and the process's interrupts for a
 * command-line run. When the port is automatic, a scan of the USB ports must settle it, or list
 * all answering boards, before a job uses one. A failed scan is told on stderr and kept, so that
 * the JSON result can report it later.
 */
#include "cli/CliFrontEnd.h"

#include <string>

#include "commandkit/Options.h"
#include "platform/Console.h"
#include "platform/qt/Interrupts.h"
#include "platform/qt/QtPortList.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += (text.empty() ? "" : ", ") + path;
    }
    return text;
}

// Why --port auto found no single port; nothing when it did.
std::optional<AutomaticPortFailure> whyNoSinglePort(const PortScanResult& scan) {
    if (scan.tried.empty()) {
        return AutomaticPortFailure{"no USB serial ports found", FailureReason::NoAnswer};
    }
    if (scan.answering.empty()) {
        return AutomaticPortFailure{
            "no device answered on the USB serial ports: " + joined(scan.tried),
            FailureReason::NoAnswer};
    }
    if (scan.answering.size() > 1) {
        std::vector<std::string> paths;
        for (const AnsweringPort& port : scan.answering) {
            paths.push_back(port.path);
        }
        return AutomaticPortFailure{"devices answer on several USB serial ports: " + joined(paths) +
                                        "; choose one with --port PATH",
                                    FailureReason::SeveralDevices};
    }
    return std::nullopt;
}

}  // namespace

// Reports the failure kept by the latest scan. An interrupt takes precedence over its reason,
// since a wait that was cut short can also look like a missing answer.
void printAutomaticPortFailure(std::string_view command, const CliFrontEnd& frontEnd) {
    const AutomaticPortFailure& failure = frontEnd.automaticPortFailure();
    printJsonLine(jsonEvent("result", command)
                      .text("port", kAutomaticPort)
                      .outcome(kExitFailed)
                      .reason(Interrupts::requested() ? FailureReason::Interrupted : failure.reason)
                      .text("message", failure.message));
}

void WaitingLine::stillWaiting(std::chrono::milliseconds left) {
    // Rounds up, so 1001 ms shows as 2 s and the display reaches 0 only when no time is left.
    const long long seconds = (left.count() + 999) / 1000;
    const std::string line = "waiting for the device... " + std::to_string(seconds) + " s left";
    // Spaces cover what a longer line left behind.
    const size_t cover = shown_ > line.size() ? shown_ - line.size() : 0;
    // The line is redrawn in place with a carriage return. Going from "10 s" to "9 s" shortens it
    // by one, so one space is added; the flush is needed because no newline ends it.
    std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(cover), "");
    std::fflush(out_);
    shown_ = line.size();
}

// Blanks the line and returns to its start, so the next message begins on an empty one. Without a
// shown line it prints nothing.
void WaitingLine::waitEnded() {
    if (shown_ > 0) {
        std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_), "");
        std::fflush(out_);
        shown_ = 0;
    }
}

// Members are built in declaration order, whatever the order here, so window_ must be declared
// before log_ and controller_, which take parts of it.
CliFrontEnd::CliFrontEnd(const std::optional<PortChoice>& port, std::FILE* logStream,
                         LogFile* logFile, SerialControl* otherPort)
    : window_(logStream),
      log_(window_.Rich, logFile),
      controller_(otherPort != nullptr ? *otherPort : serial_, withLogView(window_.parts(), log_),
                  settings_),
      logFile_(logFile) {
    window_.messageBox.recordTo(logFile);
    tickWhenBytesArrive(serial_, window_.Timer1);
    // The handler captures this object, which therefore has to stay at its address while the timer
    // can tick.
    QObject::connect(&window_.Timer1, &QtTimer::tick, [this] { controller_.tickTimer1(); });
    // A wait for the device gives up on Ctrl-C or SIGTERM, when the command handles them.
    controller_.setStopRequest(&Interrupts::requested);
    if (port) {
        controller_.loadForThisRun(*port);
    } else {
        controller_.load();
    }
    automaticPort_ = port && port->automatic;
}

void CliFrontEnd::tell(const std::string& text) {
    printAndRecord(stderr, "kelvarin: " + text + "\n", logFile_);
}

PortScanResult CliFrontEnd::scanAutomaticPorts(size_t wanted) {
    // A lister set on the front end takes the place of the system's port list.
    return controller_.scanUsbPorts(portLister_ ? portLister_ : listSystemPorts, wanted);
}

CodeOutsideAnswer CliFrontEnd::allowOutsideAnswer(bool given) {
    return [this, given](const std::string& question) {
        return answerByOption(question, "--allow-outside", given, logFile_);
    };
}

bool CliFrontEnd::settleAutomaticPort() {
    if (!automaticPort_) {
        return true;
    }
    // One answer is enough to end the wait, yet a pass greets every USB port, so a second device
    // answering in that pass is still noticed.
    const PortScanResult scan = scanAutomaticPorts();
    const std::optional<AutomaticPortFailure> failure = whyNoSinglePort(scan);
    // Stored on success too, which clears the failure of an earlier scan.
    automaticPortFailure_ = failure.value_or(AutomaticPortFailure{});
    if (failure) {
        tell(failure->message);
        return false;
    }
    // front() is valid here because the lack of a failure means exactly one port answered.
    controller_.usePortForThisRun(PortChoice{.devicePath = scan.answering.front().path});
    controller_.logPortInUse();
    tell("using " + scan.answering.front().path + ", where the device answers");
    return true;
}

std::vector<std::string> CliFrontEnd::answeringAutomaticPorts(size_t expected) {
    const PortScanResult scan = scanAutomaticPorts(expected);
    std::vector<std::string> paths;
    for (const AnsweringPort& port : scan.answering) {
        paths.push_back(port.path);
    }
    const std::optional<AutomaticPortFailure> failure =
        paths.empty() ? whyNoSinglePort(scan) : std::nullopt;
    automaticPortFailure_ = failure.value_or(AutomaticPortFailure{});
    // Fewer boards than expected are only announced: with 3 of 4 answering, the three paths are
    // still returned and the caller decides.
    if (!paths.empty() && paths.size() < expected) {
        tell(std::to_string(paths.size()) + " of " + std::to_string(expected) +
             " expected boards answered");
    }
    tell(failure ? failure->message : "devices answer on " + joined(paths) + "; updating them all");
    return paths;
}

void CliFrontEnd::waitForDevice(std::chrono::milliseconds window) {
    controller_.waitForDeviceFor(window);
    // The countdown redraws its line with carriage returns, which suits a terminal but would pile
    // up in redirected output; there no observer is set.
    controller_.setGreetingObserver(console::isTerminal(stderr) ? &waitingLine_ : nullptr);
}

}  // namespace kelvarin
