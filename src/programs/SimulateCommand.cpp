/*
 * Turns the arguments of `kelvarin simulate` into the settings of a simulated device and serves
 * that device until it ends. simulateOptions builds a table in which each entry carries a setter
 * tied to one field; parseSimulateArguments has parseCommand work through it, then refuses a
 * combination that no single setter can see. runSimulate answers help first, then errors, then
 * opens the log and hands everything to serveSimulatedDevice. The setters hold references, so the
 * settings must stay in place for as long as the table is used. The usage text is written by hand,
 * so a change to the table needs one there too.
 */
#include "programs/SimulateCommand.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "commandkit/Options.h"
#include "platform/NumberText.h"
#include "programs/SimulateServe.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

// Upper limits for the option table, each of them still an allowed value. Where an option's
// expected text names its limit, the figure is typed out again, so the two must change together.
constexpr std::uint64_t kMaxBlockCount = 1'000'000'000;
constexpr std::uint64_t kMaxDelayMs = 60'000;
constexpr std::uint64_t kMaxChatterPeriodMs = 3'600'000;
constexpr std::uint64_t kMaxStreamRate = 100'000'000;
constexpr std::uint64_t kMaxFaultBytes = 255;
constexpr std::uint64_t kMaxSplitGapMs = 1'000;
constexpr std::uint64_t kMaxLatencyMs = 16;

