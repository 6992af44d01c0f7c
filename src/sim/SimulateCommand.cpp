/*
 * Turns the words after the command name into RunnerOptions, runs the simulator with them and maps
 * the outcome to an exit status. parseSimulateArguments looks up each option in the kOptions
 * table, whose entries hold the function that checks a value and stores it; the first bad word
 * ends parsing with a UsageError. runSimulate then installs the signal handlers, opens the runner,
 * prints the path the host has to open and blocks in run(). The signal handler reaches run()
 * through the stopRequested flag. The path and the help text go to stdout, problems to stderr.
 */
#include "sim/SimulateCommand.h"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

namespace kelvarin::sim {

namespace {

// Upper limits for setCount. Apart from kMaxBlockCount, each is written out again as a number in
// the expected texts of kOptions, and the latency limit in simulateUsage too, so a change here has
// to be made there as well.
constexpr std::uint64_t kMaxBlockCount = 1'000'000'000;
constexpr std::uint64_t kMaxDelayMs = 60'000;
constexpr std::uint64_t kMaxChatterPeriodMs = 3'600'000;
constexpr std::uint64_t kMaxStreamRate = 100'000'000;
constexpr std::uint64_t kMaxFaultBytes = 255;
constexpr std::uint64_t kMaxSplitGapMs = 1'000;
constexpr std::uint64_t kMaxLatencyMs = 16;

// Reads a decimal number that has to fill the whole text and lie in [low, high]. from_chars skips
// no leading space and, for an unsigned type, takes no sign, so "-1" and "+5" fail; a number too
// big for 64 bits comes back as an error in ec instead of wrapping.
std::optional<std::uint64_t> parseCount(const std::string& text, std::uint64_t low,
                                        std::uint64_t high) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr stops at the first character that is not a digit: for "12ms" it points at the m, not at
    // end, and the text is refused.
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseFraction(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The range test is negated as a whole because from_chars also reads "nan", and ordered
    // comparisons with NaN are false: value < 0.0 || value > 1.0 would let it through.
    if (text.empty() || ec != std::errc{} || ptr != end || !(value >= 0.0 && value <= 1.0)) {
        return std::nullopt;
    }
    return value;
}

// Sets field from text when it is a whole number in [low, high].
template <typename Field>
bool setCount(Field& field, const std::string& text, std::uint64_t low, std::uint64_t high) {
    const auto value = parseCount(text, low, high);
    if (value) {
        // The explicit conversion lets one template fill integer fields and
        // std::chrono::milliseconds alike. It does not check for overflow, so high has to fit
        // Field. After a failed parse the field keeps its old value.
        field = Field(*value);
    }
    return value.has_value();
}

// One command-line option. apply stores the value and returns whether it was valid; on false
// parseSimulateArguments builds its message from name and expected. An option with takesValue
// false gets an empty string and its result is ignored, so its apply has no way to refuse.
struct OptionRule {
    std::string_view name;
    bool takesValue;
    const char* expected;  // what a valid value looks like, for the error message
    bool (*apply)(RunnerOptions&, const std::string&);
};

// Where a return holds a comma, the assignment on its left runs first and the right side is the
// result. A refused value may thus be stored already, but it is dropped, as usageError returns a
// fresh result. Names have to be unique, since findOption stops at the first match.
constexpr OptionRule kOptions[] = {
    {"--version", true, "any text",
     [](RunnerOptions& o, const std::string& v) { return o.device.version = v, true; }},
    {"--dump", true, "a file path",
     [](RunnerOptions& o, const std::string& v) { return o.dumpPath = v, !v.empty(); }},
    {"--reject-rate", true, "a number from 0 to 1",
     [](RunnerOptions& o, const std::string& v) {
         // value_or only supplies something to store when the parse failed; has_value decides
         // whether the text is accepted.
         const auto rate = parseFraction(v);
         return o.device.rejectRate = rate.value_or(0.0), rate.has_value();
     }},
    {"--seed", true, "a whole number from 0 to 4294967295",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.device.seed, v, 0, std::numeric_limits<std::uint32_t>::max());
     }},
    {"--silent-after", true, "a whole number of blocks, 0 or more",
     [](RunnerOptions& o, const std::string& v) {
         // silentAfter is assigned even when the parse fails. As 0 is a valid count here, only ok
         // tells the 0 of a failed parse from one that was typed.
         std::uint64_t count = 0;
         const bool ok = setCount(count, v, 0, kMaxBlockCount);
         return o.device.silentAfter = count, ok;
     }},
    {"--hangup-after", true, "a whole number of blocks, 1 or more",
     [](RunnerOptions& o, const std::string& v) {
         std::uint64_t count = 0;
         // The lower limit is 1, so 0 cannot be typed to turn the hang-up off; leaving the option
         // out does that, as hangupAfter then stays an empty optional.
         const bool ok = setCount(count, v, 1, kMaxBlockCount);
         return o.hangupAfter = count, ok;
     }},
    {"--reply-delay-ms", true, "a whole number of milliseconds from 0 to 60000",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.replyDelay, v, 0, kMaxDelayMs);
     }},
    {"--answer-delay-ms", true, "a whole number of milliseconds from 0 to 60000",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.answerDelay, v, 0, kMaxDelayMs);
     }},
    {"--baud-pace", false, "",
     [](RunnerOptions& o, const std::string&) { return o.baudPace = true; }},
    {"--echo", false, "",
     [](RunnerOptions& o, const std::string&) { return o.device.echo = true; }},
    {"--chatter", true, "a text of one character or more",
     [](RunnerOptions& o, const std::string& v) { return o.chatterText = v, !v.empty(); }},
    {"--chatter-period-ms", true, "a whole number of milliseconds from 1 to 3600000",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.chatterPeriod, v, 1, kMaxChatterPeriodMs);
     }},
    {"--stream-rate", true, "a whole number of bytes per second from 1 to 100000000",
     [](RunnerOptions& o, const std::string& v) {
         // 0 is refused because a streamRate of 0 means no stream in RunnerOptions, which is what
         // leaving the option out gives.
         return setCount(o.streamRate, v, 1, kMaxStreamRate);
     }},
    {"--once", false, "", [](RunnerOptions& o, const std::string&) { return o.once = true; }},
    {"--flash-at-exit", true, "a file name",
     [](RunnerOptions& o, const std::string& v) { return o.flashAtExitPath = v, !v.empty(); }},
    {"--stray-after-answer", true, "a whole number of bytes from 1 to 255",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.device.strayAfterAnswer, v, 1, kMaxFaultBytes);
     }},
    {"--stray-delay-ms", true, "a whole number of milliseconds from 0 to 60000",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.strayDelay, v, 0, kMaxDelayMs);
     }},
    {"--extra-after-block", true, "a whole number of blocks, 1 or more",
     [](RunnerOptions& o, const std::string& v) {
         std::uint64_t count = 0;
         const bool ok = setCount(count, v, 1, kMaxBlockCount);
         return o.device.extraAfterBlock = count, ok;
     }},
    {"--extra-bytes", true, "a whole number of bytes from 1 to 255",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.device.extraBytes, v, 1, kMaxFaultBytes);
     }},
    {"--split-rate", true, "a number from 0 to 1",
     [](RunnerOptions& o, const std::string& v) {
         const auto rate = parseFraction(v);
         return o.splitRate = rate.value_or(0.0), rate.has_value();
     }},
    {"--split-gap-ms", true, "a whole number of milliseconds from 0 to 1000",
     [](RunnerOptions& o, const std::string& v) {
         return setCount(o.splitGap, v, 0, kMaxSplitGapMs);
     }},
    {"--trickle", false, "", [](RunnerOptions& o, const std::string&) { return o.trickle = true; }},
    {"--latency-ms", true, "a whole number of milliseconds from 1 to 16",
     [](RunnerOptions& o, const std::string& v) {
         // As with the stream rate, 0 means none in RunnerOptions and is had by leaving the option
         // out.
         return setCount(o.latency, v, 1, kMaxLatencyMs);
     }},
    {"--drop-rate", true, "a number from 0 to 1",
     [](RunnerOptions& o, const std::string& v) {
         const auto rate = parseFraction(v);
         return o.dropRate = rate.value_or(0.0), rate.has_value();
     }},
};

