// `kelvarin query` against the simulator: its wall time, which answer delays still give OK,
// and, against a device that never answers, how long the greeting waits and how much of the
// processor it holds meanwhile.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "BenchBinary.h"
#include "RunFolder.h"
#include "RunProgram.h"
#include "SimProcess.h"

namespace {
constexpr int kRepeats = 5;
constexpr int kAnswerDelaysMs[] = {0, 50, 100, 150, 200};
// Longer than every silent run together: the answer never comes within one.
constexpr const char* kNeverMs = "60000";

// Seconds since midnight of a log line's stamp ("2026-12-17T10:04:05.123+01:00 ...").
std::optional<double> stampSeconds(const std::string& log, const std::string& text) {
    const size_t line = log.find(text);
    if (line == std::string::npos) {
        return std::nullopt;
    }
    // Steps back from the match to the start of its line; on the log's first line there is no
    // newline, and the search for the stamp starts at 0.
    const size_t start = log.rfind('\n', line);
    const size_t time = log.find('T', start == std::string::npos ? 0 : start) + 1;
    // The fields sit at fixed offsets after the T, and atof stops at the colon or the zone's sign.
    // 10:04:05.123 gives 36000 + 240 + 5.123 = 36245.123. Two results can be subtracted only when
    // both stamps are of the same day.
    const double hours = std::atof(&log[time]);
    const double minutes = std::atof(&log[time + 3]);
    const double seconds = std::atof(&log[time + 6]);
    return hours * 3600 + minutes * 60 + seconds;
}

void answerDelays() {
    using namespace kelvarin;
    // One device serves all repeats of a delay, so only the query itself is started anew each
    // time.
    for (const int delay : kAnswerDelaysMs) {
        testing::SimProcess device(bench::simulatorBinary(),
                                   {"simulate", "--answer-delay-ms", std::to_string(delay)});
        double total = 0;
        double slowest = 0;
        int ok = 0;
        for (int i = 0; i < kRepeats; ++i) {
            const testing::ProcessEnd run =
                testing::runProgram(bench::hostBinary(), {"query", "--port", device.ptyPath()});
            // Failed runs count in the mean and the slowest too, so read those times together with
            // the number of OK runs.
            total += run.seconds;
            slowest = std::max(slowest, run.seconds);
            ok += run.status == 0 ? 1 : 0;
        }
        std::printf("query: answer delay %3d ms: %d/%d OK, mean %.3f s, slowest %.3f s\n", delay,
                    ok, kRepeats, total / kRepeats, slowest);
    }
}

// Here a query that fails with status 1 is the expected result. The greeting's length comes from
// two stamps in the host's own log, so process start-up is left out of it.
void silentDevice(const std::string& logPath) {
    using namespace kelvarin;
    testing::SimProcess device(bench::simulatorBinary(),
                               {"simulate", "--answer-delay-ms", kNeverMs});
    // `shortest` starts far above any real greeting, so the first run replaces it.
    double wall = 0, cpu = 0, window = 0, shortest = 1e9, longest = 0;
    for (int i = 0; i < kRepeats; ++i) {
        // stampSeconds takes the first match in the file, so lines of the run before must not be
        // there.
        std::remove(logPath.c_str());
        const testing::ProcessEnd run = testing::runProgram(
            bench::hostBinary(), {"query", "--port", device.ptyPath(), "--log", logPath});
        std::ifstream file(logPath);
        const std::string log{std::istreambuf_iterator<char>(file), {}};
        const auto asked = stampSeconds(log, "TRYING communication");
        const auto answered = stampSeconds(log, "response: ");
        // One unexpected run ends the measurement without averages, since a mean that mixed in
        // such a run would say nothing about the wait.
        if (run.status != 1 || !asked || !answered) {
            std::printf("query: silent device: unexpected run (exit %d)\n%s", run.status,
                        run.err.c_str());
            return;
        }
        const double greeting = *answered - *asked;
        wall += run.seconds;
        cpu += run.cpuSeconds;
        window += greeting;
        shortest = std::min(shortest, greeting);
        longest = std::max(longest, greeting);
    }
    // The CPU share divides one total by the other, so the number of repeats cancels out: 0.5 s of
    // CPU over 2.5 s of wall is 20%.
    std::printf(
        "query: silent device: wall %.3f s, CPU %.3f s (%.0f%% of wall); greeting window "
        "mean %.3f s, %.3f-%.3f s\n",
        wall / kRepeats, cpu / kRepeats, 100 * cpu / wall, window / kRepeats, shortest, longest);
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-query");
    runFolder.holdFilesOfProgramsStarted();
    answerDelays();
    silentDevice((runFolder / "query.log").string());
    // The goals are only printed for comparison; missing one does not change the exit status.
    std::printf(
        "query: goal: under 0.6 s, OK up to 150 ms; against a silent device, CPU under 30%% of "
        "wall\n");
    return 0;
}
