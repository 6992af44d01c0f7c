// The option parser every command reads its words with.
#include "commandkit/Options.h"

#include <gtest/gtest.h>

namespace kelvarin::testing {
namespace {

// A small command: --name/-n takes a non-empty value, --loud is a flag, one word at most.
struct Tool {
    std::string name;
    bool loud = false;
    // The lambda holds the address of this Tool, so the options of a copy would still write into
    // the Tool it was copied from.
    std::vector<Option> options{{.name = "--name",
                                 .letter = 'n',
                                 .takesValue = true,
                                 .expected = "a name",
                                 .apply =
                                     [this](const std::string& value) {
                                         // The value is stored before it is judged, so a refused
                                         // one stays in name. Returning false is what makes the
                                         // parser report it: "--name=" calls this with "" and ends
                                         // as "invalid value '' for '--name' (expected a name)".
                                         name = value;
                                         return !value.empty();
                                     }},
                                flagOption("--loud", loud)};

    // Words holds the fewest and the most words allowed, then the text that completes "tool takes
    // ..." when the count is wrong.
    ParsedCommand parse(const std::vector<std::string>& args, Words words = {0, 1, "one file"}) {
        return parseCommand({.command = "tool", .options = options, .words = words}, args);
    }
};

struct ReadCase {
    std::vector<std::string> args;
    std::string name;
    bool loud;
    std::vector<std::string> words;
};

TEST(Options, ValuesFlagsAndWordsInEitherFormAndOrder) {
    // A value starts after the first '=', so "--name=a=b" gives "a=b". A lone "-" is a word and
    // not an option, and an option given twice keeps its last value.
    const ReadCase cases[] = {
        {{}, "", false, {}},
        {{"--name", "x"}, "x", false, {}},
        {{"--name=x"}, "x", false, {}},
        {{"-n", "x"}, "x", false, {}},
        {{"-n=x"}, "x", false, {}},
        {{"--name=a=b"}, "a=b", false, {}},
        {{"file", "--loud", "-n", "x"}, "x", true, {"file"}},
        {{"--loud", "-"}, "", true, {"-"}},
        {{"--name", "first", "--name=second"}, "second", false, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A new Tool for each case, since the options write into it and a value would otherwise
        // carry over to the next.
        Tool tool;
        const ParsedCommand parsed = tool.parse(c.args);
        // The description is streamed only when the check fails, so error is dereferenced only
        // when it holds something.
        ASSERT_FALSE(parsed.error) << parsed.error->description;
        EXPECT_FALSE(parsed.help);
        EXPECT_EQ(tool.name, c.name);
        EXPECT_EQ(tool.loud, c.loud);
        EXPECT_EQ(parsed.words, c.words);
    }
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
    // {1, 1, ...} makes the word required, so even an empty command line is a mistake. {} allows
    // no word at all, and then the stray word itself is named instead of a count.
    Words words = {0, 1, "one file"};
};

TEST(Options, EachMistakeHasOneWordingNamingTheOptionAsTyped) {
    // An option is named in the form typed, "-n" or "--name", but without its value: "--bogus=1"
    // is told as '--bogus'. Even an empty value after '=' is too much for a flag, while for --name
    // it is a value, and an invalid one.
    const ErrorCase cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--"}, "unknown option '--'"},
        {{"--name"}, "option '--name' needs a value"},
        {{"--loud", "-n"}, "option '-n' needs a value"},
        {{"--loud=yes"}, "option '--loud' takes no value"},
        {{"--loud="}, "option '--loud' takes no value"},
        {{"--name="}, "invalid value '' for '--name' (expected a name)"},
        {{"-n", ""}, "invalid value '' for '-n' (expected a name)"},
        // The first mistake typed is the one told.
        {{"--bogus", "--name"}, "unknown option '--bogus'"},
        {{"--name=", "--bogus"}, "invalid value '' for '--name' (expected a name)"},
        {{"a", "b"}, "tool takes one file"},
        {{"a", "b", "--bogus"}, "tool takes one file"},
        {{}, "tool takes one file", {1, 1, "one file"}},
        {{"--loud"}, "tool takes one file", {1, 1, "one file"}},
        {{"stray"}, "unexpected argument 'stray'", {}},
        {{"--loud", "stray", "--bogus"}, "unexpected argument 'stray'", {}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Tool tool;
        const ParsedCommand parsed = tool.parse(c.args, c.words);
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->description, c.message);
        // A parsing mistake is told wholly by its description; the number stays 0.
        EXPECT_EQ(parsed.error->number, 0);
        EXPECT_FALSE(parsed.help);
    }
}

TEST(Options, HelpStopsTheReadingForEveryCommand) {
    // What follows the help option is not judged: "--bogus" is not reported, and "another" does
    // not count as a second word.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--loud", "--help", "--bogus"}, {"file", "-h", "another"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Tool tool;
        const ParsedCommand parsed = tool.parse(args);
        EXPECT_TRUE(parsed.help);
        EXPECT_FALSE(parsed.error);
    }
    Tool tool;
    // The same rule the other way round: the mistake comes first and stops the reading, so --help
    // is never reached.
    const ParsedCommand late = tool.parse({"--bogus", "--help"});
    EXPECT_FALSE(late.help);
    EXPECT_TRUE(late.error);
}

// The help is made of the table the parser reads: every option, its short form, value and
// default, and the exit statuses.
TEST(Options, TheHelpShowsEveryRowOfTheTable) {
    std::string name;
    bool loud = false;
    // The -h, --help row is not in this table; commandHelp adds it. The repeatable and
    // defaultValue fields become the words after "whom to greet", and an option without a letter
    // is indented so that the long names line up.
    const Option options[] = {
        {.name = "--name",
         .letter = 'n',
         .takesValue = true,
         .apply = [&name](const std::string& value) { return !(name = value).empty(); },
         .value = "NAME",
         .help = "whom to greet",
         .defaultValue = "the world",
         .repeatable = true},
        flagOption("--loud", loud, "shout")};
    const std::string help = commandHelp({.command = "tool",
                                          .options = options,
                                          .usage = "FILE",
                                          .summary = "Greets.",
                                          .exitStatus = "0 greeted; 2 usage error"});
    // Help texts start after 26 characters, and continued lines are indented as far. The first
    // line of --name is 77 characters long; " the" would make it 81, so it moves to the next line.
    // The full stop after the exit statuses is added by commandHelp.
    EXPECT_EQ(help,
              "Usage: kelvarin tool FILE [OPTIONS]\n"
              "Greets.\n"
              "\n"
              "Options:\n"
              "  -n, --name NAME         whom to greet; may be given several times (default:\n"
              "                          the world)\n"
              "      --loud              shout\n"
              "  -h, --help              show this help and exit\n"
              "\n"
              "Exit status: 0 greeted; 2 usage error.\n");
}

TEST(Options, PortTakesANumberACOMNameOrADevicePath) {
    // One variable serves all the parses below, so each also shows that a new choice replaces the
    // whole of the one before: after the device path, "auto" must leave no number and an empty
    // path.
    std::optional<PortChoice> port;
    const Option options[] = {portOption(port)};
    const CommandSyntax syntax{.command = "query", .options = options};

    ASSERT_FALSE(parseCommand(syntax, {"-p", "3"}).error);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->number, 3);
    ASSERT_FALSE(parseCommand(syntax, {"--port=/dev/ttyUSB0"}).error);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->devicePath, "/dev/ttyUSB0");
    EXPECT_FALSE(port->automatic);
    ASSERT_FALSE(parseCommand(syntax, {"--port", "auto"}).error);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->automatic);
    EXPECT_FALSE(port->number);
    EXPECT_EQ(port->devicePath, "");

    // A number outside 1-5 is refused and not taken for a device path.
    const ParsedCommand wrong = parseCommand(syntax, {"--port", "9"});
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->description,
              "invalid value '9' for '--port' (expected 1-5, COMn, a device path or auto)");
}

