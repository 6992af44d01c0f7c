#pragma once

#include "commandkit/FlashRequest.h"

namespace kelvarin {

class CliFrontEnd;
class CommandLog;
class FlashJson;
class Interrupts;
class RecordFile;

// `kelvarin flash FILE.hex [--port P]... [--json] ...`: a whole update from a terminal or a
// script.
int runFlash(int argc, char** argv, ManyPortsRunner runOnManyPorts);

// Where an update's results go besides the log lines.
struct UpdateOutputs {
    CommandLog& log;                   // the result line is recorded here
    FlashJson* json = nullptr;         // the update's events as JSON lines on stdout
    RecordFile* record = nullptr;      // the board's record line
    Interrupts* interrupts = nullptr;  // Ctrl-C and SIGTERM stop the update
};

// Updates the board of `frontEnd` from the request's file, to the end; returns the exit
// status. A signal stops the update as a lost port would; the status is then 130 or 143.
int runUpdate(CliFrontEnd& frontEnd, const FlashRequest& request, const UpdateOutputs& outputs);

}  // namespace kelvarin
