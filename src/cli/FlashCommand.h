#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConvertFile.h"

namespace kelvarin {

class CliFrontEnd;
class CommandLog;
class FlashJson;
class Interrupts;
class RecordFile;

// One update on several ports at once: `kelvarin flash FILE.hex --port A --port B ...`.
struct ManyPortsJob {
    std::string hexPath;
    std::vector<std::string> ports;            // as given, each a valid --port value
    std::vector<std::string> workerOptions{};  // passed on to every port's update
    bool json = false;                         // the workers' JSON lines go on to stdout
    // --log: every worker's log lines, each after its port, then the results and the table.
    CommandLog& log;
    // --record: a line per board whose update started.
    RecordFile& record;
    // Ctrl-C and SIGTERM stop every update as a lost port would.
    Interrupts* interrupts = nullptr;
    // --expect N: fewer boards done than this is a failure, whatever the others did.
    std::optional<int> expectedBoards{};
    std::string workerProgram{};  // empty: this program, as `kelvarin flash`
};

// Where `flash` with several ports hands its job: the fleet's workers.
using ManyPortsRunner = int (*)(const ManyPortsJob& job);

// `kelvarin flash FILE.hex [--port P]... [--json] ...`: a whole update from a terminal or a
// script.
int runFlash(int argc, char** argv, ManyPortsRunner runOnManyPorts);

// One board's update as the command line asks for it.
struct FlashRequest {
    std::string hexPath;
    bool allowOutside = false;  // --allow-outside: send an image that lacks code the file has
    std::optional<uint32_t> expectedCrc{};  // --expect-crc
};

// Where an update's results go besides the log lines.
struct UpdateOutputs {
    CommandLog& log;                   // the result line is recorded here
    FlashJson* json = nullptr;         // the update's events as JSON lines on stdout
    RecordFile* record = nullptr;      // the board's record line
    Interrupts* interrupts = nullptr;  // Ctrl-C and SIGTERM stop the update
};

// The request's file checked whole, before any port is touched; a refusal is told on stderr.
UpdateFileCheck checkBeforeAnyPort(const FlashRequest& request, CommandLog& log);
// The same, a refusal told as the command's JSON result line too with `json`; nothing then.
std::optional<UpdateFileCheck> checkedBeforeAnyPort(std::string_view command,
                                                    const FlashRequest& request, bool json,
                                                    CommandLog& log);

// Updates the board of `frontEnd` from the request's file, to the end; returns the exit
// status. A signal stops the update as a lost port would; the status is then 130 or 143.
int runUpdate(CliFrontEnd& frontEnd, const FlashRequest& request, const UpdateOutputs& outputs);

}  // namespace kelvarin
