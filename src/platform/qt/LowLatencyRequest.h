#pragma once

#include <functional>
#include <optional>

struct serial_struct;

namespace kelvarin {

// Asks a serial driver to pass received bytes on at once instead of holding
// them for its latency timer (16 ms on common USB adapters), which with one
// reply per block would dominate an update, and puts the driver's flags back
// when the port closes, so that the adapter is as every other program found
// it. Best effort both ways: a port that refuses stays as it is, and a close
// never fails over it. The driver calls are members so that a test can refuse
// them; off Linux there are none and nothing is asked.
struct LowLatencyRequest {
    LowLatencyRequest();  // the driver's own calls: TIOCGSERIAL and TIOCSSERIAL

    // The flags found at opening, when this changed them: what restore() writes back.
    std::optional<int> operator()(int descriptor) const;
    void restore(int descriptor, int flags) const;

    // A command that a signal ends (the monitor puts its terminal back and dies) can still put
    // the flags of its one open port back: async-signal-safe, and nothing when none is armed.
    static void restoreAfterSignal();

    std::function<bool(int descriptor, serial_struct& settings)> readSettings;
    std::function<bool(int descriptor, const serial_struct& settings)> writeSettings;
};

}  // namespace kelvarin
