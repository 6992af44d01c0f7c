#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/PortNames.h"

namespace kelvarin {

// The options every job command takes, and its plain arguments.
struct JobArguments {
    std::optional<PortChoice> port;
    std::string output;         // -o, for convert
    bool allowOutside = false;  // --allow-outside, for flash
    std::vector<std::string> positional;
    std::string error;  // a usage error, naming the option and quoting the value
};

// What a job command accepts besides its name.
struct JobShape {
    bool takesFile = false;    // exactly one HEX file
    bool takesPort = true;     // --port/-p
    bool takesOutput = false;  // -o/--output
    bool takesAllowOutside = false;
};

// argv[2..] of `kelvarin COMMAND ...`; anything the shape does not accept is
// a usage error.
JobArguments parseJobArguments(int argc, char** argv, JobShape shape);

}  // namespace kelvarin
