// How every command opens: what ends it there, in which order, and with which words and status.
#include "commandkit/CommandPrologue.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "commandkit/CommandFiles.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

// The first fields set up one run of the command; ended, err and out are what it must leave
// behind.
struct PrologueRow {
    const char* name;
    // A leading '@' stands for the test's folder: "@x.log" becomes the path of x.log inside it.
    std::vector<std::string> args;  // after `kelvarin tool`
    const char* portVariable;       // KELVARIN_PORT; nullptr: unset
    bool ownCheckFails;
    // No value means that the prologue lets the command go on.
    std::optional<int> ended;
    std::string err;  // the start of stderr; "": nothing
    std::string out;  // the start of stdout; "": nothing
};

// Each row holds the mistakes of every later step too, so that it shows which comes first.
const PrologueRow kRows[] = {
    {"help first", {"--help", "--bogus"}, "nine", true, kExitDone, "", "Usage: kelvarin tool"},
    {"options before the environment",
     {"--bogus"},
     "nine",
     true,
     kExitUsage,
     "kelvarin: unknown option '--bogus'",
     ""},
    {"the environment before the command's own checks",
     {},
     "nine",
     true,
     kExitUsage,
     "kelvarin: KELVARIN_PORT='nine' names no port (expected 1-5, COMn, a device path or auto)",
     ""},
    {"the command's own checks before the files",
     {"--log", "@missing/x.log"},
     "COM2",
     true,
     kExitUsage,
     "kelvarin: the ports do not fit",
     ""},
    {"a log file that cannot be opened, as a result line with --json",
     {"--json", "--log", "@missing/x.log"},
     "COM2",
     false,
     kExitFailed,
     "kelvarin: ",
     R"({"event":"result","command":"tool","outcome":"failed","exitStatus":1,"reason":"log-file")"},
    {"a log file that cannot be opened, without --json",
     {"--log", "@missing/x.log"},
     nullptr,
     false,
     kExitFailed,
     "kelvarin: ",
     ""},
    {"goes on", {"fw.hex", "--json", "--log", "@x.log"}, "COM2", false, std::nullopt, "", ""},
};

// Members are initialized in the order they are declared, so port, json and log must stand before
// the options built on them, and options before syntax.
struct Tool {
    std::optional<PortChoice> port;
    bool json = false;
    CommandLog log;
    bool ownCheckFails = false;
    std::vector<Option> options{portOption(port), jsonOption(json), logOption(log)};
    CommandSyntax syntax{.command = "tool", .options = options, .words = {0, 1, "one file"}};

    // Takes the arguments by value because argv points into their characters, which must stay put
    // until openCommand returns. The pointers are gathered only after the insert, which may move
    // the strings.
    OpenedCommand open(std::vector<std::string> args) {
        args.insert(args.begin(), {"kelvarin", "tool"});
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // port and json go in as pointers because the options fill them only during this call,
        // while the words are parsed.
        return openCommand({.syntax = syntax,
                            .log = log,
                            .port = &port,
                            .jsonResult = &json,
                            .usageCheck = [this]() -> MaybeError {
                                // The prologue prints this description after "kelvarin: " and ends
                                // with the usage status, as the row about the command's own checks
                                // expects.
                                if (ownCheckFails) {
                                    return PlatformError{0, "the ports do not fit"};
                                }
                                return std::nullopt;
                            }},
                           static_cast<int>(argv.size()), argv.data());
    }
};

TEST(CommandPrologue, EndsAtTheFirstStepThatFailsInTheOrderEveryCommandShares) {
    TempFolder folder("kelvarin-prologue");
    for (const PrologueRow& row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        // The folder "missing" is never created, so a log below it cannot be opened, while
        // "@x.log" lands in a folder that exists.
        for (std::string& arg : args) {
            if (arg.starts_with('@')) {
                arg = (folder / arg.substr(1)).string();
            }
        }
        // Set or cleared for each row, so that neither the row before nor the environment the
        // tests were started in decides the outcome.
        if (row.portVariable != nullptr) {
            qputenv(kPortVariable, QByteArray(row.portVariable));
        } else {
            qunsetenv(kPortVariable);
        }
        Tool tool;
        tool.ownCheckFails = row.ownCheckFails;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const OpenedCommand opened = tool.open(args);
        // Both captures end before the first check, because GoogleTest prints its failures to
        // stdout and they would be swallowed.
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened.ended, row.ended);
        // Every string starts with "", so an empty expectation needs its own test for no output at
        // all.
        EXPECT_TRUE(row.err.empty() ? err.empty() : err.starts_with(row.err)) << err;
        EXPECT_TRUE(row.out.empty() ? out.empty() : out.starts_with(row.out)) << out;
        if (!row.ended) {
            // Only the file name is left as a word. Port 2 can come only from KELVARIN_PORT=COM2,
            // since the row has no --port.
            EXPECT_EQ(opened.words, std::vector<std::string>{"fw.hex"});
            EXPECT_TRUE(tool.port && tool.port->number == 2);
            EXPECT_NE(tool.log.file(), nullptr);
        }
    }
    // Leaves no port behind for other tests in the same process.
    qunsetenv(kPortVariable);
}

}  // namespace
}  // namespace kelvarin::testing
