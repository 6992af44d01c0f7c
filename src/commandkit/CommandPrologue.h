#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commandkit/Options.h"
#include "platform/Error.h"
#include "platform/PortNames.h"

namespace kelvarin {

class CommandLog;
class RecordFile;

// Where a command keeps the port $KELVARIN_PORT names when --port was not given: none (the
// command takes no port), its one port, or its list of ports.
using PortFromEnvironment =
    std::variant<std::monostate, std::optional<PortChoice>*, std::vector<std::string>*>;

// How every command opens, in this order:
//   1. its words and options are read: its help, or a usage error, ends it there;
//   2. without --port, the port $KELVARIN_PORT names, if set (a usage error when it names none);
//   3. the command's own usage checks, on what was read;
//   4. its --log file, and its --record file when it has one, are opened before any device is
//      touched: one that cannot be opened ends it with 1, said as its JSON result line too when
//      `jsonResult` points at a --json that was given;
//   5. a command that updates boards checks that the working folder takes temp.bin, the image
//      written before each update: a folder that does not ends it there the same way.
enum class TempImage { NotWritten, WrittenInWorkingFolder };
struct CommandPrologue {
    const CommandSyntax& syntax;
    CommandLog& log;
    PortFromEnvironment port{};
    RecordFile* record = nullptr;
    const bool* jsonResult = nullptr;
    std::function<MaybeError()> usageCheck{};
    TempImage tempImage = TempImage::NotWritten;
};

// What the prologue leaves the command.
struct OpenedCommand {
    std::optional<int> ended{};        // the exit status, when the command ends in its prologue
    std::vector<std::string> words{};  // the words besides the options, when it goes on
};

// `argc` and `argv` are main's, with the command's name in argv[1].
OpenedCommand openCommand(const CommandPrologue& prologue, int argc, char** argv);

}  // namespace kelvarin
