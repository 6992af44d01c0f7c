// One guide: every command's --help, the manual page's synopsis, the shell completion and the
// user guide name the same options, those the parser reads; the exit statuses and reason words
// are described on one page of the guide, which the manual and the help agree with; every link
// of the README and the guide leads somewhere; the help names where the guide is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

const std::string kSource = KELVARIN_SOURCE_DIR;
const std::string kGuide = kSource + "/docs/guide";
// The one page that says what every exit status and reason word means.
const std::string kExitStatusPage = kGuide + "/exit-statuses.md";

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

// The guide's pages, in the order of their names.
std::vector<std::filesystem::path> guidePages() {
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(kGuide)) {
        if (entry.path().extension() == ".md") {
            pages.push_back(entry.path());
        }
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string guideText() {
    std::string text;
    for (const auto& page : guidePages()) {
        text += fileText(page.string());
    }
    return text;
}

using Statuses = std::set<int>;
using Row = std::vector<std::string>;

Statuses numbersIn(const std::string& text) {
    Statuses numbers;
    const std::regex number(R"(\b[0-9]+\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        numbers.insert(std::stoi(it->str()));
    }
    return numbers;
}

Names codeSpansIn(const std::string& text) {
    Names spans;
    const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(text.begin(), text.end(), span), end; it != end; ++it) {
        spans.insert((*it)[1]);
    }
    return spans;
}

// A Markdown table row's cells, trimmed.
Row cellsOf(const std::string& line) {
    Row cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
        const size_t first = cell.find_first_not_of(' ');
        cells.push_back(first == std::string::npos
                            ? ""
                            : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return cells;
}

// The body rows of the first table after the heading line `heading`.
std::vector<Row> tableUnder(const std::string& page, const std::string& heading) {
    std::vector<Row> rows;
    const size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        return rows;
    }
    std::istringstream lines(page.substr(start + heading.size() + 2));
    std::string line;
    while (std::getline(lines, line) && line.rfind('|', 0) != 0) {
    }
    std::getline(lines, line);  // the separator under the header
    while (std::getline(lines, line) && line.rfind('|', 0) == 0) {
        rows.push_back(cellsOf(line));
    }
    return rows;
}

// A section of the manual page, from its .SH line to the next.
std::string manualSection(const std::string& page, const std::string& name) {
    const size_t start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos) {
        return "";
    }
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

// The manual's entries (".TP", a tag line, the text), each by its tag.
std::map<std::string, std::string> manualEntries(const std::string& section) {
    std::map<std::string, std::string> entries;
    const std::string plain = std::regex_replace(section, std::regex(R"(\\-)"), "-");
    size_t at = plain.find("\n.TP\n");
    while (at != std::string::npos) {
        const size_t tagEnd = plain.find('\n', at + 5);
        const size_t next = plain.find("\n.TP\n", tagEnd);
        entries[plain.substr(at + 5, tagEnd - at - 5)] = plain.substr(tagEnd, next - tagEnd);
        at = next;
    }
    return entries;
}

// The statuses each reason word goes with, as the guide's reason table gives them.
std::map<std::string, Statuses> reasonsOfTable(const std::vector<Row>& rows) {
    std::map<std::string, Statuses> reasons;
    for (const Row& row : rows) {
        for (const std::string& word : codeSpansIn(row.at(0))) {
            reasons[word] = numbersIn(row.at(1));
        }
    }
    return reasons;
}

// The same from the manual's REASONS: each entry ends with its statuses in brackets.
std::map<std::string, Statuses> reasonsOfManual(const std::string& page) {
    std::map<std::string, Statuses> reasons;
    for (const auto& [tag, text] : manualEntries(manualSection(page, "REASONS"))) {
        reasons[tag.substr(tag.find(' ') + 1)] = numbersIn(text.substr(text.rfind('(')));
    }
    return reasons;
}

// Every Markdown file of the README and docs/.
std::vector<std::filesystem::path> markdownFiles() {
    std::vector<std::filesystem::path> files{kSource + "/README.md"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource + "/docs")) {
        if (entry.path().extension() == ".md") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// A Markdown file's lines outside its fenced code blocks.
std::vector<std::string> proseLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
        } else if (!fenced) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The anchor a heading gets where the pages are read (GitHub's rule for ASCII text).
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_') {
            anchor += static_cast<char>(std::tolower(byte));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

Names anchorsOf(const std::string& text) {
    Names anchors;
    const std::regex heading(R"(^#+ (.*)$)");
    for (const std::string& line : proseLines(text)) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) {
            anchors.insert(anchorOf(match[1]));
        }
    }
    return anchors;
}

TEST(GuideTest, EveryCommandHasItsHelpAndEveryGuideNamesItsOptions) {
    const std::string page = fileText(kSource + "/packaging/kelvarin.1");
    const std::string completion = fileText(kSource + "/packaging/completion/kelvarin.bash");
    const std::string guide = guideText();
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(guide.empty());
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
                EXPECT_NE(guide.find(name), std::string::npos) << name << " is not in the guide";
            }
        }
    }
}

