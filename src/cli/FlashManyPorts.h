#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/PortWorker.h"

namespace kelvarin {

class CommandLog;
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

// Each port gets its own worker process (`kelvarin flash ... --json`), so that a port that
// waits or fails never holds up another. Returns 0 when every board is done, 3 when the file
// was refused (the same everywhere), else 1. A QCoreApplication must exist.
int runFlashOnManyPorts(const ManyPortsJob& job);

// The final table: port, device version, blocks, resends, seconds, result; one row a port.
std::string resultTable(const std::vector<PortOutcome>& outcomes);

// Two --port values that name the same device, if any: "'1' and 'COM1'".
std::optional<std::string> samePortTwice(const std::vector<std::string>& ports);

}  // namespace kelvarin
