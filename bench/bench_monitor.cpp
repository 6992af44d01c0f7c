// The serial monitor against a continuous 115200 baud stream (11,520 bytes a
// second) for 30 s: bytes shown per second, and the backlog left at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "BenchBinary.h"
#include "RunFolder.h"
#include "SimProcess.h"

namespace {

constexpr int kSeconds = 30;
// 115200 baud divided by 10 bits a byte: a start bit, eight data bits and a stop bit.
constexpr int kStreamRate = 11520;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace

int main() {
    using namespace kelvarin;
    const bench::RunFolder runFolder("kelvarin-bench-monitor");
    runFolder.holdFilesOfProgramsStarted();
    testing::SimProcess device(bench::simulatorBinary(),
                               {"simulate", "--stream-rate", std::to_string(kStreamRate)});
    const std::string outPath = (runFolder / "monitor.out").string();
    // Input stays open for the whole run; its end ends the monitor.
    const std::string command = "sleep " + std::to_string(kSeconds) + " | " + bench::hostBinary() +
                                " monitor --port " + device.ptyPath() + " > " + outPath;
    const auto start = std::chrono::steady_clock::now();
    // The shell gives the status of the last command in the pipe, so this is the monitor's and not
    // that of `sleep`.
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::ifstream file(outPath, std::ios::binary);
    const std::string out{std::istreambuf_iterator<char>(file), {}};
    const size_t begin = out.find("START serial monitor mode\n");
    const size_t flushed = out.find(" bytes flushed: ");
    const size_t end = out.rfind("SERIAL CHANNEL CLOSED");
    // When the monitor reports flushed bytes, the stream ends at the newline before that report;
    // otherwise it runs up to the closing message.
    const size_t streamEnd = flushed != std::string::npos ? out.rfind('\n', flushed) : end;
    if (status != 0 || begin == std::string::npos || end == std::string::npos) {
        std::printf("monitor: the run failed (status %d)\n", status);
        return 1;
    }
    // 26 is the length of the start line with its newline, so counting begins at the first byte of
    // the stream.
    const size_t shown = streamEnd - (begin + 26);
    long backlog = 0;
    if (flushed != std::string::npos) {
        // The number opens its line: from "512 bytes flushed: " atol reads 512 and stops at the
        // space. Without such a line the backlog stays 0.
        backlog = std::atol(out.c_str() + out.rfind('\n', flushed) + 1);
    }
    std::printf("monitor: %.1f s against a stream of %d bytes per second\n", seconds, kStreamRate);
    // Divided by the 30 s for which input is open, not by the measured time, which also holds
    // start-up and shutdown: 345,600 bytes give 11,520 a second.
    std::printf("monitor: shown %zu bytes, %.0f bytes per second (%zu lines)\n", shown,
                shown / static_cast<double>(kSeconds), count(out, "\n"));
    std::printf(
        "monitor: backlog left at the end: %ld bytes (goal: not growing, well under one "
        "second of stream)\n",
        backlog);
    return 0;
}
