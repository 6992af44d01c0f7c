/*
 * Checks the simulate command at three depths. parseSimulateArguments is called as a plain
 * function, runSimulate is called in the test process with standard error captured, and the whole
 * command runs as a child process through SimProcess. The process tests open the pseudo-terminal
 * that the child reports, exchange protocol bytes with it as a host would, and then look at exit
 * status, standard error and the dump file. Each of them starts its own simulator, so no device
 * state passes from one test to the next.
 */
#include "sim/SimulateCommand.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "SimProcess.h"
#include "SimTestSupport.h"

namespace kelvarin::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using kelvarin::test::SimProcess;

// Both are upper bounds, not delays: readExactly returns as soon as the wanted bytes are there, so
// raising kReplyTimeout slows down only a run in which a reply is missing.
constexpr auto kExitTimeout = 3000ms;
constexpr auto kReplyTimeout = 2000ms;

// One call mixes the two spellings, "--seed 42" and "--answer-delay-ms=6", because the parser must
// take a value from the next argument as well as from behind the equals sign.
TEST(SimulateArguments, EveryOptionLandsInItsField) {
    const SimulateArguments parsed = parseSimulateArguments({"--version",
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
                                                             "--once"});
    ASSERT_EQ(parsed.action, SimulateArguments::Action::Run) << parsed.error;
    const RunnerOptions& o = parsed.options;
    EXPECT_EQ(o.device.version, "3.1");
    EXPECT_EQ(o.dumpPath, "/tmp/x.bin");
    EXPECT_DOUBLE_EQ(o.device.rejectRate, 0.25);
    EXPECT_EQ(o.device.seed, 42u);
    // Zero is a real setting here and differs from leaving the option out, which the next test
    // expects to give an empty optional.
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
}

TEST(SimulateArguments, DefaultsAndHelp) {
    const SimulateArguments none = parseSimulateArguments({});
    ASSERT_EQ(none.action, SimulateArguments::Action::Run);
    EXPECT_EQ(none.options.device.version, "1.07");
    EXPECT_FALSE(none.options.device.silentAfter.has_value());
    EXPECT_EQ(none.options.chatterPeriod, 1000ms);
    // Help wins even when a valid option stands before it.
    EXPECT_EQ(parseSimulateArguments({"--echo", "--help"}).action, SimulateArguments::Action::Help);
}

TEST(SimulateArguments, UsageErrorsNameTheOptionAndQuoteTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The rows sit at the edges of what is accepted: 4294967296 is 2^32, one more than a 32-bit
    // seed can hold, and "12x" starts with digits but does not end with them. An empty value, as
    // for --dump, is reported as an invalid value, while a missing one, as for a trailing --seed,
    // has its own message.
    const Case cases[] = {
        {{"--reject-rate", "1.5"},
         "invalid value \"1.5\" for --reject-rate (expected a number from 0 to 1)"},
        {{"--reject-rate", "nan"}, "invalid value \"nan\" for --reject-rate"},
        {{"--seed", "-1"}, "invalid value \"-1\" for --seed"},
        {{"--seed", "4294967296"}, "invalid value \"4294967296\" for --seed"},
        {{"--hangup-after", "0"}, "invalid value \"0\" for --hangup-after"},
        {{"--reply-delay-ms=abc"}, "invalid value \"abc\" for --reply-delay-ms"},
        {{"--chatter-period-ms", "0"}, "invalid value \"0\" for --chatter-period-ms"},
        {{"--stream-rate", "12x"}, "invalid value \"12x\" for --stream-rate"},
        {{"--dump", ""}, "invalid value \"\" for --dump"},
        {{"--seed"}, "option --seed needs a value"},
        {{"--echo=yes"}, "option --echo takes no value, got \"yes\""},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const auto& c : cases) {
        const SimulateArguments parsed = parseSimulateArguments(c.args);
        EXPECT_EQ(parsed.action, SimulateArguments::Action::UsageError) << c.message;
        // Only the start is compared, so a row may leave out the "(expected ...)" part, as all but
        // the first of the invalid-value rows do.
        EXPECT_TRUE(parsed.error.starts_with(c.message)) << parsed.error;
    }
}

TEST(SimulateCommand, UsageErrorExitsWithTwoAndSaysWhy) {
    // runSimulate takes a main-style char** whose first entry is the command name, so the strings
    // are writable arrays and the count of 3 includes "simulate".
    char name[] = "simulate";
    char option[] = "--seed";
    char value[] = "x";
    char* argv[] = {name, option, value};
    ::testing::internal::CaptureStderr();
    const int status = runSimulate(3, argv);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitUsage);
    EXPECT_TRUE(errors.starts_with("simulate: invalid value \"x\" for --seed")) << errors;
}

