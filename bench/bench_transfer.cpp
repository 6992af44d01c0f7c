// A full 992-block update against the simulator: paced at 115200 baud, its
// time against the wire limit, also with replies trickled one byte at a time
// as a UART without FIFO delivers them; behind a USB adapter's latency timer
// at its usual 16 ms and at the 1 ms that low latency asks for; unpaced,
// blocks per second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchBinary.h"
#include "RunFolder.h"
#include "SimProcess.h"

namespace {

constexpr int kBlocks = 992;
constexpr double kBytesPerBlock = 105;  // 101 out, 4 back
constexpr double kByteSeconds = 86.8e-6;
constexpr int kPacedRuns = 3;
constexpr int kUnpacedRuns = 5;

// The seconds the tool reports for the transfer (update request to end frame).
double transferSeconds(const std::vector<std::string>& deviceOptions) {
    using namespace kelvarin;
    std::vector<std::string> options{"simulate"};
    options.insert(options.end(), deviceOptions.begin(), deviceOptions.end());
    testing::SimProcess device(bench::simulatorBinary(), options);
    const std::string errPath = "transfer.err";  // in the run's own folder
    const std::string command = bench::hostBinary() + " flash " + KELVARIN_FULL_HEX + " --port " +
                                device.ptyPath() + " >/dev/null 2>" + errPath;
    if (std::system(command.c_str()) != 0) {
        return -1;
    }
    std::ifstream err(errPath);
    const std::string text{std::istreambuf_iterator<char>(err), {}};
    const size_t at = text.find(" blocks in ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 11);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Prints each paced run against the wire limit; returns their median.
double pacedMedian(const char* name, const std::vector<std::string>& options, double wireLimit) {
    std::vector<double> runs;
    for (int i = 0; i < kPacedRuns; ++i) {
        runs.push_back(transferSeconds(options));
        std::printf("transfer: %s run %d: %.2f s, ratio %.3f\n", name, i + 1, runs.back(),
                    runs.back() / wireLimit);
    }
    return median(runs);
}

}  // namespace

int main() {
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-transfer");
    runFolder.holdFilesOfProgramsStarted();
    const double wireLimit = kBlocks * kBytesPerBlock * kByteSeconds;

    const struct {
        const char* name;
        std::vector<std::string> options;
    } pacings[] = {{"paced", {"--baud-pace"}}, {"trickled", {"--baud-pace", "--trickle"}}};
    for (const auto& pacing : pacings) {
        const double paced = pacedMedian(pacing.name, pacing.options, wireLimit);
        std::printf(
            "transfer: %s median %.2f s against the wire limit %.2f s: ratio %.3f "
            "(goal: under 1.03)\n",
            pacing.name, paced, wireLimit, paced / wireLimit);
    }

    // One reply per block, each held until the adapter's next tick.
    const auto behindAdapter = [wireLimit](const char* latencyMs) {
        const std::string name = std::string("latency ") + latencyMs + " ms";
        const double seconds =
            pacedMedian(name.c_str(), {"--baud-pace", "--latency-ms", latencyMs}, wireLimit);
        std::printf("transfer: %s median %.2f s against the wire limit %.2f s: ratio %.3f\n",
                    name.c_str(), seconds, wireLimit, seconds / wireLimit);
        return seconds;
    };
    const double usualTimer = behindAdapter("16");
    const double lowLatency = behindAdapter("1");
    std::printf("transfer: low latency (1 ms against 16 ms) saves %.2f s of %.2f s\n",
                usualTimer - lowLatency, usualTimer);

    std::vector<double> unpaced;
    for (int i = 0; i < kUnpacedRuns; ++i) {
        unpaced.push_back(transferSeconds({}));
    }
    const double seconds = median(unpaced);
    std::printf(
        "transfer: unpaced median %.3f s: %.0f blocks per second, %.3f ms per block "
        "(goal: over 2000)\n",
        seconds, kBlocks / seconds, seconds * 1000 / kBlocks);
    return 0;
}
