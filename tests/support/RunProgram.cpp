#include "RunProgram.h"

#include <fstream>
#include <iterator>

namespace kelvarin::testing {

std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

ProcessEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workdir, const std::string& input,
                      std::chrono::milliseconds limit) {
    ChildProcess child(program, args, {.workdir = workdir, .input = input});
    const ProcessEnd end = child.waitForExit(limit);
    return end.finished ? end : child.kill();
}

}  // namespace kelvarin::testing
