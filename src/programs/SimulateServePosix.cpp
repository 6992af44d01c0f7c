/*
 * Serves the simulated device in a fixed order: stop signals are hooked up before the terminal
 * opens, the path is announced, and the run's summary then becomes the exit status.
 */
#include <atomic>
#include <cstdio>

#include "platform/StopSignals.h"
#include "programs/SimulateServe.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

std::atomic<bool> stopRequested{false};

}  // namespace

int serveSimulatedDevice(sim::RunnerOptions options, CommandLog& log,
                         const std::function<void(const std::string&)>& report) {
    stop_signals::raiseFlagOnStop(stopRequested);
    stop_signals::ignoreBrokenPipe();
    // Read before the move below, which may leave ttyPath empty.
    const bool servesTerminal = !options.ttyPath.empty();
    sim::PtyRunner runner(std::move(options), report);
    if (const auto error = runner.open()) {
        report(
            (servesTerminal ? "cannot serve the terminal: " : "cannot create a pseudo-terminal: ") +
            *error);
        return kExitFailed;
    }
    log.print(stdout, "PTY " + runner.hostPath() + "\n");
    // Into a pipe stdout is block-buffered, so a waiting reader would not see the path while run()
    // serves.
    std::fflush(stdout);
    const sim::RunSummary summary = runner.run(stopRequested);
    // Called before the status is worked out, so protocol errors cannot short-circuit the write.
    const bool flashWritten = runner.writeFlashAtExit();
    return summary.protocolErrors > 0 || summary.dumpFailed || !flashWritten ? kExitFailed
                                                                             : kExitDone;
}

}  // namespace kelvarin
