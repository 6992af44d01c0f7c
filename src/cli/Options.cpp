/*
 * Parses a command's arguments against a table of options and builds rows for such tables.
 * parseCommand walks the arguments once and hands each option's value to its row's apply callback,
 * which checks it and writes straight into the caller's variable; false becomes a usage error. The
 * rows hold references, so those variables must outlive them. The environment functions belong
 * after parsing, since they supply a port only where the command line gave none.
 */
#include "cli/Options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "cli/CommandLine.h"

namespace kelvarin {

namespace {

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A lone "-" counts as a plain word, while "-5" counts as an option.
bool isOption(const std::string& word) {
    return word.size() > 1 && word.front() == '-';
}

// A letter matches only as a word of its own: "-p" is found, "-pCOM3" is not. A letter of 0 means
// the option has no short form.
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
            .apply = std::move(apply)};
}

}  // namespace

// Stops at the first error. Options before it have already been applied, so the caller's variables
// may be partly set when an error comes back.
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
        // Help ends the walk at once: mistakes after it go unnoticed, those before it are still
        // reported. Where syntax.help is off, both spellings are looked up like other options.
        if (syntax.help && (arg == "-h" || arg == "--help")) {
            parsed.help = true;
            return parsed;
        }
        if (!isOption(arg)) {
            if (parsed.words.size() == syntax.words.most) {
                return fail(syntax.words.most == 0 ? "unexpected argument " + quoted(arg)
                                                   : wordsError());
            }
            parsed.words.push_back(arg);
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them. "--port=COM3" gives the
        // name "--port"; without '=' the position is npos and substr takes the whole word.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const Option* option = findOption(syntax.options, name);
        if (option == nullptr) {
            return fail("unknown option " + quoted(name));
        }
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                return fail("option " + quoted(name) + " takes no value");
            }
            option->apply({});
            continue;
        }
        if (equals == std::string::npos && i + 1 == args.size()) {
            return fail("option " + quoted(name) + " needs a value");
        }
        // Without '=' the next argument is the value even if it looks like an option: in "--port
        // --json" the port's value is "--json". Advancing i here keeps it from being read again.
        const std::string value = equals != std::string::npos ? arg.substr(equals + 1) : args[++i];
        if (!option->apply(value)) {
            return fail("invalid value " + quoted(value) + " for " + quoted(name) + " (expected " +
                        std::string(option->expected) + ")");
        }
    }
    // Can be checked only after the walk, when all words are known; the upper limit is checked as
    // each word arrives.
    if (parsed.words.size() < syntax.words.least) {
        return fail(wordsError());
    }
    return parsed;
}

// Skips the program and command names. The guard matters because with fewer arguments the range
// would start behind its end.
std::vector<std::string> commandArguments(int argc, char** argv) {
    constexpr int kFirstArgument = 2;
    return argc > kFirstArgument ? std::vector<std::string>(argv + kFirstArgument, argv + argc)
                                 : std::vector<std::string>{};
}

std::optional<PortChoice> portChoice(const std::string& value) {
    return value == kAutomaticPort ? PortChoice{.automatic = true} : parsePortArgument(value);
}

// Given more than once, the last value wins, as each call overwrites `port`.
Option portOption(std::optional<PortChoice>& port) {
    return portRow([&port](const std::string& value) {
        port = portChoice(value);
        return port.has_value();
    });
}

// Keeps the text as typed, for messages and for passing on. A value is added before it is checked,
// so the list is meaningful only if parsing succeeded.
Option portsOption(std::vector<std::string>& ports) {
    return portRow([&ports](const std::string& value) {
        ports.push_back(value);
        return portChoice(value).has_value();
    });
}

