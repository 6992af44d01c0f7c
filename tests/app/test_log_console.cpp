/*
 * Checks the text and caret that log appends leave in the fake log view, and the two hex
 * formatters. The caret is kept in the core's state between calls, so the tests with several
 * appends also check where the next one lands.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "core/Hex.h"

namespace kelvarin::testing {
namespace {

using LogConsoleTest = CoreFixture;

TEST_F(LogConsoleTest, LogPrintAddsALineWithTheCaretBeforeItsLineFeed) {
    log().LogPrint("Ack received...");
    EXPECT_EQ(window.Rich.text(), "Ack received...\r\n");
    // 15 characters and the carriage return make 16; the line feed is the 17th.
    EXPECT_EQ(state().LogCaret, 16);
    EXPECT_EQ(window.Rich.selStart, 16);
    EXPECT_EQ(window.Rich.refreshes, 1);
}

TEST_F(LogConsoleTest, LogPrintOfEmptyTextAddsAnEmptyLine) {
    log().LogPrint("first");
    log().LogPrint("");
    EXPECT_EQ(window.Rich.text(), "first\r\n\r\n");
    // The text is 5 + 2 + 2 = 9 characters long, and the caret stands before the last of them.
    EXPECT_EQ(state().LogCaret, 8);
}

TEST_F(LogConsoleTest, ContinuationsStayOnTheCurrentLine) {
    log().LogPrint(" ");
    log().LogPrintCont(".");
    log().LogPrintCont("k");
    log().LogPrintCont(".");
    EXPECT_EQ(window.Rich.text(), " \r\n.k.");
    EXPECT_EQ(state().LogCaret, 5);  // before the last mark
}

TEST_F(LogConsoleTest, ReceivedTextKeepsItsLineBreaksAndPutsTheCaretAfterIt) {
    log().LogPrintContSer("line 1\r\nline 2");
    EXPECT_EQ(window.Rich.text(), "line 1\r\nline 2");
    EXPECT_EQ(state().LogCaret, 14);
}

TEST_F(LogConsoleTest, TextTypedByTheUserIsKeptByTheNextAppend) {
    log().LogPrint("START serial monitor mode");
    window.Rich.type("hello");
    log().LogPrintContSer("ok");
    EXPECT_EQ(window.Rich.text(), "START serial monitor mode\r\nhellook");
    // 25 characters, the line break's 2, the 5 typed and the 2 received make 34, the end of the
    // text.
    EXPECT_EQ(state().LogCaret, 34);
}

// 4096 needs four digits and keeps them although the least length is 2.
TEST(HexStringTest, PadsToTheLeastLengthAndNeverCuts) {
    const struct {
        int64_t number;
        const char* expected;
    } cases[] = {{0, "00"}, {10, "0A"}, {255, "FF"}, {4096, "1000"}, {0x6B, "6B"}};
    for (const auto& c : cases) {
        EXPECT_EQ(HexString(c.number, 2), c.expected) << c.number;
    }
}

TEST(HexDumpTest, TwoUpperCaseDigitsPerByteWithoutSeparators) {
    EXPECT_EQ(HexDump(""), "");
    EXPECT_EQ(HexDump("\x71\x6B\x0D"), "716B0D");
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // the string at once.
    EXPECT_EQ(HexDump(std::string("\x00\xFF\x80", 3)), "00FF80");
}

}  // namespace
}  // namespace kelvarin::testing
