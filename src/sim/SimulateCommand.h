#pragma once

// Front end of `kelvarin simulate`: options, the pseudo-terminal, signals, exit status.

#include <string>
#include <vector>

#include "sim/PtyRunner.h"

namespace kelvarin::sim {

inline constexpr int kExitClean = 0;
inline constexpr int kExitFailure = 1;  // protocol errors seen, or the pty or dump failed
inline constexpr int kExitUsage = 2;

struct SimulateArguments {
    enum class Action { Run, Help, UsageError };
    Action action = Action::Run;
    RunnerOptions options;
    std::string error;  // UsageError: names the option and quotes the value
};

// args: the words after "simulate".
SimulateArguments parseSimulateArguments(const std::vector<std::string>& args);
std::string simulateUsage();

// argv[0] is "simulate". Prints "PTY <slave path>" as the first line on stdout, serves until
// SIGINT or SIGTERM (or as the options say), and reports problems on stderr.
int runSimulate(int argc, char** argv);

}  // namespace kelvarin::sim
