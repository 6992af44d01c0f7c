#pragma once

namespace kelvarin {

// `kelvarin demo [FILE.hex]`: a whole update of a sample firmware against a
// simulated device, in the window when there is a display, else in the terminal.
int runDemo(int argc, char** argv);

}  // namespace kelvarin
