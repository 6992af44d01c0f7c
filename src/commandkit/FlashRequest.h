#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConvertFile.h"

namespace kelvarin {

class CommandLog;
class Interrupts;
class RecordFile;

// One board's update as the command line asks for it.
struct FlashRequest {
    std::string hexPath;
    bool allowOutside = false;  // --allow-outside: send an image that lacks code the file has
    std::optional<uint32_t> expectedCrc{};  // --expect-crc
};

// The request's file checked whole, before any port is touched; a refusal is told on stderr,
// and the caller says what else it says of it.
UpdateFileCheck checkFileBeforeAnyPort(const FlashRequest& request, CommandLog& log);
// The check of a file that passed; nothing once a refusal is told on stderr and, with `json`,
// as the command's JSON result line.
std::optional<UpdateFileCheck> acceptFileOrPrintRefusal(std::string_view command,
                                                        const FlashRequest& request, bool json,
                                                        CommandLog& log);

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

}  // namespace kelvarin
