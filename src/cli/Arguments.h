#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/PortNames.h"

namespace kelvarin {

// The options every job command takes, and its plain arguments.
struct JobArguments {
    std::optional<PortChoice> port;
    std::string output;  // -o, for convert
    std::vector<std::string> positional;
    std::string error;  // a usage error, naming the option and quoting the value
};

// argv[first..] of a job command. `allowOutput` accepts -o/--output.
JobArguments parseJobArguments(int argc, char** argv, int first, bool allowOutput);

}  // namespace kelvarin
