#include "cli/FlashCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/CliFrontEnd.h"
#include "cli/CommandLine.h"
#include "cli/Options.h"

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
    std::optional<PortChoice> port;
    bool allowOutside = false;
    std::chrono::milliseconds wait{0};
    const Option options[] = {portOption(port), flagOption("--allow-outside", allowOutside),
                              waitOption(wait)};
    const CommandSyntax syntax{
        .command = "flash", .options = options, .words = {1, 1, "one HEX file"}};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    QCoreApplication app(argc, argv);
    CliFrontEnd frontEnd(port, parsed.words.front());
    frontEnd.window().messageBox.answerQuestions("--allow-outside", allowOutside);
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        return kExitFailed;
    }
    return runUpdate(frontEnd);
}

int runUpdate(CliFrontEnd& frontEnd) {
    FlashProgress progress(isatty(STDERR_FILENO) != 0);
    frontEnd.core().setTransferObserver(&progress);
    frontEnd.core().clickFirmware();
    const CoreStatus core = frontEnd.core().status();
    int status = exitStatusBeforeTransfer(core.firmwareOutcome);
    if (core.firmwareOutcome == NewFirmware::Outcome::TransferStarted) {
        const TransferReport& report = core.transfer;
        status = report.outcome == TransferReport::Outcome::Running
                     ? QCoreApplication::exec()
                     : (report.outcome == TransferReport::Outcome::Done ? kExitDone : kExitFailed);
    }
    frontEnd.core().setTransferObserver(nullptr);
    return status;
}

}  // namespace kelvarin
