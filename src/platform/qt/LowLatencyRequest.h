#pragma once

#include <functional>

struct serial_struct;

namespace kelvarin {

// Asks a serial driver to pass received bytes on at once instead of holding
// them for its latency timer (16 ms on common USB adapters), which with one
// reply per block would dominate an update. Best effort: a port that refuses
// stays as it is. The driver calls are members so that a test can refuse them;
// off Linux there are none and nothing is asked.
struct LowLatencyRequest {
    LowLatencyRequest();  // the driver's own calls: TIOCGSERIAL and TIOCSSERIAL

    void operator()(int descriptor) const;

    std::function<bool(int descriptor, serial_struct& settings)> readSettings;
    std::function<bool(int descriptor, const serial_struct& settings)> writeSettings;
};

}  // namespace kelvarin
