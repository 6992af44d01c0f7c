#pragma once

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P]`: a whole update from a terminal or a script.
int runFlash(int argc, char** argv);

class CliFrontEnd;
// Runs "new firmware" in `frontEnd` to its end; returns the exit status.
int runUpdate(CliFrontEnd& frontEnd);

}  // namespace kelvarin
