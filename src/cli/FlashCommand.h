#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ConvertFile.h"

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P]... [--json] ...`: a whole update from a terminal or a
// script.
int runFlash(int argc, char** argv);

class CliFrontEnd;
class CommandLog;
class FlashJson;
class Interrupts;
class RecordFile;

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

// The request's file checked whole, before any port is touched; a refusal is told on stderr
// (and as the command's JSON result line with `json`) and gives nothing.
std::optional<UpdateFileCheck> checkedBeforeAnyPort(std::string_view command,
                                                    const FlashRequest& request, bool json,
                                                    CommandLog& log);

// Updates the board of `frontEnd` from the request's file, to the end; returns the exit
// status. A signal stops the update as a lost port would; the status is then 130 or 143.
int runUpdate(CliFrontEnd& frontEnd, const FlashRequest& request, const UpdateOutputs& outputs);

}  // namespace kelvarin
