// The same mistake is told in the same words, whichever command it is made in.
#include <gtest/gtest.h>

#include <string_view>

#include "RunProgram.h"
#include "TempFolder.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// Where the message sends the user: the command's own help, or the list of commands.
std::string helpHint(const std::vector<std::string>& args) {
    const std::string& first = args.front();
    const bool command = first.front() != '-' && first != "frobnicate";
    return "Try 'kelvarin " + (command ? first + " " : std::string()) +
           "--help' for more information.\n";
}

TEST(UsageErrors, EveryCommandTellsTheSameMistakeInTheSameWords) {
    const UsageCase cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"convert", "a.hex", "--bogus"}, "unknown option '--bogus'"},
        {{"flash", "a.hex", "--bogus=1"}, "unknown option '--bogus'"},
        {{"query", "--bogus"}, "unknown option '--bogus'"},
        {{"monitor", "-x"}, "unknown option '-x'"},
        {{"demo", "--bogus"}, "unknown option '--bogus'"},
        {{"ports", "--bogus"}, "unknown option '--bogus'"},
        {{"simulate", "--bogus"}, "unknown option '--bogus'"},
        {{"convert", "a.hex", "--port", "1"}, "unknown option '--port'"},

        {{"convert", "a.hex", "-o"}, "option '-o' needs a value"},
        {{"flash", "a.hex", "--port"}, "option '--port' needs a value"},
        {{"query", "-p"}, "option '-p' needs a value"},
        {{"monitor", "--port"}, "option '--port' needs a value"},
        {{"simulate", "--seed"}, "option '--seed' needs a value"},
        {{"flash", "a.hex", "--log"}, "option '--log' needs a value"},

        {{"flash", "a.hex", "--allow-outside=yes"}, "option '--allow-outside' takes no value"},
        {{"simulate", "--echo=yes"}, "option '--echo' takes no value"},
        {{"ports", "--json=1"}, "option '--json' takes no value"},

        {{"flash", "a.hex", "--port", "9"},
         "invalid value '9' for '--port' (expected 1-5, COMn, a device path or auto)"},
        {{"query", "--port=COM"},
         "invalid value 'COM' for '--port' (expected 1-5, COMn, a device path or auto)"},
        {{"monitor", "-p", "0"},
         "invalid value '0' for '-p' (expected 1-5, COMn, a device path or auto)"},
        {{"flash", "a.hex", "--port", "auto", "--port", "/dev/ttyUSB1"},
         "--port auto takes no other --port"},
        {{"query", "--wait", "-1"},
         "invalid value '-1' for '--wait' (expected a number of seconds, 0 or more)"},
        {{"flash", "a.hex", "--wait=soon"},
         "invalid value 'soon' for '--wait' (expected a number of seconds, 0 or more)"},
        {{"query", "--wait", "nan"},
         "invalid value 'nan' for '--wait' (expected a number of seconds, 0 or more)"},
        {{"query", "--wait"}, "option '--wait' needs a value"},
        {{"monitor", "--wait", "5"}, "unknown option '--wait'"},
        {{"simulate", "--seed", "x"},
         "invalid value 'x' for '--seed' (expected a whole number from 0 to 4294967295)"},
        {{"query", "--log="}, "invalid value '' for '--log' (expected a file name)"},
        {{"simulate", "--log="}, "invalid value '' for '--log' (expected a file name)"},

        {{"query", "extra"}, "unexpected argument 'extra'"},
        {{"monitor", "extra"}, "unexpected argument 'extra'"},
        {{"ports", "extra"}, "unexpected argument 'extra'"},
        {{"simulate", "extra"}, "unexpected argument 'extra'"},

        {{"convert"}, "convert takes one HEX file"},
        {{"flash"}, "flash takes one HEX file"},
        {{"flash", "a.hex", "b.hex"}, "flash takes one HEX file"},
        {{"demo", "a.hex", "b.hex"}, "demo takes at most one HEX file"},

        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    const TempFolder folder("kelvarin-usage");
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessEnd run = runProgram(KELVARIN_BINARY, c.args, folder.path().string());
        EXPECT_EQ(run.status, kExitUsage);
        EXPECT_EQ(run.err, "kelvarin: " + c.message + "\n" + helpHint(c.args));
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace kelvarin::testing
