// Wall time of `kelvarin query` against the simulator, and which answer
// delays still give OK.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "RunProgram.h"
#include "SimProcess.h"

namespace {
constexpr int kRepeats = 5;
constexpr int kAnswerDelaysMs[] = {0, 50, 100, 150, 200};
}  // namespace

int main() {
    using namespace kelvarin;
    setenv("XDG_CONFIG_HOME", "/tmp/kelvarin-bench-config", 1);
    for (const int delay : kAnswerDelaysMs) {
        testing::SimProcess device(KELVARIN_BINARY,
                                   {"simulate", "--answer-delay-ms", std::to_string(delay)});
        double total = 0;
        double slowest = 0;
        int ok = 0;
        for (int i = 0; i < kRepeats; ++i) {
            const testing::ProcessEnd run =
                testing::runProgram(KELVARIN_BINARY, {"query", "--port", device.ptyPath()});
            total += run.seconds;
            slowest = std::max(slowest, run.seconds);
            ok += run.status == 0 ? 1 : 0;
        }
        std::printf("query: answer delay %3d ms: %d/%d OK, mean %.3f s, slowest %.3f s\n", delay,
                    ok, kRepeats, total / kRepeats, slowest);
    }
    std::printf("query: goal: under 0.6 s, OK up to 150 ms\n");
    return 0;
}
