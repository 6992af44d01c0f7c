/*
 * Runs a program to its end or its time limit, and reads files back whole, waiting for one to
 * appear if asked.
 */
#include "RunProgram.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace kelvarin::testing {

std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The wait is for the file to exist, not for its writer to finish; if it never appears, this
    // gives an empty string.
    return readWholeFile(path);
}

ProcessEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workdir, const std::string& input,
                      std::chrono::milliseconds limit) {
    ChildProcess child(program, args, {.workdir = workdir, .input = input});
    const ProcessEnd end = child.waitForExit(limit);
    // The program may end just after the limit; kill() then reports it as finished.
    return end.finished ? end : child.kill();
}

}  // namespace kelvarin::testing
