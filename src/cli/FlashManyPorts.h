#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvarin {

class CommandLog;

// One update on several ports at once: `kelvarin flash FILE.hex --port A --port B ...`.
struct ManyPortsJob {
    std::string hexPath;
    std::vector<std::string> ports;            // as given, each a valid --port value
    std::vector<std::string> workerOptions{};  // passed on to every port's update
    bool json = false;                         // the workers' JSON lines go on to stdout
    // --log: every worker's log lines, each after its port, then the results and the table.
    CommandLog& log;
};

// Each port gets its own worker process (`kelvarin flash ... --json`), so that a port that
// waits or fails never holds up another. Returns 0 when every board is done, 3 when the file
// was refused (the same everywhere), else 1. A QCoreApplication must exist.
int runFlashOnManyPorts(const ManyPortsJob& job);

// What one port's update came to, as its worker reported it.
struct PortOutcome {
    std::string port;  // the device path, or the --port value when the worker never said
    std::string firmwareVersion;
    int blocksSent = 0;
    int blocksToSend = 0;
    int resends = 0;
    double seconds = 0;
    int exitStatus = 1;
    std::string message;  // the result line, or why there was none
};

// The final table: port, device version, blocks, resends, seconds, result; one row a port.
std::string resultTable(const std::vector<PortOutcome>& outcomes);

// Two --port values that name the same device, if any: "'1' and 'COM1'".
std::optional<std::string> samePortTwice(const std::vector<std::string>& ports);

}  // namespace kelvarin