// --- The command as a process, through SimProcess ---

std::string readFile(const std::string& path) {
    // Binary mode and stream-buffer iterators keep every byte, including whitespace and zeros. A
    // file that cannot be opened gives an empty string, which then fails the comparison with the
    // expected flash.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(SimulateProcess, UpdateWithAProtocolErrorExitsWithOneAfterWritingTheDump) {
    // mkdtemp overwrites the X characters in place, so this must be an array and not a pointer to
    // a literal; the path is copied only after the call.
    char pattern[] = "/tmp/sim-command-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string dump = dir + "/flash.bin";
    SimProcess sim(KELVARIN_SIM_DRIVER, {"simulate", "--once", "--dump", dump});
    const int fd = openRawSlave(sim.ptyPath());
    ASSERT_GE(fd, 0) << sim.ptyPath();
    const std::string block = patternBlock(6);

    // The update request must be answered before any block is sent, since the device reads frames
    // only in update mode. A reply frame is 4 bytes long.
    ASSERT_TRUE(writeAll(fd, kUpdateRequest));
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), reply(0, kStatusAccept));
    // The checksum of 1 cannot match, as patternBlock puts 0xFF into the block and the sum is
    // therefore at least 255. A refused block draws two frames, hence the 8 bytes: a reject and
    // then an accept for the same address.
    ASSERT_TRUE(writeAll(fd, addressFrame(0x40) + dataFrames(block) + checksumFrame(1)));
    EXPECT_EQ(readExactly(fd, 8, kReplyTimeout),
              reply(0x40, kStatusReject) + reply(0x40, kStatusAccept));
    // The same block with its true checksum is accepted, so the update itself ends well and the
    // dump has content to compare.
    ASSERT_TRUE(writeAll(fd, blockFrames(0x40, block)));
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), reply(0x40, kStatusAccept));
    ASSERT_TRUE(writeAll(fd, endFrame()));
    ::close(fd);

    const auto exit = sim.waitForExit(kExitTimeout);
    ASSERT_TRUE(exit.exited) << "--once simulator still runs after the port was closed";
    // One protocol error decides the exit status, even though the block was sent again
    // successfully and the end frame arrived.
    EXPECT_EQ(exit.status, kExitFailure);
    EXPECT_TRUE(exit.stderrText.starts_with("simulate: block 0x0040: checksum 0x0001 received"))
        << exit.stderrText;
    // The dump is the full flash image: the block at 0x40 and erased bytes everywhere else.
    EXPECT_EQ(readFile(dump), flashWith(0x40, block));
    std::filesystem::remove_all(dir);
}

TEST(SimulateProcess, TerminateSignalEndsCleanly) {
    SimProcess sim(KELVARIN_SIM_DRIVER, {"simulate", "--version", "9.9"});
    const int fd = openRawSlave(sim.ptyPath());
    ASSERT_GE(fd, 0);
    // The answered query shows that the simulator is up and serving before the signal is sent. "k"
    // and "9.9" make the 4 bytes read.
    ASSERT_TRUE(writeAll(fd, kQuery));
    EXPECT_EQ(readExactly(fd, 4, kReplyTimeout), "k9.9");
    ::close(fd);
    sim.sendSignal(SIGTERM);
    const auto exit = sim.waitForExit(kExitTimeout);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, kExitClean);
    EXPECT_EQ(exit.stderrText, "");
}

TEST(SimulateProcess, MissingPtyLineFailsClearlyWithTheProcessStderr) {
    try {
        // The bad rate stops the command before it prints a PTY line, so the constructor has to
        // throw. The exception text must carry the child's own standard error, or the reader would
        // see only that the line was missing.
        SimProcess sim(KELVARIN_SIM_DRIVER, {"simulate", "--stream-rate", "fast"});
        FAIL() << "a simulator with a usage error printed a PTY line";
    } catch (const std::runtime_error& failure) {
        const std::string message = failure.what();
        EXPECT_NE(message.find("PTY"), std::string::npos) << message;
        EXPECT_NE(message.find("invalid value \"fast\" for --stream-rate"), std::string::npos)
            << message;
    }
}

}  // namespace
}  // namespace kelvarin::sim
