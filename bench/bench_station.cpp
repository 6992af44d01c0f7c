// A production station with many boards plugged in at the same moment, against one board:
// the seconds from the plugging to the last board's record, and what each worker process
// holds in memory (its proportional set size) while it updates.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchBinary.h"
#include "ChildProcess.h"
#include "RunFolder.h"
#include "SimProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 3;
constexpr int kBoards = 16;

// A file that cannot be opened reads as empty. The callers rely on this: the record may not exist
// yet, and a process's files under /proc go away with it.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Counts newlines, so a record still being written is not counted until its line is complete.
int linesIn(const fs::path& path) {
    const std::string text = readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The processes `pid` started: the station's workers.
std::vector<std::string> childrenOf(int pid) {
    std::vector<std::string> children;
    std::error_code error;
    // Linux lists children per thread, so every task of the process is read. With the error code,
    // opening the folder of a process that has gone gives an empty loop instead of an exception.
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream ids(readFile(task.path() / "children"));
        for (std::string id; ids >> id;) {
            children.push_back(id);
        }
    }
    return children;
}

// Kilobytes of a process's proportional set size; 0 when it has gone.
long pssKb(const std::string& pid) {
    const std::string rollup = readFile("/proc/" + pid + "/smaps_rollup");
    // The newline and the colon pin the match to the Pss line itself, not to longer names such as
    // Pss_Anon. They make up the 5 characters skipped; atol passes over the spaces, so "Pss:
    // 5120 kB" gives 5120.
    const size_t at = rollup.find("\nPss:");
    return at == std::string::npos ? 0 : std::atol(rollup.c_str() + at + 5);
}

// The defaults mark a failed run: -1 for the times and no memory samples.
struct StationRun {
    double seconds = -1;          // plugging to the last record
    double slowestTransfer = -1;  // the longest update, greeting to end frame, as recorded
    std::vector<long> pssKb;      // each worker's, sampled while the updates run
};

// The largest "seconds" of the records: how long the slowest update itself took.
double slowestRecorded(const std::string& records) {
    double slowest = -1;
    for (size_t at = records.find("\"seconds\":"); at != std::string::npos;
         at = records.find("\"seconds\":", at + 1)) {
        // The key with its quotes and colon is 10 characters long, so atof starts right at the
        // value. Without any record the result stays -1.
        slowest = std::max(slowest, std::atof(records.c_str() + at + 10));
    }
    return slowest;
}

// Plugs the boards in by making links in the watched folder, then polls the record file until it
// has one line a board or 180 s have passed. The workers' memory is sampled once on the way.
StationRun stationAtOnce(const kelvarin::bench::RunFolder& runFolder, int boards) {
    using namespace kelvarin;
    const fs::path folder = runFolder / "station";
    // Clears the links and the record of the run before; old record lines would count as boards
    // already done.
    fs::remove_all(folder);
    fs::create_directories(folder / "ports");
    // Declared before the station, so that the devices are destroyed after it.
    std::vector<std::unique_ptr<testing::SimProcess>> devices;
    for (int i = 0; i < boards; ++i) {
        devices.push_back(std::make_unique<testing::SimProcess>(
            bench::simulatorBinary(), std::vector<std::string>{"simulate", "--baud-pace"}));
    }
    const fs::path record = folder / "record.jsonl";
    testing::ChildProcess station(
        bench::hostBinary(),
        {"station", KELVARIN_FULL_HEX, "--port", (folder / "ports" / "*").string(), "--json",
         "--record", record.string()},
        testing::ChildSetup{.workdir = folder.string()});
    std::this_thread::sleep_for(1s);  // past its first listing
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < boards; ++i) {
        fs::create_symlink(devices[static_cast<size_t>(i)]->ptyPath(),
                           folder / "ports" / ("board" + std::to_string(i)));
    }
    StationRun run;
    bool sampled = false;
    while (linesIn(record) < boards && std::chrono::steady_clock::now() - start < 180s) {
        // Halfway through a paced update, every worker is at work.
        if (!sampled && std::chrono::steady_clock::now() - start > 2500ms) {
            for (const std::string& worker : childrenOf(station.pid())) {
                // 0 means that the worker ended between the listing and the reading; it is left
                // out so that it does not pull the median down.
                if (const long kb = pssKb(worker); kb > 0) {
                    run.pssKb.push_back(kb);
                }
            }
            // Set even when no worker was found, so there is one round of samples a run. If all
            // the records are in before 2.5 s, there is none.
            sampled = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Taken before the record is read again and the station is stopped, so that neither adds to
    // the time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string records = readFile(record);
    // A failed board writes a record too, so the number of lines alone does not show success.
    const bool allDone =
        linesIn(record) == boards && records.find("\"outcome\":\"failed\"") == std::string::npos;
    station.sendSignal(SIGINT);
    station.waitForExit(30s);
    fs::remove_all(folder);
    if (!allDone) {
        std::printf("station: %d boards: not all recorded done\n%s", boards, station.err().c_str());
        return {};
    }
    run.seconds = seconds;
    run.slowestTransfer = slowestRecorded(records);
    return run;
}

// Takes its values by copy and sorts them, so the caller's order is kept. There must be at least
// one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-station");
    runFolder.holdFilesOfProgramsStarted();
    std::vector<double> one, many;
    std::vector<double> pss;
    for (int run = 1; run <= kRuns; ++run) {
        const StationRun alone = stationAtOnce(runFolder, 1);
        const StationRun together = stationAtOnce(runFolder, kBoards);
        one.push_back(alone.seconds);
        many.push_back(together.seconds);
        // Only the runs with many boards give memory samples; those of the single board are not
        // used.
        for (const long kb : together.pssKb) {
            pss.push_back(static_cast<double>(kb));
        }
        std::printf(
            "station: run %d: one board %.2f s to its record, %d plugged at once %.2f s "
            "to the last record (%zu workers sampled)\n",
            run, alone.seconds, kBoards, together.seconds, together.pssKb.size());
    }
    const double alone = median(one);
    const double together = median(many);
    std::printf(
        "station: median of %d: %d boards plugged at once, last record after %.2f s against "
        "one board's %.2f s: ratio %.3f (goal: under 1.15)\n",
        kRuns, kBoards, together, alone, together / alone);
    // No samples at all is possible, and neither the median nor back() may be asked of an empty
    // vector.
    if (!pss.empty()) {
        // Sorted here so that back() is the largest sample; median sorts only its own copy.
        std::sort(pss.begin(), pss.end());
        // The samples are in kilobytes of 1024 bytes, so dividing by 1024 gives MiB: 5120 becomes
        // 5.0.
        std::printf(
            "station: worker memory (PSS) while updating: median %.1f MiB, largest "
            "%.1f MiB, over %zu samples\n",
            median(pss) / 1024, pss.back() / 1024, pss.size());
    }
    std::printf("station: %u cores\n", std::thread::hardware_concurrency());
    return 0;
}
