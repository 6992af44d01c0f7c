#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commandkit/FlashRequest.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

// Each port gets its own worker process (`kelvarin flash ... --json`), so that a port that
// waits or fails never holds up another. Returns 0 when every board is done, 3 when the file
// was refused (the same everywhere), else 1. A QCoreApplication must exist.
int runFlashOnManyPorts(const ManyPortsJob& job);

// The progress block for a terminal of `terminalRows`: a line a port, those still running kept
// in view when they do not all fit.
std::vector<std::string> progressBlock(const std::vector<std::string>& lines,
                                       const std::vector<bool>& running, int terminalRows);

// The final table: port, device version, blocks, resends, seconds, result; one row a port.
std::string resultTable(const std::vector<UpdateOutcome>& outcomes);

}  // namespace kelvarin
