#pragma once

// `kelvarin simulate`: options, the pseudo-terminal or served terminal, signals, exit status.

#include <string>
#include <vector>

#include "platform/Error.h"
#include "sim/PtyRunner.h"

namespace kelvarin {

struct SimulateArguments {
    bool help = false;
    sim::RunnerOptions options;
    std::string logPath;  // --log: what the simulator prints is kept there too
    MaybeError error;     // a usage error
};

// args: the words after "simulate".
SimulateArguments parseSimulateArguments(const std::vector<std::string>& args);
std::string simulateUsage();
// The name of every option the command takes ("--dump", ...), as its table has them.
std::vector<std::string> simulateOptionNames();

// argv[1] is "simulate". Prints "PTY <path the host opens>" as the first line on stdout, serves
// until SIGINT or SIGTERM (or as the options say), and reports problems on stderr.
int runSimulate(int argc, char** argv);

}  // namespace kelvarin
