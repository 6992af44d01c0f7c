// The runner every process-level test stands on: what it feeds, captures, reports and cleans up.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RunProgram.h"

namespace kelvarin::testing {
namespace {

using namespace std::chrono_literals;

struct RunCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::chrono::milliseconds limit;
    bool finished;
    int status;
    std::string out, err;
};

// gtest calls this to print a parameter, so a failure shows the name and not a megabyte of input.
void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class RunProgramTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProgramTest, ReportsHowItEndedAndAllItWrote) {
    const RunCase& c = GetParam();
    const ProcessEnd end = runProgram(c.program, c.args, ".", c.input, c.limit);
    EXPECT_EQ(end.finished, c.finished);
    EXPECT_EQ(end.status, c.status);
    // EXPECT_EQ would print both strings whole; this shows the size and the first 80 bytes.
    EXPECT_TRUE(end.out == c.out) << end.out.size() << " bytes: " << end.out.substr(0, 80);
    EXPECT_EQ(end.err, c.err);
}

// 1 << 20 is 1048576 bytes, against a usual Linux pipe capacity of 65536. The runner has to read
// while it is still writing: if it fed everything first, cat would block on its full stdout and
// both would wait forever.
const std::string kMoreThanAPipeHolds(1 << 20, 'x');

// A death by signal is expected as 128 plus its number: 143 for the shell's own SIGTERM with
// finished true, 137 for the limit's SIGKILL with finished false. A program that cannot be
// executed still counts as finished, with status 127.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunProgramTest,
    ::testing::Values(
        RunCase{"ExitStatus",
                "/bin/sh",
                {"-c", "cat; echo oops >&2; exit 3"},
                "ping\n",
                20s,
                true,
                3,
                "ping\n",
                "oops\n"},
        RunCase{"BothWaysMoreThanAPipeHolds",
                "/bin/cat",
                {},
                kMoreThanAPipeHolds,
                20s,
                true,
                0,
                kMoreThanAPipeHolds,
                ""},
        RunCase{"Signal", "/bin/sh", {"-c", "kill -TERM $$"}, "", 20s, true, 128 + SIGTERM, "", ""},
        RunCase{"KilledAtTheLimit",
                "/bin/sh",
                {"-c", "echo started; exec sleep 30"},
                "",
                300ms,
                false,
                128 + SIGKILL,
                "started\n",
                ""},
        RunCase{"NoSuchProgram", "/nonexistent/program", {}, "", 20s, true, 127, "", ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, ADescendantHoldingTheOutputOpenDoesNotHoldTheEndBack) {
    // The background sleep inherits stdout, so end of file comes only after 5 s. Ending in under 4
    // s shows that the runner goes by the child's exit.
    const ProcessEnd end = runProgram("/bin/sh", {"-c", "sleep 5 & echo done"});
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.out, "done\n");
    EXPECT_LT(end.seconds, 4);
}

TEST(ChildProcessTest, SignalsTheTestIgnoresOrBlocksStillEndTheChild) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);
    sigset_t interrupt, previousMask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask);
    // Both start while SIGTERM is ignored and SIGINT blocked, settings a child would otherwise
    // inherit through fork and exec.
    ChildProcess ignored("/bin/sleep", {"30"}), blocked("/bin/sleep", {"30"});
    sigaction(SIGTERM, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    ignored.sendSignal(SIGTERM);
    blocked.sendSignal(SIGINT);
    const ProcessEnd ignoredEnd = ignored.waitForExit(10s), blockedEnd = blocked.waitForExit(10s);
    EXPECT_TRUE(ignoredEnd.finished);
    EXPECT_EQ(ignoredEnd.status, 128 + SIGTERM);
    EXPECT_TRUE(blockedEnd.finished);
    EXPECT_EQ(blockedEnd.status, 128 + SIGINT);
}

TEST(ChildProcessTest, NoChildOutlivesItsRunner) {
    pid_t pid = 0;
    {
        // exec keeps the shell's pid, so the number printed by $$ is that of the sleep.
        ChildProcess child("/bin/sh", {"-c", "echo $$; exec sleep 30"});
        ASSERT_TRUE(child.waitForOutput("\n", 10s)) << child.err();
        pid = std::stoi(child.out());
    }
    // Signal 0 only probes. A killed but unreaped child would still be found, so ESRCH proves both
    // steps.
    EXPECT_EQ(::kill(pid, 0), -1) << "still running, or never reaped";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kelvarin::testing