// Compares whole names, so a shortened "--dum" finds nothing. The pointer stays valid for the life
// of the program, as kOptions is static.
const OptionRule* findOption(std::string_view name) {
    for (const auto& option : kOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Starts from a new SimulateArguments, so options parsed before the bad word do not reach the
// caller.
SimulateArguments usageError(std::string message) {
    SimulateArguments result;
    result.action = SimulateArguments::Action::UsageError;
    result.error = std::move(message);
    return result;
}

// Global because the handler is passed nothing but the signal number. Nothing sets it back to
// false: once a stop signal has come, it stays set for the rest of the process.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");

// Does no more than a lock-free store, as very little is allowed inside a signal handler. The work
// after run(), such as writing the flash, is left to runSimulate.
void onStopSignal(int) {
    stopRequested.store(true);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal cuts the wait short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
    // killing the process before the flash is written.
    signal(SIGPIPE, SIG_IGN);
}

// Also serves as the runner's Reporter, whose lines come without a prefix, so it is added here.
void reportLine(const std::string& line) {
    std::fprintf(stderr, "simulate: %s\n", line.c_str());
}

}  // namespace

// Goes through the words once from left to right, and the first one that settles the outcome wins:
// a bad word before --help gives an error, one after it is not looked at. A repeated option
// overwrites the earlier value.
SimulateArguments parseSimulateArguments(const std::vector<std::string>& args) {
    SimulateArguments result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.action = SimulateArguments::Action::Help;
            return result;
        }
        // Splits at the first '=' only: "--dump=a=b" gives the name --dump and the value a=b.
        // Without an '=', equals is npos and substr keeps the whole word.
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* option = findOption(name);
        if (option == nullptr) {
            return usageError((arg.starts_with("-") ? "unknown option " : "unexpected argument ") +
                              quoted(arg));
        }
        if (!option->takesValue) {
            // The '=' alone is enough to fail, so "--once=" is refused even though nothing follows
            // it.
            if (equals != std::string::npos) {
                return usageError("option " + name + " takes no value, got " +
                                  quoted(arg.substr(equals + 1)));
            }
            option->apply(result.options, {});
            continue;
        }
        // Keeps args[++i] below inside the vector. "--version=" gets past this with an empty
        // value, and apply decides whether that is acceptable.
        if (equals == std::string::npos && i + 1 == args.size()) {
            return usageError("option " + name + " needs a value");
        }
        // The next word is taken whatever it looks like: "--version --echo" sets the version to
        // --echo and does not turn the echo on. The ++i also keeps the loop from reading the value
        // again as an option.
        const std::string value = equals != std::string::npos ? arg.substr(equals + 1) : args[++i];
        if (!option->apply(result.options, value)) {
            return usageError("invalid value " + quoted(value) + " for " + name + " (expected " +
                              option->expected + ")");
        }
    }
    return result;
}

