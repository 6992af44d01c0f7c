#pragma once

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P]`: a whole update from a terminal or a script.
int runFlash(int argc, char** argv);

class CliSession;
// Runs "new firmware" in `session` to its end; returns the exit status.
int runUpdate(CliSession& session);

}  // namespace kelvarin
