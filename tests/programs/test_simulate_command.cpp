// `kelvarin simulate`: its options, and the command run as the real binary.
#include "programs/SimulateCommand.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "RunProgram.h"
#include "SimProcess.h"
#include "SimTestSupport.h"
#include "TempFolder.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

using namespace std::chrono_literals;
using sim::kStatusAccept;
using sim::kStatusReject;
using sim::RunnerOptions;

constexpr auto kExitTimeout = 3000ms;
constexpr auto kReplyTimeout = 2000ms;

// Every option of the command's table must be given here, so a new one cannot go untested;
// --tty on its own, as it goes with neither --once nor --hangup-after.
TEST(SimulateArguments, EveryOptionLandsInItsField) {
    // Both spellings, a value as the next argument and a value after an equals sign, are mixed
    // here so that each gets parsed. Several values sit on the edge of their range, such as 255
    // stray bytes, a split gap of 1000 ms and a latency of 16 ms, and so show that the limits
    // themselves are accepted.
    const std::vector<std::string> args = {"--version",
                                           "3.1",
                                           "--dump=/tmp/x.bin",
                                           "--reject-rate",
                                           "0.25",
                                           "--seed",
                                           "42",
                                           "--silent-after",
                                           "0",
                                           "--hangup-after",
                                           "7",
                                           "--reply-delay-ms",
                                           "5",
                                           "--answer-delay-ms=6",
                                           "--baud-pace",
                                           "--echo",
                                           "--chatter",
                                           "hello",
                                           "--chatter-period-ms",
                                           "250",
                                           "--stream-rate",
                                           "9600",
                                           "--once",
                                           "--flash-at-exit",
                                           "/tmp/end.bin",
                                           "--stray-after-answer",
                                           "255",
                                           "--stray-delay-ms",
                                           "7",
                                           "--extra-after-block=12",
                                           "--extra-bytes",
                                           "2",
                                           "--split-rate",
                                           "0.5",
                                           "--split-gap-ms",
                                           "1000",
                                           "--trickle",
                                           "--latency-ms",
                                           "16",
                                           "--drop-rate",
                                           "0.125",
                                           "--log",
                                           "sim.log"};
    const std::vector<std::string> ttyArgs = {"--tty=/dev/ttyGS0"};
    // Going from the table to the arguments is what catches a new option: it fails here until it
    // is given above. Its field still needs an expectation of its own below.
    for (const std::string& name : simulateOptionNames()) {
        const auto names = [&name](const std::string& arg) {
            // The equals sign is part of the comparison so that a longer name cannot stand in for
            // a shorter one: --chatter-period-ms does not count as --chatter.
            return arg == name || arg.starts_with(name + "=");
        };
        const bool given = std::any_of(args.begin(), args.end(), names) ||
                           std::any_of(ttyArgs.begin(), ttyArgs.end(), names);
        EXPECT_TRUE(given) << name << " is in the table but not given here";
    }
    EXPECT_EQ(parseSimulateArguments(ttyArgs).options.ttyPath, "/dev/ttyGS0");
    const SimulateArguments parsed = parseSimulateArguments(args);
    // Stops the test here on an error, as the checks of the fields below would only add failures
    // that hide the message.
    ASSERT_FALSE(parsed.error) << parsed.error->description;
    EXPECT_FALSE(parsed.help);
    const RunnerOptions& o = parsed.options;
    EXPECT_EQ(o.device.version, "3.1");
    EXPECT_EQ(o.dumpPath, "/tmp/x.bin");
    EXPECT_DOUBLE_EQ(o.device.rejectRate, 0.25);
    EXPECT_EQ(o.device.seed, 42u);
    // Zero is a real value for this option and differs from not giving it, which leaves the field
    // empty (see the defaults below). An empty optional does not equal 0u, so this also fails if
    // the option was ignored.
    EXPECT_EQ(o.device.silentAfter, 0u);
    EXPECT_EQ(o.hangupAfter, 7u);
    EXPECT_EQ(o.replyDelay, 5ms);
    EXPECT_EQ(o.answerDelay, 6ms);
    EXPECT_TRUE(o.baudPace);
    EXPECT_TRUE(o.device.echo);
    EXPECT_EQ(o.chatterText, "hello");
    EXPECT_EQ(o.chatterPeriod, 250ms);
    EXPECT_EQ(o.streamRate, 9600u);
    EXPECT_TRUE(o.once);
    EXPECT_EQ(o.flashAtExitPath, "/tmp/end.bin");
    EXPECT_EQ(o.device.strayAfterAnswer, 255u);
    EXPECT_EQ(o.strayDelay, 7ms);
    EXPECT_EQ(o.device.extraAfterBlock, 12u);
    EXPECT_EQ(o.device.extraBytes, 2u);
    EXPECT_DOUBLE_EQ(o.splitRate, 0.5);
    EXPECT_EQ(o.splitGap, 1000ms);
    EXPECT_TRUE(o.trickle);
    EXPECT_EQ(o.latency, 16ms);
    EXPECT_DOUBLE_EQ(o.dropRate, 0.125);
    EXPECT_EQ(parsed.logPath, "sim.log");
}

