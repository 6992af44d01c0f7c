#pragma once

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P] [--json]`: a whole update from a terminal or a script.
int runFlash(int argc, char** argv);

class CliFrontEnd;
class CommandLog;
class FlashJson;
// Runs "new firmware" in `frontEnd` to its end; returns the exit status. The result line
// is recorded in `log`. With `json`, the update's events also go to stdout as JSON lines.
int runUpdate(CliFrontEnd& frontEnd, CommandLog& log, FlashJson* json = nullptr);

}  // namespace kelvarin