// Kept in step with kOptions by hand: a new option needs an entry in both. Defaults quoted here,
// such as 1000 for the chatter period and 200 for the split gap, are set in RunnerOptions.
std::string simulateUsage() {
    return "Usage: kelvarin simulate [options]\n"
           "Runs a simulated boot loader on a pseudo-terminal. The first line printed is\n"
           "\"PTY <path>\": open that path as the serial port.\n"
           "\n"
           "Options:\n"
           "  --version TEXT         version in the answer to \"@q\" (default 1.07)\n"
           "  --dump FILE            write the whole flash to FILE when the end frame arrives\n"
           "  --reject-rate P        reject correct blocks with probability P, 0 to 1 (default 0)\n"
           "  --seed N               seed of the rejections, splits and lost bytes (default 1)\n"
           "  --silent-after N       answer nothing more after N accepted blocks\n"
           "  --hangup-after N       close the port after N accepted blocks, as an unplugged "
           "adapter\n"
           "  --reply-delay-ms D     wait D ms before each reply frame\n"
           "  --answer-delay-ms D    wait D ms before the answer to \"@q\"\n"
           "  --baud-pace            go no faster than 115200 baud 8N1, both ways\n"
           "  --echo                 echo what is typed in command mode\n"
           "  --chatter TEXT         after a handshake, send TEXT periodically\n"
           "  --chatter-period-ms N  period of the chatter (default 1000)\n"
           "  --stream-rate B        after a handshake, send text lines at B bytes per second\n"
           "  --once                 end when the host closes the port\n"
           "  --flash-at-exit FILE   write the flash to FILE when the simulator ends,\n"
           "                         whether an update finished or not\n"
           "  --stray-after-answer N after the answer to the update request, send N 0x00 bytes\n"
           "  --stray-delay-ms D     send those D ms after the answer (default 0)\n"
           "  --extra-after-block K  after the reply to the K-th accepted block, send 0x00 bytes\n"
           "  --extra-bytes N        how many bytes --extra-after-block sends (default 1)\n"
           "  --split-rate P         cut reply frames in two with probability P, 0 to 1\n"
           "  --split-gap-ms G       send the second part G ms after the first (default 200)\n"
           "  --trickle              hand every byte over alone, one byte time after the last\n"
           "  --latency-ms L         hold sent bytes and deliver them at ticks every L ms (1-16)\n"
           "  --drop-rate P          lose each byte from the host with probability P, 0 to 1\n"
           "  --help                 show this help\n"
           "\n"
           "Faults combine. Replies after the stray bytes wait behind them. The split gap\n"
           "and the stray delay count from when the bytes before them left the device.\n"
           "--trickle with --baud-pace keeps the line's pace but never catches up in a burst.\n"
           "--latency-ms is a USB adapter behind the line: what --trickle or --baud-pace\n"
           "hand over reaches it at their pace, and it delivers all it holds at each tick.\n"
           "\n"
           "Runs until SIGINT or SIGTERM. Protocol errors are reported on stderr.\n"
           "Exit status: 0; 1 if a protocol error was seen; 2 on a usage error.\n";
}