TEST(SimulateArguments, DefaultsAndHelp) {
    // These defaults also back the test above: it gives other values for the version, the chatter
    // period, the extra bytes, the split gap and the latency, so an option that was parsed but not
    // stored would show there.
    const SimulateArguments none = parseSimulateArguments({});
    ASSERT_FALSE(none.error);
    EXPECT_FALSE(none.help);
    EXPECT_EQ(none.options.device.version, "1.07");
    EXPECT_FALSE(none.options.device.silentAfter.has_value());
    EXPECT_EQ(none.options.chatterPeriod, 1000ms);
    EXPECT_EQ(none.options.device.strayAfterAnswer, 0u);
    EXPECT_FALSE(none.options.device.extraAfterBlock.has_value());
    EXPECT_EQ(none.options.device.extraBytes, 1u);
    EXPECT_EQ(none.options.splitGap, 200ms);
    EXPECT_EQ(none.options.latency, 0ms);
    // Help is found behind another option too, not only as the first argument.
    EXPECT_TRUE(parseSimulateArguments({"--echo", "--help"}).help);
}

// Every other kind of mistake is in the table shared by all commands.
TEST(SimulateArguments, ValuesOutsideTheirRangeAreRefusedSayingWhatIsExpected) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Many rows stand just outside a limit: 0 and 17 for a latency of 1 to 16, 1001 for a split
    // gap that may be 1000, and 4294967296, one more than 32 bits hold, for the seed. The nan row
    // matters because nan compares false with both limits, so a check that only asks for "below 0
    // or above 1" would let it through. The last two rows give the options that exclude each other
    // in both orders.
    const Case cases[] = {
        {{"--reject-rate", "1.5"},
         "invalid value '1.5' for '--reject-rate' (expected a number from 0 to 1)"},
        {{"--reject-rate", "nan"}, "invalid value 'nan' for '--reject-rate'"},
        {{"--seed", "-1"}, "invalid value '-1' for '--seed'"},
        {{"--seed", "4294967296"},
         "invalid value '4294967296' for '--seed' (expected a whole number from 0 to 4294967295)"},
        {{"--hangup-after", "0"}, "invalid value '0' for '--hangup-after'"},
        {{"--reply-delay-ms=abc"}, "invalid value 'abc' for '--reply-delay-ms'"},
        {{"--chatter-period-ms", "0"}, "invalid value '0' for '--chatter-period-ms'"},
        {{"--stream-rate", "12x"}, "invalid value '12x' for '--stream-rate'"},
        {{"--dump", ""}, "invalid value '' for '--dump' (expected a file path)"},
        {{"--chatter="}, "invalid value '' for '--chatter'"},
        {{"--flash-at-exit", ""}, "invalid value '' for '--flash-at-exit'"},
        {{"--stray-after-answer", "0"},
         "invalid value '0' for '--stray-after-answer' (expected a whole number of bytes from 1 "
         "to 255)"},
        {{"--stray-after-answer", "256"}, "invalid value '256' for '--stray-after-answer'"},
        {{"--stray-delay-ms", "60001"}, "invalid value '60001' for '--stray-delay-ms'"},
        {{"--extra-after-block", "0"}, "invalid value '0' for '--extra-after-block'"},
        {{"--extra-bytes", "0"}, "invalid value '0' for '--extra-bytes'"},
        {{"--extra-bytes", "256"}, "invalid value '256' for '--extra-bytes'"},
        {{"--split-rate", "-0.1"}, "invalid value '-0.1' for '--split-rate'"},
        {{"--split-gap-ms", "1001"}, "invalid value '1001' for '--split-gap-ms'"},
        {{"--latency-ms", "0"}, "invalid value '0' for '--latency-ms'"},
        {{"--latency-ms", "17"},
         "invalid value '17' for '--latency-ms' (expected a whole number of milliseconds from 1 "
         "to 16)"},
        {{"--drop-rate", "1.01"}, "invalid value '1.01' for '--drop-rate'"},
        {{"--tty="}, "invalid value '' for '--tty' (expected a terminal's path)"},
        {{"--tty", "/dev/ttyGS0", "--once"}, "--once does not go with --tty"},
        {{"--hangup-after", "3", "--tty=/dev/ttyGS0"}, "--hangup-after does not go with --tty"},
    };
    for (const auto& c : cases) {
        const SimulateArguments parsed = parseSimulateArguments(c.args);
        ASSERT_TRUE(parsed.error) << c.message;
        // Only the beginning is compared, so a row may leave out the "(expected ...)" part where
        // another row or option already covers that wording.
        EXPECT_TRUE(parsed.error->description.starts_with(c.message)) << parsed.error->description;
    }
}

