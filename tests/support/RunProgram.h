#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kelvarin::testing {

// Runs `program args...` in `workdir`, with `input` on stdin, capturing stdout
// and stderr; kills it when `limit` passes.
ProcessEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workdir = ".", const std::string& input = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

std::string readWholeFile(const std::string& path);

}  // namespace kelvarin::testing
