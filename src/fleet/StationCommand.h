#pragma once

namespace kelvarin {

// `kelvarin station FILE.hex [--port PATTERN]... [--record FILE] [--expect-crc X] ...`: a
// production station. It watches the ports, updates each board as it is plugged in, keeps a
// record per board, and ends on Ctrl-C or SIGTERM with a summary.
int runStation(int argc, char** argv);

}  // namespace kelvarin
