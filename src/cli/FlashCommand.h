#pragma once

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P]`: a whole update from a terminal or a script.
int runFlash(int argc, char** argv);

}  // namespace kelvarin
