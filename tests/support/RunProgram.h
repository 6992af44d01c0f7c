#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelvarin::testing {

struct ProgramRun {
    bool finished = false;  // false: killed at the time limit
    int status = -1;        // exit status, or 128 + signal
    std::string out, err;
    double seconds = 0;
};

// Runs `program args...` in `workdir`, with `input` on stdin, capturing stdout
// and stderr; kills it when `limit` passes.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workdir = ".", const std::string& input = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

std::string readWholeFile(const std::string& path);

}  // namespace kelvarin::testing
