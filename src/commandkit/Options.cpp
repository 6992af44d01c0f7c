/*
 * Reads a command's words and options against a table of Option rows, and prints its help from the
 * same table. The functions that build the rows bind `apply` to a variable of the caller's by
 * reference; parseCommand finds the row for an option, calls its `apply`, and turns a refused
 * value into a usage error. Those variables must therefore outlive the table, and they are fit to
 * use only once parsing has ended without an error. The environment functions run after that, as
 * they fill in a port just where the options left none.
 */
#include "commandkit/Options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/NumberText.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

std::string quotedText(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A lone "-" and an empty argument count as words, not options.
bool isOption(const std::string& word) {
    return word.size() > 1 && word.front() == '-';
}

// Gives a pointer into the caller's table, or null. A letter matches only as a name of two
// characters, so "-p" finds the port row, while "-p5" is looked up whole and not split into letter
// and value.
const Option* findOption(std::span<const Option> options, std::string_view name) {
    for (const Option& option : options) {
        if (option.name == name || (option.letter != 0 && name.size() == 2 && name[0] == '-' &&
                                    name[1] == option.letter)) {
            return &option;
        }
    }
    return nullptr;
}

MaybeError usage(std::string message) {
    return PlatformError{0, std::move(message)};
}

// --port, once or many times: the same name, letter and message.
Option portRow(std::function<bool(const std::string& value)> apply) {
    return {.name = "--port",
            .letter = 'p',
            .takesValue = true,
            .expected = "1-5, COMn, a device path or auto",
            .apply = std::move(apply),
            .value = "P",
            .help =
                "the serial port: 1-5, COMn, a device path, or auto (the one USB serial port "
                "whose device answers the greeting)",
            .defaultValue = "$KELVARIN_PORT, else the port chosen in the window, else COM5"};
}

// Wraps `text` into lines of at most `width` characters, each after `indent` spaces.
std::string wrapped(std::string_view text, size_t indent, size_t width) {
    std::string lines;
    size_t column = indent;
    bool first = true;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (!first && column + 1 + word.size() > width) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
        first = false;
    }
    return lines;
}

std::string optionLabel(const Option& option) {
    // Four spaces take the place of "-p, ", so that the long names line up whether or not a row
    // has a letter.
    std::string label = option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
    label += option.name;
    if (option.takesValue) {
        label += " " + std::string(option.value.empty() ? "VALUE" : option.value);
    }
    return label;
}

}  // namespace

// Goes through the arguments once, from left to right, and stops at the first error or request for
// help. Options before that point have already been applied, so their variables may be changed
// even when an error comes back.
ParsedCommand parseCommand(const CommandSyntax& syntax, const std::vector<std::string>& args) {
    ParsedCommand parsed;
    const auto fail = [&parsed](std::string message) {
        parsed.error = usage(std::move(message));
        return parsed;
    };
    const auto wordsError = [&syntax]() {
        return std::string(syntax.command) + " takes " + std::string(syntax.words.what);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Seen only where an option or a word may stand: in "--log --help" the second word is
        // taken as the file name and does not get here.
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            return parsed;
        }
        if (!isOption(arg)) {
            // Tested before the word is added, so the list does not grow past `most`. A command
            // that takes no words names the stray one instead of saying what it takes.
            if (parsed.words.size() == syntax.words.most) {
                return fail(syntax.words.most == 0 ? "unexpected argument " + quotedText(arg)
                                                   : wordsError());
            }
            parsed.words.push_back(arg);
            continue;
        }
        // Splits at the first "=", so "--log=a=b" gives the name "--log" and the value "a=b".
        // Without one, `equals` is npos and substr gives the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const Option* option = findOption(syntax.options, name);
        if (option == nullptr) {
            return fail("unknown option " + quotedText(name));
        }
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                return fail("option " + quotedText(name) + " takes no value");
            }
            option->apply({});
            continue;
        }
        // Only an option at the very end lacks a value. "--log=" has one, the empty text, and it
        // is left to `apply` to refuse it.
        if (equals == std::string::npos && i + 1 == args.size()) {
            return fail("option " + quotedText(name) + " needs a value");
        }
        // The ++i steps over the next argument, so that it is not read again as a word or an
        // option. It is taken as the value even when it starts with "-".
        const std::string value = equals != std::string::npos ? arg.substr(equals + 1) : args[++i];
        if (!option->apply(value)) {
            return fail("invalid value " + quotedText(value) + " for " + quotedText(name) +
                        " (expected " + std::string(option->expected) + ")");
        }
    }
    // Can be told only after the last argument. A request for help has returned by now, so help
    // works without the words the command needs.
    if (parsed.words.size() < syntax.words.least) {
        return fail(wordsError());
    }
    return parsed;
}

// Skips the program's and the command's names: "kelvarin flash a.hex" has an argc of 3 and gives
// the one argument "a.hex". An argc of 2 or less gives an empty list.
std::vector<std::string> commandArguments(int argc, char** argv) {
    constexpr int kFirstArgument = 2;
    return argc > kFirstArgument ? std::vector<std::string>(argv + kFirstArgument, argv + argc)
                                 : std::vector<std::string>{};
}

