// The two log views: the window's and the terminal's.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "PlatformNames.h"
#include "cli/ConsoleWindow.h"
#include "core/LogConsole.h"
#include "window/QtLogView.h"

namespace kelvarin::testing {
namespace {

using namespace std::string_literals;

// Expected texts are written once with LF; this gives the CR LF form that the window's text()
// keeps.
std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        converted += c == '\n' ? "\r\n"s : std::string(1, c);
    }
    return converted;
}

// Everything written to a terminal view.
std::string shownOnTerminal(const std::vector<std::string>& pieces) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    {
        // The view has a block of its own so that it is gone before the file is rewound, read and
        // closed.
        ConsoleLogView view(out, true);
        for (const std::string& piece : pieces) {
            view.append(piece);
        }
        view.refresh();
    }
    std::rewind(out);
    std::string written;
    // The int keeps a 0xFF byte apart from EOF, which a char could confuse.
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        written += static_cast<char>(c);
    }
    std::fclose(out);
    return written;
}

TEST(LogViewsTest, TheWindowAndTheTerminalShowTheSameMarks) {
    const struct {
        const char* name;
        // Cutting the text into pieces tests what a view carries over: the first byte of é waits
        // for the second, and a CR followed by an LF in the next piece makes one line end, not
        // two.
        std::vector<std::string> pieces;
        std::string shown;  // LF line ends
    } cases[] = {
        {"window title command",
         {"\xC2\x9D"
          "0;title\xC2\x9C"},
         "⟨9D⟩0;title⟨9C⟩"},
        {"clear screen, encoded, raw and C0",
         {"\xC2\x9B"
          "2J\x9B"
          "2J\x1B[2J"},
         "⟨9B⟩2J⟨9B⟩2J␛[2J"},
        {"markup and C0 bytes", {"<b>&amp;\x01\x00x\x7F"s}, "<b>&amp;␁␀x␡"},
        {"a name cut between reads, line ends",
         {"/home/jos\xC3", "\xA9/fw.hex\r", "\nok\r"},
         "/home/josé/fw.hex\nok\n"},
        {"latin-1", {"caf\xE9!"}, "caf⟨E9⟩!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownOnTerminal(c.pieces), c.shown) << c.name;
        QtLogView window;
        for (const std::string& piece : c.pieces) {
            window.append(piece);
        }
        EXPECT_EQ(window.text(), withCrLf(c.shown)) << c.name;
        EXPECT_EQ(window.toPlainText(), QString::fromStdString(c.shown)) << c.name;
    }
}

TEST(LogViewsTest, NonAsciiNamesKeepTheCaretAtTheEndOfTheirLine) {
    QtLogView view;
    int32_t caret = 0;
    LogConsole log(view, caret);
    const std::string line = "read & convert file.../home/josé/fw.hex";
    log.LogPrint(line);
    log.LogPrint(line);
    view.flushPending();
    EXPECT_EQ(view.text(), line + "\r\n" + line + "\r\n");
    const int shownLength = static_cast<int>(QString::fromStdString(line).size());
    // Positions count characters, not bytes: é is two bytes but one character. The line has 39
    // characters, 41 with CR LF, so two lines give 82 and the caret stands at 81.
    EXPECT_EQ(caret, 2 * (shownLength + 2) - 1);
    EXPECT_EQ(view.textCursor().block().blockNumber(), 1);
    EXPECT_EQ(view.textCursor().positionInBlock(), shownLength);
}

// Lines of 98 characters, numbered.
std::string numberedLines(int first, int count) {
    std::string lines;
    for (int i = first; i < first + count; ++i) {
        char number[16];
        // Eight digits and 90 letters make the 98 characters, and the number lets a test tell
        // which line it is looking at.
        std::snprintf(number, sizeof number, "%08d", i);
        lines += number + std::string(90, 'x') + "\r\n";
    }
    return lines;
}

TEST(LogViewsTest, TheWindowDropsWholeOldLinesPastItsCap) {
    QtLogView view;
    int32_t caret = 0;
    LogConsole log(view, caret);
    constexpr int kLineCharacters = 99;  // 98 and the line end
    // An empty document already counts one character, hence the minus 1. With a cap of 1000 this
    // gives 10 lines and a count of 991, so nothing is dropped yet.
    const int linesBelowCap = (kLogCapCharacters - 1) / kLineCharacters;
    view.append(numberedLines(0, linesBelowCap));
    view.flushPending();
    ASSERT_EQ(view.document()->characterCount(), 1 + linesBelowCap * kLineCharacters);

    // At most 98 characters are free below the cap at this point, so these 200 and their line end
    // must force a trim.
    const std::string last(200, 'y');
    log.LogPrint(last);
    view.flushPending();
    const QTextDocument& doc = *view.document();
    EXPECT_LE(doc.characterCount(), kLogCapCharacters);
    EXPECT_GE(doc.characterCount(), kLogKeptCharacters);
    const QString first = doc.firstBlock().text();
    EXPECT_EQ(first.size(), 98);
    // The first remaining line is rebuilt from its own number; equality shows that the trim fell
    // between lines and did not cut one.
    EXPECT_EQ(first, QString::fromStdString(numberedLines(first.left(8).toInt(), 1)).trimmed());
    EXPECT_EQ(view.textCursor().block().text(), QString::fromStdString(last));
    EXPECT_EQ(view.textCursor().positionInBlock(), 200);
    EXPECT_EQ(caret, view.length() - 1);
    EXPECT_EQ(view.text().substr(view.text().size() - 202), last + "\r\n");
}

TEST(LogViewsTest, TheTerminalCountsPast2GiBWithoutOverflow) {
    std::FILE* devNull = std::fopen(nullDevice(), "w");
    ASSERT_NE(devNull, nullptr);
    {
        ConsoleLogView view(devNull);
        int32_t caret = 0;
        LogConsole log(view, caret);
        const std::string chunk(16 << 20, '.');
        // 128 chunks of 16 MiB already make 2^31 bytes, one more than an int32_t holds. The length
        // must stop at the maximum instead of turning negative, and the caret stays one below it.
        for (int i = 0; i < 130; ++i) {  // 2080 MiB
            view.append(chunk);
        }
        EXPECT_EQ(view.length(), std::numeric_limits<int32_t>::max());
        log.LogPrint("still there");
        EXPECT_EQ(caret, std::numeric_limits<int32_t>::max() - 1);
    }
    std::fclose(devNull);
}

}  // namespace
}  // namespace kelvarin::testing