TEST(SimulateArguments, HelpExplainsEveryOption) {
    const std::string help = simulateUsage();
    const std::vector<std::string> names = simulateOptionNames();
    // The loop below and the one in EveryOptionLandsInItsField see only what the table still
    // lists, so an option dropped from it would pass unseen. The floor of 26 is the 25 options
    // given together there and --tty; raise it when an option is added.
    EXPECT_GE(names.size(), 26u) << "the table lost options";
    for (const std::string& name : names) {
        // The line break, the two spaces and the space behind the name ask for an entry of the
        // option's own. A mention within another option's text does not count, nor does
        // --chatter-period-ms for --chatter.
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
    }
}

// --- The command as the real binary ---

TEST(SimulateProcess, UpdateWithAProtocolErrorExitsWithOneAfterWritingTheDump) {
    // Declared before the simulator, so it is destroyed after it and the folder of the dump
    // outlasts the process object that writes there.
    const TempFolder folder("kelvarin-simulate");
    const std::string dump = folder / "flash.bin";
    SimProcess sim(KELVARIN_BINARY, {"simulate", "--once", "--dump", dump});
    const int fd = openRawSlave(sim.ptyPath());
    ASSERT_GE(fd, 0) << sim.ptyPath();
    const std::string block = patternBlock(6);

    // The update has to be accepted before any block is sent; the reply to the request carries
    // address 0.
    ASSERT_TRUE(writeAll(fd, kUpdateRequest));
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), reply(0, kStatusAccept));
    // The block's data is right but the checksum sent with it is 1, which is not the block's own.
    // This is the protocol error that the exit status and the message must report at the end.
    ASSERT_TRUE(writeAll(fd, addressFrame(0x40) + dataFrames(block) + checksumFrame(1)));
    // Both replies, eight bytes, are read before the block is sent again. Left unread, they would
    // be taken for the answer to the second try.
    EXPECT_EQ(readExactly(fd, 8, kReplyTimeout),
              reply(0x40, kStatusReject) + reply(0x40, kStatusAccept));
    // The same block again, now with the frames that blockFrames builds for it, so the update
    // itself ends well and the flash is complete.
    ASSERT_TRUE(writeAll(fd, blockFrames(0x40, block)));
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), reply(0x40, kStatusAccept));
    ASSERT_TRUE(writeAll(fd, endFrame()));
    ::close(fd);

    const auto exit = sim.waitForExit(kExitTimeout);
    ASSERT_TRUE(exit.finished) << "--once simulator still runs after the port was closed";
    // The second try succeeded, yet the status is still a failure: an error seen at any point of
    // the run has to last until the exit.
    EXPECT_EQ(exit.status, kExitFailed);
    // The message names the block's address and the checksum as it was received, the 1 sent above.
    // Only the beginning is compared.
    EXPECT_TRUE(exit.err.starts_with("simulate: block 0x0040: checksum 0x0001 received"))
        << exit.err;
    // Read after the process has ended, so there is no need to wait for the file. It holds the
    // block of the second try at 0x40.
    EXPECT_EQ(readWholeFile(dump), flashWith(0x40, block));
}

TEST(SimulateProcess, TerminateSignalEndsCleanly) {
    SimProcess sim(KELVARIN_BINARY, {"simulate", "--version", "9.9"});
    const int fd = openRawSlave(sim.ptyPath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, kQuery));
    // The reply is k and the version, four bytes for 9.9. Waiting for it also shows that the
    // simulator is up and serving before the signal is sent; a signal during its start would test
    // something else.
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), "k9.9");
    ::close(fd);
    sim.sendSignal(SIGTERM);
    const auto exit = sim.waitForExit(kExitTimeout);
    ASSERT_TRUE(exit.finished);
    // SIGTERM is an ordinary way to end the command: it exits through its own code with the status
    // for done and prints no complaint, where a process killed by the signal would have no exit
    // status of its own.
    EXPECT_EQ(exit.status, kExitDone);
    EXPECT_EQ(exit.err, "");
}

