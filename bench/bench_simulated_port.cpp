// The demo's sample (404 blocks) flashed by the core through the simulated device inside the
// process, in real time, with Timer1 ticking every 2 ms as a front end's timer does: the
// transfer's seconds against the wire limit, and the whole job's, greeting included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "FakeSettings.h"
#include "FakeWindow.h"
#include "RunFolder.h"
#include "app/Controller.h"
#include "programs/SimulatedPort.h"

namespace {

constexpr int kRuns = 3;
constexpr int kBlocks = 404;
constexpr double kBytesPerBlock = 105;  // 101 out, 4 back
constexpr double kByteSeconds = 86.8e-6;

struct Run {
    bool done = false;
    double transferSeconds = 0;
    double jobSeconds = 0;
};

// Ticks as a timer does: on its grid, without a burst of ticks to catch up after a late one.
Run flashOnce() {
    using namespace kelvarin;
    using Clock = std::chrono::steady_clock;
    SimulatedPort port;
    testing::FakeWindow window;
    testing::MemorySettings settings;
    Controller core{port, window.parts(), settings};
    core.usePortForThisRun(PortChoice{.devicePath = "simulated"});
    const auto start = Clock::now();
    core.updateFirmware({KELVARIN_SAMPLE_HEX, [](const std::string&) { return false; }});
    auto next = Clock::now();
    while (core.status().updateRunning) {
        next = std::max(next + std::chrono::milliseconds(window.Timer1.interval()), Clock::now());
        std::this_thread::sleep_until(next);
        core.tickTimer1();
    }
    const TransferReport& report = core.status().transfer;
    return {report.outcome == TransferReport::Outcome::Done && port.device().endFrameSeen(),
            report.seconds, std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-simulated-port");
    std::filesystem::current_path(runFolder.path());  // temp.bin lands here
    const double wireLimit = kBlocks * kBytesPerBlock * kByteSeconds;
    std::vector<double> transfers;
    for (int i = 1; i <= kRuns; ++i) {
        const Run run = flashOnce();
        if (!run.done) {
            std::printf("simulated port: run %d did not finish the update\n", i);
            return 1;
        }
        transfers.push_back(run.transferSeconds);
        std::printf(
            "simulated port: run %d: transfer %.2f s (ratio %.3f to the wire limit), "
            "whole job %.2f s\n",
            i, run.transferSeconds, run.transferSeconds / wireLimit, run.jobSeconds);
    }
    std::sort(transfers.begin(), transfers.end());
    std::printf("simulated port: median transfer %.2f s against the wire limit %.2f s\n",
                transfers[transfers.size() / 2], wireLimit);
    return 0;
}