int runSimulate(int argc, char** argv) {
    // Drops argv[0]. With argc 0, min gives 0 and the range is empty instead of running backwards.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    SimulateArguments parsed = parseSimulateArguments(args);
    if (parsed.action == SimulateArguments::Action::Help) {
        std::fputs(simulateUsage().c_str(), stdout);
        return kExitClean;
    }
    if (parsed.action == SimulateArguments::Action::UsageError) {
        reportLine(parsed.error);
        std::fputs("Try 'kelvarin simulate --help'.\n", stderr);
        return kExitUsage;
    }
    // Done before the runner opens anything, so that a signal from here on sets the flag and the
    // simulator still ends through the code below.
    installSignalHandlers();
    PtyRunner runner(std::move(parsed.options), reportLine);
    if (const auto error = runner.open()) {
        reportLine("cannot create a pseudo-terminal: " + *error);
        return kExitFailure;
    }
    std::printf("PTY %s\n", runner.slavePath().c_str());
    // stdout is usually block-buffered when it is a pipe, and run() blocks: without the flush, a
    // program waiting for the path would not get it while the simulator serves.
    std::fflush(stdout);
    const RunSummary summary = runner.run(stopRequested);
    // A statement of its own, because inside the condition below || would skip the call after a
    // protocol error or a failed dump.
    const bool flashWritten = runner.writeFlashAtExit();
    // One of the three failures is enough for kExitFailure. summary.hungUp is not looked at, so a
    // hang-up by itself does not change the status.
    return summary.protocolErrors > 0 || summary.dumpFailed || !flashWritten ? kExitFailure
                                                                             : kExitClean;
}

}  // namespace kelvarin::sim