// The test holds the master of a pseudo-terminal pair and the simulator serves its slave, as it
// would a gadget's terminal whose other end the host opens. The slave starts in cooked mode, so
// a block of the bytes a line discipline acts on (0x03, 0x0A, 0x0D, 0x11, 0x13 ...) reaches the
// flash unchanged only if the simulator set the terminal raw.
TEST(SimulateProcess, TtyServesAnExistingTerminalUntilItHangsUp) {
    const TempFolder folder("kelvarin-simulate-tty");
    const std::string dump = folder / "flash.bin";
    // O_CLOEXEC keeps the master out of the simulator started below. If that process inherited a
    // copy, closing the master here would not be the last close and the terminal would never hang
    // up. O_NOCTTY keeps the pair from becoming this test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // Granting and unlocking must come before the simulator starts, as the slave cannot be opened
    // while it is locked.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied into a string at once, because ptsname returns a buffer that its next call
    // overwrites.
    const std::string terminal = ptsname(master);
    SimProcess sim(KELVARIN_BINARY, {"simulate", "--tty", terminal, "--dump", dump});
    // With --tty the path the simulator announces must be the one it was given, not that of a new
    // pseudo-terminal.
    EXPECT_EQ(sim.ptyPath(), terminal);
    std::string block;
    for (int value = 0; value < static_cast<int>(sim::kBlockSize); ++value) {
        // Byte n of the block is n, so a byte that is lost, doubled or translated on the way shows
        // in the dump.
        block += static_cast<char>(value);
    }

    ASSERT_TRUE(writeAll(master, kQuery));
    // Five bytes here, not the four of the 9.9 test, since the default version 1.07 is one
    // character longer.
    EXPECT_EQ(readExactly(master, 5, kReplyTimeout), "k1.07");
    ASSERT_TRUE(writeAll(master, kUpdateRequest));
    EXPECT_EQ(readExactly(master, 4, kReplyTimeout), reply(0, kStatusAccept));
    ASSERT_TRUE(writeAll(master, blockFrames(0x80, block)));
    EXPECT_EQ(readExactly(master, 4, kReplyTimeout), reply(0x80, kStatusAccept));
    ASSERT_TRUE(writeAll(master, endFrame()));
    // The simulator is still running and no reply to the end frame is read, so the file has to be
    // waited for. Checking it before the master is closed shows that the end of the update writes
    // the dump, not the hang-up.
    EXPECT_EQ(waitForFile(dump), flashWith(0x80, block));
    ::close(master);

    const auto exit = sim.waitForExit(kExitTimeout);
    ASSERT_TRUE(exit.finished) << "the simulator still serves a terminal that hung up";
    // For a terminal served with --tty the hang-up is the normal end, so the status is done,
    // though stderr still says why the command stopped.
    EXPECT_EQ(exit.status, kExitDone);
    EXPECT_EQ(exit.err, "simulate: " + terminal + " hung up\n");
}

TEST(SimulateProcess, TtyThatCannotBeServedFailsNamingIt) {
    // Two different steps fail: the first path cannot be opened at all, while /dev/null opens but
    // is no terminal, so a successful open is not enough to serve a path.
    const struct {
        std::string path, reason;
    } cases[] = {
        {"/nonexistent/ttyGS0", "/nonexistent/ttyGS0: No such file or directory"},
        {"/dev/null", "/dev/null: not a terminal"},
    };
    for (const auto& c : cases) {
        const ProcessEnd end = runProgram(KELVARIN_BINARY, {"simulate", "--tty", c.path});
        EXPECT_EQ(end.status, kExitFailed) << c.path;
        // Nothing may reach stdout, where a reader waiting for the PTY line could take it for a
        // simulator that is ready.
        EXPECT_EQ(end.out, "") << c.path;
        EXPECT_EQ(end.err, "simulate: cannot serve the terminal: " + c.reason + "\n");
    }
}

TEST(SimulateProcess, MissingPtyLineFailsClearlyWithTheProcessStderr) {
    try {
        // The constructor itself is expected to throw, because the process ends on its usage error
        // without printing the line that names its terminal. Reaching FAIL means that it did not.
        SimProcess sim(KELVARIN_BINARY, {"simulate", "--stream-rate", "fast"});
        FAIL() << "a simulator with a usage error printed a PTY line";
    } catch (const std::runtime_error& failure) {
        // The message needs both halves: that the PTY line is missing, and what the process wrote
        // to stderr. Without the second, a test that starts the simulator wrongly would not say
        // why it failed.
        const std::string message = failure.what();
        EXPECT_NE(message.find("PTY"), std::string::npos) << message;
        EXPECT_NE(message.find("invalid value 'fast' for '--stream-rate'"), std::string::npos)
            << message;
    }
}

}  // namespace
}  // namespace kelvarin::testing
