// The same mistake is told in the same words, whichever command it is made in.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "RunProgram.h"
#include "TempFolder.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

// One command line and what it must print. args leaves out the program name and must hold at least
// one non-empty string, since helpHint() looks at the first character of the first one.
struct UsageCase {
    std::vector<std::string> args;
    // The text between the "kelvarin: " prefix and the newline, both of which expectEachRefused()
    // adds.
    std::string message;
};

// Where the message sends the user: the command's own help, or the list of commands.
std::string helpHint(const std::vector<std::string>& args) {
    // front() on an empty vector is undefined, so a case that runs the program with no arguments
    // cannot go through here.
    const std::string& first = args.front();
    // A leading dash, the unknown word frobnicate and help itself have no help page of their own
    // to point at. So {"query", "extra"} gives "Try 'kelvarin query --help'", while {"--bogus"}
    // and {"help", "flash", "query"} give "Try 'kelvarin --help'". A case with another unknown
    // command word must be added to this condition.
    const bool command = first.front() != '-' && first != "frobnicate" && first != "help";
    // The space belongs to the command name, so that the general hint does not end up with two
    // spaces before --help.
    return "Try 'kelvarin " + (command ? first + " " : std::string()) +
           "--help' for more information.\n";
}

// Each mistake ends the command with the usage status, its message and where help is, and
// nothing on stdout.
void expectEachRefused(std::span<const UsageCase> cases) {
    // One folder serves the whole table and must outlive the loop, as its path is handed to each
    // run.
    const TempFolder folder("kelvarin-usage");
    for (const UsageCase& c : cases) {
        // The checks below sit on the same lines for every case, so only this trace tells which
        // arguments failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessEnd end = runProgram(KELVARIN_BINARY, c.args, folder.path().string());
        // These are EXPECTs, so one wrong message does not hide the results of the cases after it.
        EXPECT_EQ(end.status, kExitUsage);
        // The whole of stderr is compared, so an extra line fails as well. For {"query", "-p"} it
        // must be "kelvarin: option '-p' needs a value", a newline, then the hint for query with
        // its newline.
        EXPECT_EQ(end.err, "kelvarin: " + c.message + "\n" + helpHint(c.args));
        EXPECT_EQ(end.out, "");
    }
}

TEST(UsageErrors, EveryCommandTellsTheSameMistakeInTheSameWords) {
    // Messages quote an option as the user spelled it, '-p' or '--port', but without a value
    // joined to it: --bogus=1 is told as '--bogus'. An empty value, as in --log=, counts as given
    // and is refused as invalid, while a missing one "needs a value". No case creates a.hex, as
    // the arguments alone must decide the outcome.
    const UsageCase cases[] = {
        // One parser reads the command, another every command's options (long, short, with =).
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"station", "a.hex", "--bogus"}, "unknown option '--bogus'"},
        {{"monitor", "-x"}, "unknown option '-x'"},
        {{"flash", "a.hex", "--bogus=1"}, "unknown option '--bogus'"},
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
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"help", "flash", "query"}, "help takes at most one command"},
    };
    expectEachRefused(cases);
}

// A station watches what its --port patterns name: a port choice of the one-board commands
// would name no file and leave it watching nothing, for ever.
TEST(UsageErrors, StationRefusesWhatItCannotWatch) {
    // The tail shared by each refused --port value. It is a std::string so that a literal can be
    // joined to it with + in the table.
    const std::string station =
        "(expected a device path or a glob pattern; auto, COMn and port numbers are for flash, "
        "query and monitor)";
    const UsageCase cases[] = {
        {{"station"}, "station takes one HEX file"},
        {{"station", "a.hex", "b.hex"}, "station takes one HEX file"},
        {{"station", "a.hex", "--port", "auto"}, "invalid value 'auto' for '--port' " + station},
        {{"station", "a.hex", "-p", "COM1"}, "invalid value 'COM1' for '-p' " + station},
        {{"station", "a.hex", "--port=com12"}, "invalid value 'com12' for '--port' " + station},
        {{"station", "a.hex", "--port", "ports/*", "--port", "3"},
         "invalid value '3' for '--port' " + station},
        {{"station", "a.hex", "--port="}, "invalid value '' for '--port' " + station},
        {{"station", "a.hex", "--expect", "0"},
         "invalid value '0' for '--expect' (expected a whole number of boards from 1 to 1000)"},
        {{"station", "a.hex", "--expect-crc", "12G45678"},
         "invalid value '12G45678' for '--expect-crc' (expected 8 hex digits, the image's CRC-32 "
         "as convert prints it)"},
        {{"station", "a.hex", "--expect-crc=123456789"},
         "invalid value '123456789' for '--expect-crc' (expected 8 hex digits, the image's "
         "CRC-32 as convert prints it)"},
        {{"station", "a.hex", "--record"}, "option '--record' needs a value"},
        {{"station", "a.hex", "--json=yes"}, "option '--json' takes no value"},
        {{"station", "a.hex", "--wait", "5"}, "unknown option '--wait'"},
    };
    // Each case here starts with station, so each hint must name station's own help.
    expectEachRefused(cases);
}

}  // namespace
}  // namespace kelvarin::testing
