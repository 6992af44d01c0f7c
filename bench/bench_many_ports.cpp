// Four paced full updates at once, one command and four simulated devices, against one
// update alone: the wall time of the command and the slowest board's transfer time.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchBinary.h"
#include "ChildProcess.h"
#include "RunFolder.h"
#include "SimProcess.h"

namespace {

// An odd number, so that the element at size / 2 of the sorted values is the true middle one.
constexpr int kRuns = 3;
constexpr int kBoards = 4;

// Both fields at -1 mark a run that failed; flashAtOnce returns this default when not every board
// was updated.
struct Timing {
    double wallSeconds = -1;      // the whole command, conversion and greeting included
    double slowestTransfer = -1;  // the longest "update done ... in S s" it reported
};

// `kelvarin flash` on `boards` paced simulated devices in one command.
Timing flashAtOnce(const kelvarin::bench::RunFolder& runFolder, int boards) {
    using namespace kelvarin;
    // The vector owns the devices until the function returns, so they outlast the command that
    // talks to them.
    std::vector<std::unique_ptr<testing::SimProcess>> devices;
    std::string command = bench::hostBinary() + " flash " + KELVARIN_FULL_HEX;
    for (int i = 0; i < boards; ++i) {
        devices.push_back(std::make_unique<testing::SimProcess>(
            bench::simulatorBinary(), std::vector<std::string>{"simulate", "--baud-pace"}));
        command += " --port " + devices.back()->ptyPath();
    }
    const std::string errPath = (runFolder / "many.err").string();
    // The summary lines are read back from stderr, so it goes to a file while stdout is dropped.
    command += " >/dev/null 2>" + errPath;
    const auto start = std::chrono::steady_clock::now();
    // Returns only when the command has ended, so the wall time runs until the last board is
    // finished.
    const int status = std::system(command.c_str());
    Timing timing;
    timing.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream err(errPath);
    const std::string text{std::istreambuf_iterator<char>(err), {}};
    int done = 0;
    for (size_t at = text.find("update done: "); at != std::string::npos;
         at = text.find("update done: ", at + 1)) {
        // " blocks in " is 11 characters long, so in + 11 is the first digit of the time. From
        // "blocks in 9.70 s" atof reads 9.70 and stops at the space.
        const size_t in = text.find(" blocks in ", at);
        timing.slowestTransfer = std::max(timing.slowestTransfer, std::atof(&text[in + 11]));
        ++done;
    }
    // Success needs both a zero status and one "update done" line for each board; otherwise the
    // captured stderr is printed to show what happened.
    if (status != 0 || done != boards) {
        std::printf("many ports: %d of %d boards done (exit %d)\n%s", done, boards, status,
                    text.c_str());
        return {};
    }
    return timing;
}

// A station with `boards` paced simulated devices plugged in at the same moment (links made
// at once in the folder it watches): the seconds from the plugging to the last result.
double stationAtOnce(const kelvarin::bench::RunFolder& runFolder, int boards) {
    using namespace kelvarin;
    namespace fs = std::filesystem;
    const fs::path ports = runFolder / "ports";
    // Links left by the run before would be boards already present at the first listing, and
    // create_symlink throws on a name that exists.
    fs::remove_all(ports);
    fs::create_directories(ports);
    // Declared before the station, so the devices are destroyed after it and are there for as long
    // as it runs.
    std::vector<std::unique_ptr<testing::SimProcess>> devices;
    for (int i = 0; i < boards; ++i) {
        devices.push_back(std::make_unique<testing::SimProcess>(
            bench::simulatorBinary(), std::vector<std::string>{"simulate", "--baud-pace"}));
    }
    testing::ChildProcess station(bench::hostBinary(), {"station", KELVARIN_FULL_HEX, "--port",
                                                        (ports / "*").string(), "--json"});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past its first listing
    // The clock starts before the first link is made, so the time the station takes to notice the
    // boards is part of the result.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < boards; ++i) {
        fs::create_symlink(devices[static_cast<size_t>(i)]->ptyPath(),
                           ports / ("board" + std::to_string(i)));
    }
    // Counts the result events in the station's output, scanning it from the start on each call,
    // so there is no position to keep between polls.
    const auto results = [&station] {
        const std::string out = station.out();
        int count = 0;
        for (size_t at = out.find("\"event\":\"result\""); at != std::string::npos;
             at = out.find("\"event\":\"result\"", at + 1)) {
            ++count;
        }
        return count;
    };
    // A board that never reports ends the wait after 120 s; the count is then short and the check
    // below rejects the run. Polling every 5 ms bounds how finely the end is timed.
    while (results() < boards &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the final checks and the shutdown, so that neither is counted.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed board also sends a result and so satisfies the loop above; the outcome has to be
    // looked at separately. More results than boards also reject the run.
    const bool allDone =
        results() == boards && station.out().find("\"outcome\":\"failed\"") == std::string::npos;
    // The station is told to stop and waited for before its folder is removed, so the links do not
    // vanish under it while it is working.
    station.sendSignal(SIGINT);
    station.waitForExit(std::chrono::seconds(30));
    fs::remove_all(ports);
    if (!allDone) {
        std::printf("station: %d boards: not all done\n%s", boards, station.err().c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-many");
    // Must come before the first program is started: children inherit the working folder and
    // XDG_CONFIG_HOME as they are at that moment.
    runFolder.holdFilesOfProgramsStarted();
    // The pointer to member lets one function serve both fields. It sorts a copy, so the timings
    // keep their run order, and it needs at least one timing: 9.8, 10.1 and 9.9 sort to 9.8, 9.9,
    // 10.1, and index 3 / 2 = 1 gives 9.9.
    const auto median = [](const std::vector<Timing>& timings, double Timing::*field) {
        std::vector<double> values;
        for (const Timing& t : timings) {
            values.push_back(t.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // Two boards as well as four: with more boards than cores, the handshakes' busy waits
    // (bounded by a count of empty polls) share the cores and last longer.
    std::vector<Timing> one, two, four;
    // The sizes take turns within each run, so a slow change in the machine's load falls on all of
    // them rather than on one.
    for (int run = 1; run <= kRuns; ++run) {
        one.push_back(flashAtOnce(runFolder, 1));
        two.push_back(flashAtOnce(runFolder, 2));
        four.push_back(flashAtOnce(runFolder, kBoards));
        std::printf(
            "many ports: run %d: one board %.2f s (transfer %.2f s), 2 at once %.2f s (slowest "
            "transfer %.2f s), %d at once %.2f s (slowest transfer %.2f s)\n",
            run, one.back().wallSeconds, one.back().slowestTransfer, two.back().wallSeconds,
            two.back().slowestTransfer, kBoards, four.back().wallSeconds,
            four.back().slowestTransfer);
    }
    const double oneWall = median(one, &Timing::wallSeconds);
    const double oneTransfer = median(one, &Timing::slowestTransfer);
    // The pairs hold pointers, so the timings are not copied into the list.
    for (const auto& [boards, timings] : {std::pair{2, &two}, std::pair{kBoards, &four}}) {
        const double wall = median(*timings, &Timing::wallSeconds);
        const double transfer = median(*timings, &Timing::slowestTransfer);
        std::printf(
            "many ports: median of %d: %d boards at once %.2f s against one %.2f s: ratio %.3f "
            "(goal: under 1.05); slowest transfer %.2f s against %.2f s: ratio %.3f\n",
            kRuns, boards, wall, oneWall, wall / oneWall, transfer, oneTransfer,
            transfer / oneTransfer);
    }
    // The measured binary may be another build without this command; a nonzero status from its
    // help is taken to mean so.
    const std::string hasStation =
        kelvarin::bench::hostBinary() + " station --help >/dev/null 2>&1";
    if (std::system(hasStation.c_str()) != 0) {
        std::printf("station: not in this build\n");
        std::printf("many ports: %u cores\n", std::thread::hardware_concurrency());
        // Not a failure: the figures for `flash` have been printed by now.
        return 0;
    }
    std::vector<double> stationOne, stationFour;
    for (int run = 1; run <= kRuns; ++run) {
        stationOne.push_back(stationAtOnce(runFolder, 1));
        stationFour.push_back(stationAtOnce(runFolder, kBoards));
        std::printf("station: run %d: one board %.2f s, %d plugged at once %.2f s\n", run,
                    stationOne.back(), kBoards, stationFour.back());
    }
    // Sorted in place, which loses the run order; each run's figures are already printed.
    std::sort(stationOne.begin(), stationOne.end());
    std::sort(stationFour.begin(), stationFour.end());
    const double alone = stationOne[stationOne.size() / 2];
    const double together = stationFour[stationFour.size() / 2];
    std::printf(
        "station: median of %d: %d boards plugged at once done in %.2f s against one %.2f s: "
        "ratio %.3f (goal: under 1.05)\n",
        kRuns, kBoards, together, alone, together / alone);
    std::printf("many ports: %u cores\n", std::thread::hardware_concurrency());
    return 0;
}
