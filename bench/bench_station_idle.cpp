// A station with no board: the share of one core it uses over 20 s, watching every USB serial
// port and watching one folder (--port 'FOLDER/*'); then how soon a board plugged into that
// folder is noticed.
#include <unistd.h>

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
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = 20s;
constexpr int kPlugs = 5;

// User and system time of the process `pid` so far (all its threads), in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), {}};
    // The command's name may hold spaces; the fields after it start with the state (field 3).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() < 13) {
        return -1;
    }
    const double ticks = std::atof(field[11].c_str()) + std::atof(field[12].c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time its threads have spent on a processor, in seconds, as the scheduler counts it (to the
// nanosecond, where /proc/PID/stat counts clock ticks).
double runSeconds(pid_t pid) {
    double nanoseconds = 0;
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator task(tasks, error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream schedstat(task->path() / "schedstat");
        double onProcessor = 0;
        if (schedstat >> onProcessor) {
            nanoseconds += onProcessor;
        }
    }
    return nanoseconds / 1e9;
}

int count(const std::string& text, const std::string& what) {
    int found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Starts a station and waits until it has said it runs (its first line in the log).
std::unique_ptr<kelvarin::testing::ChildProcess> startStation(const fs::path& folder,
                                                              std::vector<std::string> extra) {
    const fs::path log = folder / "station.log";
    std::vector<std::string> args = {"station", KELVARIN_SMALL_HEX, "--json", "--log",
                                     log.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto station =
        std::make_unique<kelvarin::testing::ChildProcess>(kelvarin::bench::hostBinary(), args);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        std::ifstream text(log);
        if (std::string{std::istreambuf_iterator<char>(text), {}}.find("Ctrl-C") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(2s);  // past its first listing and whatever start-up does
    return station;
}

void printIdleShare(const char* watching, pid_t pid) {
    const double before = cpuSeconds(pid);
    const double runBefore = runSeconds(pid);
    std::this_thread::sleep_for(kIdle);
    const double used = cpuSeconds(pid) - before;
    const double run = runSeconds(pid) - runBefore;
    const double seconds = std::chrono::duration<double>(kIdle).count();
    std::printf(
        "station idle: %s: %.2f s of processor (user+sys) in %.0f s: %.3f%% of a core (goal: "
        "under 0.2%%; one clock tick is %.3f%%); scheduler: %.1f ms on a processor, %.4f%%\n",
        watching, used, seconds, 100 * used / seconds,
        100 / (seconds * static_cast<double>(::sysconf(_SC_CLK_TCK))), run * 1000,
        100 * run / seconds);
}

// Boards plugged one by one into the watched folder: milliseconds from the link to the
// station's "appeared".
std::vector<double> plugTimes(kelvarin::testing::ChildProcess& station, const fs::path& ports) {
    std::vector<double> times;
    for (int i = 0; i < kPlugs; ++i) {
        kelvarin::testing::SimProcess device(kelvarin::bench::simulatorBinary(), {"simulate"});
        const int seen = count(station.out(), "\"event\":\"appeared\"");
        const auto plugged = Clock::now();
        fs::create_symlink(device.ptyPath(), ports / ("board" + std::to_string(i)));
        while (count(station.out(), "\"event\":\"appeared\"") == seen &&
               Clock::now() - plugged < 10s) {
            std::this_thread::sleep_for(1ms);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - plugged).count());
        const int results = count(station.out(), "\"event\":\"result\"");
        while (count(station.out(), "\"event\":\"result\"") == results &&
               Clock::now() - plugged < 30s) {
            std::this_thread::sleep_for(5ms);
        }
        // Unplugged, and seen to be, before the next: a device node used again at once would
        // be the same board to the station.
        const int gone = count(station.out(), "\"event\":\"gone\"");
        fs::remove(ports / ("board" + std::to_string(i)));
        while (count(station.out(), "\"event\":\"gone\"") == gone && Clock::now() - plugged < 60s) {
            std::this_thread::sleep_for(5ms);
        }
    }
    return times;
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-idle");
    runFolder.holdFilesOfProgramsStarted();
    const fs::path& folder = runFolder.path();
    fs::create_directories(folder / "ports");
    std::printf("station idle: %s\n", kelvarin::bench::hostBinary().c_str());
    {
        const auto station = startStation(folder, {});
        printIdleShare("every USB serial port", station->pid());
        station->sendSignal(SIGINT);
        station->waitForExit(30s);
    }
    const auto station = startStation(folder, {"--port", (folder / "ports" / "*").string()});
    printIdleShare("--port FOLDER/*", station->pid());
    std::vector<double> times = plugTimes(*station, folder / "ports");
    station->sendSignal(SIGINT);
    station->waitForExit(30s);
    std::sort(times.begin(), times.end());
    std::printf(
        "station: a board plugged into the watched folder noticed in %.0f ms (median of %d "
        "plugs; worst %.0f ms; goal: within 1000 ms)\n",
        times[times.size() / 2], kPlugs, times.back());
    return 0;
}
