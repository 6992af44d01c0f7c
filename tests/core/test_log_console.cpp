/*
 * Drives a LogConsole over a fake view and checks the text shown together with the caret the
 * console keeps. The console works on the fixture's own view and caret, so each test reads results
 * straight from those members. Held lines stay out of the view until they are released.
 */
#include <gtest/gtest.h>

#include "FakeWindow.h"
#include "core/LogConsole.h"

namespace kelvarin::testing {
namespace {

class LogConsoleTest : public ::testing::Test {
  protected:
    LogConsole& log() { return console; }

    FakeLogView view;
    int32_t caret = 0;
    // Declared after view and caret because members are built in that order and the console is
    // given both.
    LogConsole console{view, caret};
};

TEST_F(LogConsoleTest, LogPrintAddsALineWithTheCaretBeforeItsLineFeed) {
    log().LogPrint("Ack received...");
    EXPECT_EQ(view.text(), "Ack received...\r\n");
    // The text has 15 characters and the carriage return is the 16th, so the caret stands between
    // the two line end characters.
    EXPECT_EQ(caret, 16);
    EXPECT_EQ(view.selStart, 16);
    EXPECT_EQ(view.refreshes, 1);
}

TEST_F(LogConsoleTest, LogPrintOfEmptyTextAddsAnEmptyLine) {
    log().LogPrint("first");
    log().LogPrint("");
    EXPECT_EQ(view.text(), "first\r\n\r\n");
    EXPECT_EQ(caret, 8);
}

TEST_F(LogConsoleTest, HeldLinesAreShownInOrderWhenReleasedAndNeverWhenDropped) {
    log().LogPrint("before");
    log().holdLines();
    log().LogPrint("tried");
    log().dropLines();
    log().holdLines();
    log().LogPrint("first");
    log().LogPrint("second");
    EXPECT_EQ(view.text(), "before\r\n") << "nothing shows while held";
    log().releaseLines();
    log().LogPrint("after");
    EXPECT_EQ(view.text(), "before\r\nfirst\r\nsecond\r\nafter\r\n");
    EXPECT_EQ(caret, view.length() - 1);
}

TEST_F(LogConsoleTest, ContinuationsStayOnTheCurrentLine) {
    log().LogPrint(" ");
    log().LogPrintCont(".");
    log().LogPrintCont("k");
    log().LogPrintCont(".");
    EXPECT_EQ(view.text(), " \r\n.k.");
    EXPECT_EQ(caret, 5);  // before the last mark
}

TEST_F(LogConsoleTest, ReceivedTextKeepsItsLineBreaksAndPutsTheCaretAfterIt) {
    log().LogPrintContSer("line 1\r\nline 2");
    EXPECT_EQ(view.text(), "line 1\r\nline 2");
    EXPECT_EQ(caret, 14);
}

TEST_F(LogConsoleTest, TextTypedByTheUserIsKeptByTheNextAppend) {
    log().LogPrint("START serial monitor mode");
    view.type("hello");
    log().LogPrintContSer("ok");
    EXPECT_EQ(view.text(), "START serial monitor mode\r\nhellook");
    // The first line takes 25 + 2 characters, the typed text 5 and the received text 2: 34, the
    // end of the text.
    EXPECT_EQ(caret, 34);
}

}  // namespace
}  // namespace kelvarin::testing
