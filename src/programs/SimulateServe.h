#pragma once

#include <functional>
#include <string>

#include "sim/PtyRunner.h"

namespace kelvarin {

class CommandLog;

// Serves the simulated device as `options` say until SIGINT or SIGTERM (or as the options
// say), printing "PTY <path>" first; `report` tells of problems. The status of the simulate
// command. Where there are no pseudo-terminals (Windows) it says so and fails.
int serveSimulatedDevice(sim::RunnerOptions options, CommandLog& log,
                         const std::function<void(const std::string&)>& report);

}  // namespace kelvarin