// One page says what every exit status and reason word means; the manual says the same, no other
// page repeats it, and no command's help names a status the page does not explain.
TEST(GuideTest, ExitStatusesAndReasonsHaveOnePageThatTheManualAndTheHelpAgreeWith) {
    const std::string statusPage = fileText(kExitStatusPage);
    const std::string page = fileText(kSource + "/packaging/kelvarin.1");
    const std::vector<Row> statusRows = tableUnder(statusPage, "## Exit statuses");
    const std::vector<Row> reasonRows = tableUnder(statusPage, "## Reasons");
    ASSERT_GE(statusRows.size(), 5u) << statusPage;
    ASSERT_GE(reasonRows.size(), 5u) << statusPage;

    Statuses statuses;
    for (const Row& row : statusRows) {
        const Statuses these = numbersIn(row.at(0));
        statuses.insert(these.begin(), these.end());
    }
    Statuses manualStatuses;
    for (const auto& entry : manualEntries(manualSection(page, "EXIT STATUS"))) {
        const Statuses these = numbersIn(entry.first);
        manualStatuses.insert(these.begin(), these.end());
    }
    EXPECT_EQ(manualStatuses, statuses) << "the manual's EXIT STATUS";
    EXPECT_TRUE(statuses.count(0) && statuses.count(130)) << statusPage;

    const std::map<std::string, Statuses> reasons = reasonsOfTable(reasonRows);
    EXPECT_EQ(reasonsOfManual(page), reasons) << "the manual's REASONS, each with its statuses";
    for (const auto& [word, theirs] : reasons) {
        EXPECT_FALSE(theirs.empty()) << word;
        EXPECT_TRUE(std::includes(statuses.begin(), statuses.end(), theirs.begin(), theirs.end()))
            << word << " ends with a status the page does not explain";
    }

    const std::regex statusCell(R"(^[0-9]+(, [0-9]+)*$)");
    for (const auto& file : markdownFiles()) {
        if (file == kExitStatusPage) {
            continue;
        }
        for (const std::string& line : proseLines(fileText(file.string()))) {
            if (line.rfind('|', 0) != 0) {
                continue;
            }
            const std::string first = cellsOf(line).at(0);
            Names words = codeSpansIn(first);
            std::erase_if(words, [&](const std::string& word) { return !reasons.count(word); });
            EXPECT_TRUE(words.empty() && !std::regex_match(first, statusCell))
                << file << " repeats the exit statuses or reasons: " << line;
        }
    }

    const ProcessEnd list = runProgram(KELVARIN_BINARY, {"--help"});
    for (const std::string& command : commandsOfList(list.out)) {
        // The simulator is a tool for tests, with statuses of its own.
        if (command == "help" || command == "simulate") {
            continue;
        }
        const std::string help = runProgram(KELVARIN_BINARY, {command, "--help"}).out;
        const size_t said = help.find("\nExit status: ");
        ASSERT_NE(said, std::string::npos) << help;
        const Statuses theirs = numbersIn(help.substr(said));
        EXPECT_TRUE(std::includes(statuses.begin(), statuses.end(), theirs.begin(), theirs.end()))
            << command << "'s help names a status the page does not explain: " << help.substr(said);
    }
}

// The README and the guide were one file; now their links cross pages, and a moved heading or
// a renamed page must not leave a link that leads nowhere.
TEST(GuideTest, EveryLinkOfTheReadmeAndTheDocsLeadsToAPageAndAHeadingThere) {
    const std::regex link(R"(\[[^\]]*\]\(([^)\s]+)\))");
    size_t links = 0;
    for (const auto& file : markdownFiles()) {
        const std::string text = fileText(file.string());
        for (const std::string& line : proseLines(text)) {
            for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
                const std::string target = (*it)[1];
                if (target.rfind("http", 0) == 0) {
                    continue;
                }
                ++links;
                const size_t hash = target.find('#');
                const std::string path = target.substr(0, hash);
                const std::filesystem::path to = path.empty() ? file : file.parent_path() / path;
                SCOPED_TRACE(file.string() + ": " + target);
                ASSERT_TRUE(std::filesystem::is_regular_file(to));
                if (hash != std::string::npos) {
                    EXPECT_TRUE(anchorsOf(fileText(to.string())).count(target.substr(hash + 1)))
                        << "no such heading";
                }
            }
        }
    }
    EXPECT_GE(links, 10u) << "the README links the guide's pages";
}

// The help says where the guide is; on Linux that is where the package installs every page.
TEST(GuideTest, TheHelpNamesTheFolderThePackageInstallsTheGuideIn) {
    const std::string help = runProgram(KELVARIN_BINARY, {"--help"}).out;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(help, match,
                                  std::regex(R"(\nThe guide: man kelvarin, and (/usr/\S+/)\.\n)")))
        << help;
    const std::string folder = match[1];
    TempFolder root("kelvarin-guide");
    const ProcessEnd install = runProgram(
        KELVARIN_CMAKE, {"--install", KELVARIN_BUILD_DIR, "--prefix", (root / "usr").string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::vector<std::filesystem::path> pages = guidePages();
    ASSERT_FALSE(pages.empty());
    for (const auto& page : pages) {
        const std::filesystem::path installed = root.path() / folder.substr(1) / page.filename();
        EXPECT_EQ(fileText(installed.string()), fileText(page.string())) << installed;
    }
}

}  // namespace
}  // namespace kelvarin::testing
