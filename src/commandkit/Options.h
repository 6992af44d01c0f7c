#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/PortNames.h"

namespace kelvarin {

// One row of a command's option table: the parser reads it, and the command's help is made of
// it, so that the two cannot drift apart.
struct Option {
    std::string_view name;        // "--port"
    char letter = 0;              // 'p' for "-p"; 0: no short name
    bool takesValue = false;      // "--name VALUE" or "--name=VALUE"
    std::string_view expected{};  // what a valid value looks like, for the message
    // Takes the value ("" for a flag); false when the value is not valid.
    std::function<bool(const std::string& value)> apply;
    std::string_view value{};         // the value's name in the help: "P", "FILE"
    std::string_view help{};          // what it does, for the help
    std::string_view defaultValue{};  // what holds without it, for the help; "" when nothing
    bool repeatable = false;          // may be given several times
};

// The words a command takes besides its options.
struct Words {
    std::size_t least = 0;
    std::size_t most = 0;
    std::string_view what{};  // "one HEX file": the message says "<command> takes <what>"
};

struct CommandSyntax {
    std::string_view command;  // "flash"
    std::span<const Option> options{};
    Words words{};
    std::string_view usage{};    // the words after the command in its usage line: "FILE.hex"
    std::string_view summary{};  // what it does, one sentence
    std::string_view notes{};    // more, for the help: a paragraph or a few lines
    // The exit statuses it gives and what each means, for the help.
    std::string_view exitStatus{};
};

struct ParsedCommand {
    bool help = false;
    std::vector<std::string> words;
    MaybeError error;  // a usage error, naming the option as typed and quoting the value
};

// `args` are the words after the command's name. The first mistake, in the order typed,
// is the error; a help request (-h or --help, for every command) stops the reading there.
ParsedCommand parseCommand(const CommandSyntax& syntax, const std::vector<std::string>& args);

// argv[2..] of `kelvarin COMMAND ...`.
std::vector<std::string> commandArguments(int argc, char** argv);

// Rows the commands share.
// "--port auto": the USB serial port whose device answers.
inline constexpr std::string_view kAutomaticPort = "auto";
// A --port value: what parsePortArgument takes, or "auto".
std::optional<PortChoice> portChoice(const std::string& value);
Option portOption(std::optional<PortChoice>& port);
// --port given any number of times: every value, as typed.
Option portsOption(std::vector<std::string>& ports);
// Two --port values that name the same device, if any: "'1' and 'COM1'".
std::optional<std::string> samePortTwice(const std::vector<std::string>& ports);
// --json: JSON lines on stdout, the lines for people on stderr.
Option jsonOption(bool& json, std::string_view help = {});
// Without --port, the port KELVARIN_PORT names, if it is set (a script's port, whatever the
// window stored); a usage error when it names no port.
inline constexpr const char* kPortVariable = "KELVARIN_PORT";
MaybeError portFromEnvironment(std::optional<PortChoice>& port);
MaybeError portsFromEnvironment(std::vector<std::string>& ports);
Option flagOption(std::string_view name, bool& flag, std::string_view help = {});
// "--name FILE": keeps the file name in `path`; an empty name is a usage error.
Option fileOption(std::string_view name, std::function<void(const std::string&)> keep,
                  std::string_view help);
// --wait SECONDS: 0 or more, fractions allowed.
Option waitOption(std::chrono::milliseconds& wait);
// --expect-crc XXXXXXXX: the image's CRC-32, 8 hex digits in either case.
Option expectCrcOption(std::optional<uint32_t>& crc);
// --expect N: how many boards a run must update, 1 or more.
Option expectBoardsOption(std::optional<int>& boards, std::string_view help);

// The command's help: its usage line, what it does, every option with its short form, value
// and default, and its exit statuses.
std::string commandHelp(const CommandSyntax& syntax);
// After parseCommand: the exit status when the command ends here (a usage error, or its help
// printed on stdout), nothing when it goes on.
std::optional<int> endAfterParsing(const CommandSyntax& syntax, const ParsedCommand& parsed);

// The exit statuses of a command that updates or greets a device.
inline constexpr std::string_view kDeviceExitStatus =
    "0 done; 1 the device or the port failed, or a file the command writes could not be "
    "written; 2 usage error; 3 the HEX file was refused; 130 or 143 Ctrl-C or SIGTERM";

// Prints "kelvarin: WHAT" and where help is on stderr; returns kExitUsage.
int usageError(const std::string& what);
// The same, pointing at the command's own help when it has one.
int usageError(const CommandSyntax& syntax, const PlatformError& error);

}  // namespace kelvarin
