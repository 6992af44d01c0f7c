// One guide: every command's --help, the manual page's synopsis, the shell completion and the
// README name the same options, those the parser reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "RunProgram.h"

namespace kelvarin::testing {
namespace {

const std::string kSource = KELVARIN_SOURCE_DIR;

using Names = std::set<std::string>;

// The commands the command list names, in its order: the lines of its "Commands:" part.
std::vector<std::string> commandsOfList(const std::string& list) {
    std::vector<std::string> commands;
    const size_t start = list.find("\nCommands:\n");
    if (start == std::string::npos) {
        return commands;
    }
    std::istringstream lines(list.substr(start + 11));
    const std::regex row(R"(^  ([a-z]+)( |$))");
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            commands.push_back(match[1]);
        }
    }
    return commands;
}

// The long options of a help's option rows (lines that start with spaces and a dash).
Names optionsOfHelp(const std::string& help) {
    Names names;
    std::istringstream lines(help);
    const std::regex row(R"(^ {2,6}(?:-[a-zA-Z], )?(--[a-z][a-z-]*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            names.insert(match[1]);
        }
    }
    return names;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

Names optionsIn(const std::string& text) {
    Names names;
    const std::regex option(R"(--[a-z][a-z-]*[a-z])");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        names.insert(it->str());
    }
    return names;
}

// The options the manual page's synopsis gives `command`, over all its forms.
Names optionsOfSynopsis(const std::string& page, const std::string& command) {
    std::string synopsis = page.substr(page.find(".SH SYNOPSIS"));
    synopsis = synopsis.substr(0, synopsis.find(".SH DESCRIPTION"));
    synopsis = std::regex_replace(synopsis, std::regex(R"(\\-)"), "-");
    Names names;
    std::istringstream forms(synopsis);
    std::string form, line;
    while (std::getline(forms, line)) {
        if (line == ".br") {
            if (form.find("\n.B " + command + "\n") != std::string::npos) {
                const Names found = optionsIn(form);
                names.insert(found.begin(), found.end());
            }
            form.clear();
        } else {
            form += "\n" + line + "\n";
        }
    }
    return names;
}

// The options the bash completion offers `command`.
Names optionsOfCompletion(const std::string& script, const std::string& command) {
    const std::regex entry("\\n\\s*" + command + R"re(\)\s*\n?\s*options="([^"]*)")re");
    std::smatch match;
    if (!std::regex_search(script, match, entry)) {
        return {};
    }
    return optionsIn(match[1]);
}

// The words the bash completion offers after `kelvarin`.
Names commandsOfCompletion(const std::string& script) {
    std::smatch match;
    if (!std::regex_search(script, match, std::regex(R"re(local commands="([^"]*)")re"))) {
        return {};
    }
    std::istringstream words(match[1].str());
    return {std::istream_iterator<std::string>(words), {}};
}

TEST(GuideTest, EveryCommandHasItsHelpAndEveryGuideNamesItsOptions) {
    const std::string page = fileText(kSource + "/packaging/kelvarin.1");
    const std::string completion = fileText(kSource + "/packaging/completion/kelvarin.bash");
    const std::string readme = fileText(kSource + "/README.md");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    const ProcessEnd list = runProgram(KELVARIN_BINARY, {"--help"});
    ASSERT_EQ(list.status, 0);
    const std::vector<std::string> listed = commandsOfList(list.out);
    ASSERT_TRUE(std::count(listed.begin(), listed.end(), "flash")) << list.out;
    EXPECT_EQ(commandsOfCompletion(completion), Names(listed.begin(), listed.end()))
        << "the bash completion's commands";
    EXPECT_EQ(runProgram(KELVARIN_BINARY, {"help"}).out, list.out);
    EXPECT_EQ(runProgram(KELVARIN_BINARY, {"help", "help"}).out, list.out);

    for (const std::string& command : listed) {
        SCOPED_TRACE(command);
        EXPECT_NE(page.find(".TP\n\\fB" + command + "\\fR"), std::string::npos)
            << "the manual's commands";
        if (command == "help") {
            continue;  // its help is the list
        }
        const ProcessEnd help = runProgram(KELVARIN_BINARY, {command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: kelvarin " + command, 0), 0u) << help.out;
        EXPECT_EQ(runProgram(KELVARIN_BINARY, {command, "-h"}).out, help.out);
        EXPECT_EQ(runProgram(KELVARIN_BINARY, {"help", command}).out, help.out);

        Names parser = optionsOfHelp(help.out);
        EXPECT_TRUE(parser.count("--help")) << help.out;
        EXPECT_EQ(optionsOfCompletion(completion, command), parser) << "the bash completion";
        parser.erase("--help");
        if (command != "simulate") {
            EXPECT_EQ(optionsOfSynopsis(page, command), parser) << "the manual's synopsis";
        }
        for (const std::string& name : parser) {
            EXPECT_NE(page.find(std::regex_replace(name, std::regex("-"), "\\-")),
                      std::string::npos)
                << name << " is not in the manual";
            // The simulator is a tool for tests: its help and the manual are its guide.
            if (command != "simulate") {
                EXPECT_NE(readme.find(name), std::string::npos) << name << " is not in the README";
            }
        }
    }
}

}  // namespace
}  // namespace kelvarin::testing
