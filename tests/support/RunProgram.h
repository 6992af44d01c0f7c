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

// The file once it exists (a simulator's dump appears whole, by a rename, a moment after the
// end frame), or "" when it does not appear within `limit`.
std::string waitForFile(const std::string& path,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kelvarin::testing
