#include "cli/FlashCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Arguments.h"
#include "cli/CliSession.h"
#include "cli/CommandLine.h"

namespace kelvarin {

namespace {

using Clock = std::chrono::steady_clock;

std::string minutesAndSeconds(double seconds) {
    const int whole = static_cast<int>(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
    return text;
}

// A progress line on stderr when it is a terminal; the exit status when done.
class FlashProgress : public TransferObserver {
  public:
    explicit FlashProgress(bool show) : show_(show) {}

    void transferStarted(const TransferReport&) override { started_ = Clock::now(); }
    void transferProgress(const TransferReport& report) override {
        if (show_) {
            draw(report);
        }
    }
    void transferEnded(const TransferReport& report) override {
        if (show_) {
            draw(report);
            std::fputc('\n', stderr);
        }
        std::fflush(stdout);
        std::fprintf(stderr, "kelvarin: %s\n", describeResult(report).c_str());
        QCoreApplication::exit(report.outcome == TransferReport::Outcome::Done ? kExitDone
                                                                               : kExitFailed);
    }

  private:
    void draw(const TransferReport& report) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const int total = std::max(report.blocksToSend, 1);
        const double done = static_cast<double>(report.blocksSent) / total;
        const double left = done > 0 ? elapsed / done - elapsed : 0;
        std::fprintf(stderr, "\r%3d%%  %d/%d blocks  %d resends  %s elapsed  %s left ",
                     static_cast<int>(done * 100), report.blocksSent, report.blocksToSend,
                     report.resends, minutesAndSeconds(elapsed).c_str(),
                     minutesAndSeconds(left).c_str());
    }

    bool show_;
    Clock::time_point started_ = Clock::now();
};

int exitStatusBeforeTransfer(NewFirmware::Outcome outcome) {
    return outcome == NewFirmware::Outcome::FileNotUsable ? kExitRefused : kExitFailed;
}

}  // namespace

int runFlash(int argc, char** argv) {
    const JobArguments args =
        parseJobArguments(argc, argv, {.takesFile = true, .takesAllowOutside = true});
    if (!args.error.empty()) {
        return usageError(args.error);
    }
    QCoreApplication app(argc, argv);
    CliSession session(args.port, args.positional.front());
    session.window().messageBox.answerQuestions("--allow-outside", args.allowOutside);
    return runUpdate(session);
}

int runUpdate(CliSession& session) {
    FlashProgress progress(isatty(STDERR_FILENO) != 0);
    session.core().setTransferObserver(&progress);
    session.core().clickFirmware();
    const NewFirmware::Outcome outcome = session.core().newFirmware().lastOutcome();
    const TransferReport& report = session.core().transfer().report();
    int status = exitStatusBeforeTransfer(outcome);
    if (outcome == NewFirmware::Outcome::TransferStarted) {
        status = report.outcome == TransferReport::Outcome::Running
                     ? QCoreApplication::exec()
                     : (report.outcome == TransferReport::Outcome::Done ? kExitDone : kExitFailed);
    }
    session.core().setTransferObserver(nullptr);
    return status;
}

}  // namespace kelvarin
