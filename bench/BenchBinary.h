#pragma once

#include <cstdlib>
#include <string>

namespace kelvarin::bench {

// The kelvarin that is measured: this build's, or another one named by
// KELVARIN_BENCH_BINARY, so that two builds can be compared run for run against the same
// simulated devices.
inline std::string hostBinary() {
    const char* other = std::getenv("KELVARIN_BENCH_BINARY");
    return other != nullptr && *other != '\0' ? other : KELVARIN_BINARY;
}

// The simulated devices: this build's, or KELVARIN_BENCH_SIMULATOR, so that a rebuild during a
// long comparison changes neither side.
inline std::string simulatorBinary() {
    const char* other = std::getenv("KELVARIN_BENCH_SIMULATOR");
    return other != nullptr && *other != '\0' ? other : KELVARIN_BINARY;
}

}  // namespace kelvarin::bench