MaybeError portsFromEnvironment(std::vector<std::string>& ports) {
    const char* value = std::getenv(kPortVariable);
    // The command line wins over the variable, and an empty variable counts as unset.
    if (!ports.empty() || value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    if (!portChoice(value)) {
        return usage(std::string(kPortVariable) + "=" + quoted(value) +
                     " names no port (expected 1-5, COMn, a device path or auto)");
    }
    ports.emplace_back(value);
    return std::nullopt;
}

MaybeError portFromEnvironment(std::optional<PortChoice>& port) {
    if (port) {
        return std::nullopt;
    }
    std::vector<std::string> named;
    // Goes through the list form to share its check and message; a name that comes back has passed
    // portChoice, so the choice below is never empty.
    if (MaybeError error = portsFromEnvironment(named)) {
        return error;
    }
    if (!named.empty()) {
        port = portChoice(named.front());
    }
    return std::nullopt;
}

Option flagOption(std::string_view name, bool& flag) {
    // The assignment's own value, true, is also what tells parseCommand that the option was
    // accepted.
    return {.name = name, .apply = [&flag](const std::string&) { return flag = true; }};
}

Option waitOption(std::chrono::milliseconds& wait) {
    // A day is more than any device needs to come up; larger values are typing mistakes.
    constexpr double kLongestWaitSeconds = 86400;
    return {.name = "--wait",
            .takesValue = true,
            .expected = "a number of seconds, 0 or more",
            .apply = [&wait](const std::string& value) {
                double seconds = -1;
                const char* end = value.data() + value.size();
                const auto parsed = std::from_chars(value.data(), end, seconds);
                // The end check rejects trailing text such as "5s". The range is written as a
                // negated "inside" test because from_chars accepts "nan", for which every
                // comparison is false; testing for "outside" would let it through.
                if (value.empty() || parsed.ec != std::errc() || parsed.ptr != end ||
                    !(seconds >= 0 && seconds <= kLongestWaitSeconds)) {
                    return false;
                }
                // Adding 0.5 rounds to the nearest millisecond: 0.0126 s is 12.6, then 13.1, cut
                // to 13.
                wait = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
                return true;
            }};
}

Option expectCrcOption(std::optional<uint32_t>& crc) {
    constexpr size_t kDigits = 8;
    return {.name = "--expect-crc",
            .takesValue = true,
            .expected = "8 hex digits, the image's CRC-32 as convert prints it",
            .apply = [&crc](const std::string& value) {
                uint32_t parsed = 0;
                const char* end = value.data() + value.size();
                const auto result = std::from_chars(value.data(), end, parsed, 16);
                // The length is checked too, so leading zeros are required: "00001A2B" passes,
                // "1A2B" does not. A "0x" prefix fails because parsing stops at the "x".
                if (value.size() != kDigits || result.ec != std::errc() || result.ptr != end) {
                    return false;
                }
                crc = parsed;
                return true;
            }};
}

Option expectBoardsOption(std::optional<int>& boards) {
    constexpr int kMostBoards = 1000;
    return {.name = "--expect",
            .takesValue = true,
            .expected = "a whole number of boards from 1 to 1000",
            .apply = [&boards](const std::string& value) {
                int parsed = 0;
                const char* end = value.data() + value.size();
                const auto result = std::from_chars(value.data(), end, parsed);
                // A number too large for int fails through ec, so `parsed` is compared with the
                // limits only after a complete conversion.
                if (value.empty() || result.ec != std::errc() || result.ptr != end || parsed < 1 ||
                    parsed > kMostBoards) {
                    return false;
                }
                boards = parsed;
                return true;
            }};
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "kelvarin: %s\nTry 'kelvarin --help' for more information.\n",
                 what.c_str());
    return kExitUsage;
}

int usageError(const CommandSyntax& syntax, const PlatformError& error) {
    // A command without help of its own points the user to the program's general help instead.
    if (!syntax.help) {
        return usageError(error.description);
    }
    // The command name is printed by length, since its data need not end in a null byte.
    std::fprintf(stderr, "kelvarin: %s\nTry 'kelvarin %.*s --help' for more information.\n",
                 error.description.c_str(), static_cast<int>(syntax.command.size()),
                 syntax.command.data());
    return kExitUsage;
}

}  // namespace kelvarin