// The automatic port is sorted out here, before parsePortArgument is asked; an empty result means
// the text names no port.
std::optional<PortChoice> portChoice(const std::string& value) {
    return value == kAutomaticPort ? PortChoice{.automatic = true} : parsePortArgument(value);
}

// Given twice, the later --port replaces the earlier one. A value that names no port leaves `port`
// empty and is refused.
Option portOption(std::optional<PortChoice>& port) {
    return portRow([&port](const std::string& value) {
        port = portChoice(value);
        return port.has_value();
    });
}

namespace {

// Gives one text for the different ways to write a port. A number becomes "COM" and the number,
// and a device path is followed through its links, so a by-id link and the device it leads to
// compare equal. With the error code, canonical does not throw for a device that is not there, and
// the path then stands as given.
std::string identityOf(const std::string& port) {
    const std::optional<PortChoice> choice = parsePortArgument(port);
    if (!choice) {
        return port;
    }
    if (choice->number) {
        return "COM" + std::to_string(*choice->number);
    }
    std::error_code unresolved;
    const std::filesystem::path device = std::filesystem::canonical(choice->devicePath, unresolved);
    return unresolved ? choice->devicePath : device.string();
}

}  // namespace

// Compares each port with those after it and gives the first pair that matches, quoted as typed,
// so that the user can find both on the command line. A list of one port or none gives nothing.
std::optional<std::string> samePortTwice(const std::vector<std::string>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = i + 1; j < ports.size(); ++j) {
            if (identityOf(ports[i]) == identityOf(ports[j])) {
                return "'" + ports[i] + "' and '" + ports[j] + "'";
            }
        }
    }
    return std::nullopt;
}

Option portsOption(std::vector<std::string>& ports) {
    Option row = portRow([&ports](const std::string& value) {
        // Stored as text in the order given, even when the next line refuses it; the usage error
        // then ends the command. Repeats are not dropped here.
        ports.push_back(value);
        return portChoice(value).has_value();
    });
    row.help =
        "the serial port: 1-5, COMn, a device path, or auto (the one USB serial port whose device "
        "answers the greeting); several ports are updated at once, each by a worker of its own";
    row.repeatable = true;
    return row;
}

// Call it after parsing: ports from the options win, and the variable is then not even checked.
// Unset and empty count as the same, no port.
MaybeError portsFromEnvironment(std::vector<std::string>& ports) {
    const char* value = std::getenv(kPortVariable);
    if (!ports.empty() || value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // Put to the same test as a --port value, so the caller may rely on the text added below being
    // a port.
    if (!portChoice(value)) {
        return usage(std::string(kPortVariable) + "=" + quotedText(value) +
                     " names no port (expected 1-5, COMn, a device path or auto)");
    }
    ports.emplace_back(value);
    return std::nullopt;
}

// Goes through a list of its own, so that the variable's rules and message stay in one place. The
// list ends up with one port at most, already tested, so reading it again gives a choice.
MaybeError portFromEnvironment(std::optional<PortChoice>& port) {
    if (port) {
        return std::nullopt;
    }
    std::vector<std::string> named;
    if (MaybeError error = portsFromEnvironment(named)) {
        return error;
    }
    if (!named.empty()) {
        port = portChoice(named.front());
    }
    return std::nullopt;
}

// `keep` is moved into the row, but what it refers to stays with the caller. An empty name, as in
// "--log=", is refused after `keep` has seen it.
Option fileOption(std::string_view name, std::function<void(const std::string&)> keep,
                  std::string_view help) {
    return {.name = name,
            .takesValue = true,
            .expected = "a file name",
            .apply =
                [keep = std::move(keep)](const std::string& value) {
                    keep(value);
                    return !value.empty();
                },
            .value = "FILE",
            .help = help};
}

// The assignment gives true, which serves as the answer `apply` must return. Giving the flag twice
// changes nothing.
Option flagOption(std::string_view name, bool& flag, std::string_view help) {
    return {
        .name = name, .apply = [&flag](const std::string&) { return flag = true; }, .help = help};
}

Option jsonOption(bool& json, std::string_view help) {
    return flagOption("--json", json,
                      help.empty() ? "print JSON lines on stdout (events and the result; fields "
                                     "in man kelvarin), the lines for people on stderr"
                                   : help);
}

std::string commandHelp(const CommandSyntax& syntax) {
    constexpr size_t kWidth = 79;
    // Column where the help texts start. The label "-p, --port P" with its two leading spaces
    // takes 14, so 12 spaces follow. A row longer than 24 would leave less than two spaces, so its
    // help starts on the next line.
    constexpr size_t kHelpColumn = 26;
    std::string text = "Usage: kelvarin " + std::string(syntax.command) +
                       (syntax.usage.empty() ? "" : " " + std::string(syntax.usage)) +
                       " [OPTIONS]\n" + wrapped(syntax.summary, 0, kWidth) + "\n";
    if (!syntax.notes.empty()) {
        text += "\n" + wrapped(syntax.notes, 0, kWidth) + "\n";
    }
    text += "\nOptions:\n";
    // Added for show, since parseCommand handles help before it looks at the table; that is why
    // its `apply` can be empty. It comes after the command's own options.
    const Option help{
        .name = "--help", .letter = 'h', .apply = {}, .help = "show this help and exit"};
    std::vector<const Option*> rows;
    for (const Option& option : syntax.options) {
        rows.push_back(&option);
    }
    rows.push_back(&help);
    for (const Option* option : rows) {
        std::string row = "  " + optionLabel(*option);
        row += row.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - row.size(), ' ')
                                             : "\n" + std::string(kHelpColumn, ' ');
        std::string says(option->help);
        // The notes are joined to the text before wrapping, so that they break across lines
        // together with it.
        if (option->repeatable) {
            says += "; may be given several times";
        }
        if (!option->defaultValue.empty()) {
            says += " (default: " + std::string(option->defaultValue) + ")";
        }
        text += row + wrapped(says, kHelpColumn, kWidth) + "\n";
    }
    if (!syntax.exitStatus.empty()) {
        text += "\n" + wrapped("Exit status: " + std::string(syntax.exitStatus) + ".", 0, kWidth) +
                "\n";
    }
    return text;
}

