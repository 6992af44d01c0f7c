#pragma once

namespace kelvarin {

// `kelvarin monitor [--port P]`: the serial monitor in a terminal.
int runMonitor(int argc, char** argv);

// Typed at the terminal, this byte (Ctrl-]) ends the monitor.
inline constexpr unsigned char kMonitorEndKey = 0x1D;

}  // namespace kelvarin
