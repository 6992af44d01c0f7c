#pragma once

// A simulator process (`kelvarin simulate ...`) for end-to-end tests: started, and ready once
// it has printed "PTY <path>".

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kelvarin::testing {

class SimProcess : public ChildProcess {
  public:
    static constexpr std::chrono::milliseconds kStartTimeout{5000};

    // Starts executable with args (args[0] is the first argument, not the program name) and
    // reads its first line. Throws std::runtime_error, with the process's stderr, if it does
    // not print "PTY <path>" within startTimeout.
    SimProcess(const std::string& executable, const std::vector<std::string>& args,
               std::chrono::milliseconds startTimeout = kStartTimeout);

    const std::string& ptyPath() const { return ptyPath_; }

  private:
    std::string readPtyPath(std::chrono::milliseconds timeout);

    std::string ptyPath_;
};

}  // namespace kelvarin::testing