// Error and help do not come together, as parsing stops at either. Help was asked for, so it goes
// to stdout and ends with success; an empty result lets the command go on.
std::optional<int> endAfterParsing(const CommandSyntax& syntax, const ParsedCommand& parsed) {
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    if (parsed.help) {
        std::fputs(commandHelp(syntax).c_str(), stdout);
        return kExitDone;
    }
    return std::nullopt;
}

Option waitOption(std::chrono::milliseconds& wait) {
    // A day is more than any device needs to come up; larger values are typing mistakes.
    constexpr double kLongestWaitSeconds = 86400;
    return {.name = "--wait",
            .takesValue = true,
            .expected = "a number of seconds, 0 or more",
            .apply =
                [&wait](const std::string& value) {
                    const std::optional<double> seconds = wholeNumber<double>(value);
                    // Written as a negated range so that a NaN, for which both comparisons are
                    // false, is refused too.
                    if (!seconds || !(*seconds >= 0 && *seconds <= kLongestWaitSeconds)) {
                        return false;
                    }
                    // The cast cuts off fractions, so adding 0.5 rounds to the nearest
                    // millisecond: 0.0006 seconds gives 0.6 + 0.5 = 1.1 and so 1 ms, where the
                    // bare cast would give 0.
                    wait = std::chrono::milliseconds(static_cast<int64_t>(*seconds * 1000 + 0.5));
                    return true;
                },
            .value = "S",
            .help =
                "keep greeting the device for up to S seconds (fractions allowed, at most "
                "86400) until it answers: for a board being reset or powered up, or an "
                "adapter still to be plugged in",
            .defaultValue = "0, a single greeting"};
}

Option expectCrcOption(std::optional<uint32_t>& crc) {
    constexpr size_t kDigits = 8;
    return {.name = "--expect-crc",
            .takesValue = true,
            .expected = "8 hex digits, the image's CRC-32 as convert prints it",
            .apply =
                [&crc](const std::string& value) {
                    const std::optional<uint32_t> parsed = wholeNumber<uint32_t>(value, 16);
                    // The length is tested as well as the number, so leading zeros must be typed:
                    // "1A2B" is a hex number but is refused. A refused value leaves `crc` as it
                    // was.
                    if (value.size() != kDigits || !parsed) {
                        return false;
                    }
                    crc = parsed;
                    return true;
                },
            .value = "CRC",
            .help =
                "refuse the HEX file before any port is touched unless its image's CRC-32 is "
                "CRC (8 hex digits, as convert prints it)"};
}

// The bounds 1 and 1000 are both allowed. A value outside them or one that is not a number leaves
// `boards` as it was, so an empty optional still means that no count was given.
Option expectBoardsOption(std::optional<int>& boards, std::string_view help) {
    constexpr int kMostBoards = 1000;
    return {.name = "--expect",
            .takesValue = true,
            .expected = "a whole number of boards from 1 to 1000",
            .apply =
                [&boards](const std::string& value) {
                    const std::optional<int> parsed = wholeNumber<int>(value);
                    if (!parsed || *parsed < 1 || *parsed > kMostBoards) {
                        return false;
                    }
                    boards = parsed;
                    return true;
                },
            .value = "N",
            .help = help};
}

// For errors not tied to one command, so it points to the program's general help. It only prints
// and hands back the status; ending the command is left to the caller.
int usageError(const std::string& what) {
    std::fprintf(stderr, "kelvarin: %s\nTry 'kelvarin --help' for more information.\n",
                 what.c_str());
    return kExitUsage;
}

int usageError(const CommandSyntax& syntax, const PlatformError& error) {
    // The command's name is a string_view, which need not end in a null character, so its length
    // is passed along for "%.*s", as an int because printf expects one.
    std::fprintf(stderr, "kelvarin: %s\nTry 'kelvarin %.*s --help' for more information.\n",
                 error.description.c_str(), static_cast<int>(syntax.command.size()),
                 syntax.command.data());
    return kExitUsage;
}

}  // namespace kelvarin
