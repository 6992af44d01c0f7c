/*
 * Starts a child program and keeps the constructor from returning until the child's first stdout
 * line has been read, storing what follows the "PTY " prefix as the path.
 */
#include "SimProcess.h"

#include <stdexcept>
#include <string_view>

namespace kelvarin::testing {

namespace {

constexpr std::string_view kPtyPrefix = "PTY ";

}  // namespace

SimProcess::SimProcess(const std::string& executable, const std::vector<std::string>& args,
                       std::chrono::milliseconds startTimeout)
    : ChildProcess(executable, args) {
    try {
        ptyPath_ = readPtyPath(startTimeout);
    } catch (const std::runtime_error& failure) {
        // kill() returns the ended child's ProcessEnd, so its stderr can join the message.
        const ProcessEnd end = kill();
        throw std::runtime_error(std::string(failure.what()) + "; stderr: " + end.err);
    }
}

std::string SimProcess::readPtyPath(std::chrono::milliseconds timeout) {
    if (!waitForOutput("\n", timeout)) {
        throw std::runtime_error(outputClosed()
                                     ? "simulator closed its stdout before a \"PTY <path>\" line"
                                     : "no \"PTY <path>\" line from the simulator within " +
                                           std::to_string(timeout.count()) + " ms");
    }
    const std::string out = this->out();
    const std::string line = out.substr(0, out.find('\n'));
    // A prefix with nothing after it is refused too, so ptyPath_ is not empty once construction
    // succeeds: "PTY /dev/pts/3" gives "/dev/pts/3".
    if (!line.starts_with(kPtyPrefix) || line.size() == kPtyPrefix.size()) {
        throw std::runtime_error("simulator's first line is not \"PTY <path>\": \"" + line + "\"");
    }
    return line.substr(kPtyPrefix.size());
}

}  // namespace kelvarin::testing