// Both ends are included, and a number outside is refused, not clamped: with limits 0 and 60000,
// "60000" passes and "60001" gives nullopt.
std::optional<std::uint64_t> parseCount(const std::string& text, std::uint64_t low,
                                        std::uint64_t high) {
    const auto value = wholeNumber<std::uint64_t>(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseFraction(const std::string& text) {
    const auto value = wholeNumber<double>(text);
    // Written as a negated range test so that NaN is refused: every ordered comparison with NaN is
    // false, so a test for below 0 or above 1 would let it through.
    if (!value || !(*value >= 0.0 && *value <= 1.0)) {
        return std::nullopt;
    }
    return value;
}

// Sets field from text when it is a whole number in [low, high].
template <typename Field>
Option count(std::string_view name, Field& field, std::uint64_t low, std::uint64_t high,
             std::string_view expected) {
    // The limits are copied into the setter, but field is held by reference and must outlive the
    // Option.
    return {name, 0, true, expected, [&field, low, high](const std::string& text) {
                const auto value = parseCount(text, low, high);
                if (value) {
                    // The conversion is explicit and would narrow without a word, so high has to
                    // fit the field's type. Refused text leaves the field as it was.
                    field = Field(*value);
                }
                return value.has_value();
            }};
}

Option fraction(std::string_view name, double& field) {
    return {name, 0, true, "a number from 0 to 1", [&field](const std::string& text) {
                const auto value = parseFraction(text);
                // Unlike count, refused text sets the field to 0.0 here; the false returned is
                // what tells the parser of the error.
                field = value.value_or(0.0);
                return value.has_value();
            }};
}

Option text(std::string_view name, std::string& field, std::string_view expected,
            bool mayBeEmpty = false) {
    return {name, 0, true, expected, [&field, mayBeEmpty](const std::string& value) {
                // Stored before the check, so even a refused empty text replaces the old value.
                // `--version ""` is accepted, as its entry sets mayBeEmpty, while `--dump ""` is
                // an error.
                field = value;
                return mayBeEmpty || !value.empty();
            }};
}

// Shared by the delay options that kMaxDelayMs bounds; its 60000 is that constant's value.
constexpr std::string_view kMilliseconds0To60000 = "a whole number of milliseconds from 0 to 60000";
constexpr std::string_view kBytes1To255 = "a whole number of bytes from 1 to 255";

// The one table of the command's options; --help and the tests follow it.
std::vector<Option> simulateOptions(sim::RunnerOptions& o, std::string& logPath) {
    // Every entry refers to o or logPath, so both must outlive the returned vector and must not
    // move while it is in use. The lower limits differ on purpose of meaning: --silent-after takes
    // 0, while --hangup-after starts at 1. An option not given leaves its field at the value it
    // had when the table was built.
    return {
        text("--version", o.device.version, "any text", true),
        text("--dump", o.dumpPath, "a file path"),
        fraction("--reject-rate", o.device.rejectRate),
        count("--seed", o.device.seed, 0, std::numeric_limits<std::uint32_t>::max(),
              "a whole number from 0 to 4294967295"),
        count("--silent-after", o.device.silentAfter, 0, kMaxBlockCount,
              "a whole number of blocks, 0 or more"),
        count("--hangup-after", o.hangupAfter, 1, kMaxBlockCount,
              "a whole number of blocks, 1 or more"),
        count("--reply-delay-ms", o.replyDelay, 0, kMaxDelayMs, kMilliseconds0To60000),
        count("--answer-delay-ms", o.answerDelay, 0, kMaxDelayMs, kMilliseconds0To60000),
        flagOption("--baud-pace", o.baudPace),
        flagOption("--echo", o.device.echo),
        text("--chatter", o.chatterText, "a text of one character or more"),
        count("--chatter-period-ms", o.chatterPeriod, 1, kMaxChatterPeriodMs,
              "a whole number of milliseconds from 1 to 3600000"),
        count("--stream-rate", o.streamRate, 1, kMaxStreamRate,
              "a whole number of bytes per second from 1 to 100000000"),
        flagOption("--once", o.once),
        text("--flash-at-exit", o.flashAtExitPath, "a file name"),
        count("--stray-after-answer", o.device.strayAfterAnswer, 1, kMaxFaultBytes, kBytes1To255),
        count("--stray-delay-ms", o.strayDelay, 0, kMaxDelayMs, kMilliseconds0To60000),
        count("--extra-after-block", o.device.extraAfterBlock, 1, kMaxBlockCount,
              "a whole number of blocks, 1 or more"),
        count("--extra-bytes", o.device.extraBytes, 1, kMaxFaultBytes, kBytes1To255),
        fraction("--split-rate", o.splitRate),
        count("--split-gap-ms", o.splitGap, 0, kMaxSplitGapMs,
              "a whole number of milliseconds from 0 to 1000"),
        flagOption("--trickle", o.trickle),
        count("--latency-ms", o.latency, 1, kMaxLatencyMs,
              "a whole number of milliseconds from 1 to 16"),
        fraction("--drop-rate", o.dropRate),
        text("--tty", o.ttyPath, "a terminal's path"),
        text("--log", logPath, "a file name"),
    };
}

// The span owns nothing, so the options passed in must outlive the syntax returned. runSimulate
// calls this without any, since the table that parsed its arguments is gone by then.
CommandSyntax simulateSyntax(std::span<const Option> options = {}) {
    return {.command = "simulate", .options = options};
}

}  // namespace

SimulateArguments parseSimulateArguments(const std::vector<std::string>& args) {
    SimulateArguments result;
    // The setters write straight into result, which therefore has to exist before the table and
    // stay where it is until parseCommand is done.
    const std::vector<Option> options = simulateOptions(result.options, result.logPath);
    ParsedCommand parsed = parseCommand(simulateSyntax(options), args);
    result.help = parsed.help;
    result.error = std::move(parsed.error);
    // Both wait for the host to close the port, which a served terminal never shows.
    const sim::RunnerOptions& o = result.options;
    // Runs only when parsing went well, so the first error is the one reported. A ttyPath that is
    // not empty shows that --tty was given, because its setter refuses empty text. With both
    // --once and --hangup-after present, the message names --once.
    if (!result.error && !o.ttyPath.empty() && (o.once || o.hangupAfter)) {
        result.error = PlatformError{
            0, std::string(o.once ? "--once" : "--hangup-after") + " does not go with --tty"};
    }
    return result;
}

std::vector<std::string> simulateOptionNames() {
    // Nothing is parsed here: these two only give the table's references something to refer to
    // while the names are copied out, in the table's order.
    sim::RunnerOptions options;
    std::string logPath;
    std::vector<std::string> names;
    for (const Option& option : simulateOptions(options, logPath)) {
        names.emplace_back(option.name);
    }
    return names;
}

std::string simulateUsage() {
    // The literals join into one string, so a line break prints only where \n stands: the
    // --hangup-after entry spans two literals but prints as one line. Descriptions start after 25
    // characters, which "  --stray-after-answer N " just fills. The defaults quoted are not set in
    // this code; they repeat the initial values of the settings and have to follow them.
    return "Usage: kelvarin simulate [options]\n"
           "Runs a simulated boot loader on a pseudo-terminal. The first line printed is\n"
           "\"PTY <path>\": open that path as the serial port. With --tty it serves that\n"
           "terminal instead, and the first line is \"PTY <that path>\", printed once it\n"
           "is open and set up: open the terminal's other end as the serial port.\n"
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
           "  --tty PATH             serve the existing terminal PATH (raw, 8N1), such as a\n"
           "                         USB gadget's /dev/ttyGS0, instead of a pseudo-terminal;\n"
           "                         not with --once or --hangup-after, which need to see\n"
           "                         the host close the port. Ends when PATH hangs up\n"
           "  --log FILE             append what is printed to FILE, a time on every line\n"
           "  --help                 show this help\n"
           "\n"
           "Faults combine. Replies after the stray bytes wait behind them. The split gap\n"
           "and the stray delay count from when the bytes before them left the device.\n"
           "--trickle with --baud-pace keeps the line's pace but never catches up in a burst.\n"
           "--latency-ms is a USB adapter behind the line: what --trickle or --baud-pace\n"
           "hand over reaches it at their pace, and it delivers all it holds at each tick.\n"
           "\n"
           "Runs until SIGINT or SIGTERM. Protocol errors are reported on stderr.\n"
           "Exit status: 0; 1 if a protocol error was seen or the port could not be set up;\n"
           "2 on a usage error.\n";
}

int runSimulate(int argc, char** argv) {
    SimulateArguments parsed = parseSimulateArguments(commandArguments(argc, argv));
    // Help wins over an error, so --help beside a refused combination such as --tty with --once
    // still prints the usage and ends with kExitDone.
    if (parsed.help) {
        std::fputs(simulateUsage().c_str(), stdout);
        return kExitDone;
    }
    if (parsed.error) {
        return usageError(simulateSyntax(), *parsed.error);
    }
    CommandLog log;
    // Opened before the device is served, so a log that cannot be opened ends the command before
    // any port is announced.
    if (!log.open(parsed.logPath)) {
        return kExitFailed;
    }
    // Goes to stderr to keep stdout for the "PTY <path>" line, which the demo reads from its child
    // process as the first line. The reference to log holds because serveSimulatedDevice returns
    // before log is destroyed.
    const auto report = [&log](const std::string& line) {
        log.print(stderr, "simulate: " + line + "\n");
    };
    // The settings are moved out, so parsed.options must not be read after this call.
    return serveSimulatedDevice(std::move(parsed.options), log, report);
}

}  // namespace kelvarin
