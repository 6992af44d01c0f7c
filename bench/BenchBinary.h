#pragma once

#include <cstdlib>
#include <string>

namespace kelvarin::bench {

// The kelvarin that is measured: this build's, or another one named by
// KELVARIN_BENCH_BINARY, so that two builds can be compared run for run. The
// simulated devices are always this build's, so only the host side differs.
inline std::string hostBinary() {
    const char* other = std::getenv("KELVARIN_BENCH_BINARY");
    return other != nullptr && *other != '\0' ? other : KELVARIN_BINARY;
}

}  // namespace kelvarin::bench
