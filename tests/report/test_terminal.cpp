// A block redrawn in place stays within the terminal: what does not fit would scroll away,
// out of reach of the next redraw, and stay behind in the scrollback.
#include "report/Terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace kelvarin::testing {
namespace {

std::vector<std::string> numbered(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    return lines;
}

// What a frame leaves on the screen, line by line, its own cursor moves taken out.
std::vector<std::string> drawnLines(const std::string& frame) {
    const std::string text =
        std::regex_replace(frame, std::regex("\r\x1b\\[2K|\x1b\\[[0-9]+A"), "");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

int cursorUp(const std::string& frame) {
    std::smatch match;
    return std::regex_search(frame, match, std::regex("^\x1b\\[([0-9]+)A")) ? std::stoi(match[1])
                                                                            : 0;
}

TEST(RedrawnBlock, NeverDrawsMoreLinesThanTheTerminalHasAndKeepsTheLastOnes) {
    const struct {
        int lines, rows;
        int drawn;
    } cases[] = {{5, 24, 5}, {9, 10, 9}, {10, 10, 9}, {30, 10, 9}, {4, 2, 1}, {3, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines on " + std::to_string(c.rows) + " rows");
        RedrawnBlock block;
        const std::vector<std::string> lines = numbered(c.lines);
        const std::string first = block.frame(lines, {.columns = 80, .rows = c.rows});
        const std::vector<std::string> drawn = drawnLines(first);
        EXPECT_EQ(drawn, std::vector<std::string>(lines.end() - c.drawn, lines.end()));
        // The next frame goes back up over exactly what was drawn.
        EXPECT_EQ(cursorUp(block.frame(lines, {.columns = 80, .rows = c.rows})), c.drawn);
    }
}

TEST(RedrawnBlock, CutsLinesToTheWidthOfANarrowTerminal) {
    RedrawnBlock block;
    const std::string frame = block.frame(
        {"/dev/ttyUSB0  42%  170/404 blocks", "\u240A\u240D\u241B ab"}, {.columns = 8, .rows = 24});
    EXPECT_EQ(drawnLines(frame), (std::vector<std::string>{"/dev/tt", "\u240A\u240D\u241B ab"}));
}

TEST(RedrawnBlock, ClearWipesWhatWasDrawnAndNothingMore) {
    RedrawnBlock block;
    EXPECT_EQ(block.clear(), "");
    block.frame(numbered(30), {.columns = 80, .rows = 10});
    const std::string wiped = block.clear();
    EXPECT_EQ(cursorUp(wiped), 9);
    EXPECT_EQ(std::count(wiped.begin(), wiped.end(), '\n'), 9);
    EXPECT_EQ(cursorUp(block.frame(numbered(2), {.columns = 80, .rows = 10})), 0);
}

// A terminal that changes width wraps the lines it shows anew: the next frame goes back over
// every row they take now, and wipes them whole, so that none stays behind above the block.
TEST(RedrawnBlock, AfterAResizeTheWholeLastFrameIsWipedHoweverItWraps) {
    const std::vector<std::string> lines = {std::string(100, 'a'), std::string(100, 'b'),
                                            std::string(100, 'c'), "boards: 1 done, 0 failed"};
    const struct {
        int columns;
        int up;      // rows the last frame takes at this width
        bool wiped;  // erased to the end of the screen
    } steps[] = {
        {120, 0, false},            // the first frame
        {120, 4, false},            // same width: line over line
        {40, 3 + 3 + 3 + 1, true},  // 100 columns wrap onto 3 rows of 40
        {40, 4, false},             // drawn cut to 39: one row each
        {30, 2 + 2 + 2 + 1, true},  // 39 columns wrap onto 2 rows of 30
        {200, 4, true},             // wider: nothing wraps
    };
    RedrawnBlock block;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.columns) + " columns");
        const std::string frame = block.frame(lines, {.columns = step.columns, .rows = 24});
        EXPECT_EQ(cursorUp(frame), step.up);
        EXPECT_EQ(frame.find("\x1b[J") != std::string::npos, step.wiped);
        EXPECT_EQ(drawnLines(std::regex_replace(frame, std::regex("\r\x1b\\[J"), "")).size(),
                  lines.size());
    }
    // A line said above the block after a resize takes the place of every row the block had.
    const std::string wiped = block.clear({.columns = 50, .rows = 24});
    EXPECT_EQ(cursorUp(wiped), 2 + 2 + 2 + 1);
    EXPECT_NE(wiped.find("\x1b[J"), std::string::npos);
    EXPECT_EQ(cursorUp(block.frame(lines, {.columns = 50, .rows = 24})), 0);
}

TEST(RowsInView, KeepsTheRowsAtWorkThenTheLatestOthersInTheirOrder) {
    const struct {
        const char* name;
        std::vector<bool> atWork;
        size_t room;
        std::vector<size_t> shown;
    } cases[] = {
        {"all fit", {false, true, false}, 3, {0, 1, 2}},
        {"none fit", {false, true}, 0, {}},
        {"one line left for the rest", {false, false, false, false}, 3, {2, 3}},
        {"at work first", {true, false, false, true, false, false}, 4, {0, 3, 5}},
        {"more at work than room", {true, true, true, true, false}, 3, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsInView(c.atWork, c.room), c.shown);
    }
}

}  // namespace
}  // namespace kelvarin::testing