TEST(Options, WaitTakesSecondsWithFractions) {
    // Seconds become whole milliseconds: 2.5 gives 2500, and 0.0004, which is 0.4 ms, gives 0. The
    // upper limit of 86400 is itself allowed; 86401 is refused below.
    const std::pair<std::string, long long> valid[] = {
        {"0", 0}, {"5", 5000}, {"2.5", 2500}, {"0.0004", 0}, {"86400", 86400000}};
    for (const auto& [text, expected] : valid) {
        // Starts at -1, so an expected 0 proves that the option wrote it.
        std::chrono::milliseconds wait{-1};
        const Option options[] = {waitOption(wait)};
        EXPECT_FALSE(parseCommand({.command = "query", .options = options}, {"--wait", text}).error)
            << text;
        EXPECT_EQ(wait.count(), expected) << text;
    }
    // The whole text must be a finite number with a decimal point: a unit after it or a comma
    // inside it is refused, not cut off.
    for (const std::string text : {"-1", "", "5s", "inf", "86401", "1,5"}) {
        std::chrono::milliseconds wait{0};
        const Option options[] = {waitOption(wait)};
        EXPECT_TRUE(parseCommand({.command = "query", .options = options}, {"--wait", text}).error)
            << text;
    }
}

}  // namespace
}  // namespace kelvarin::testing
