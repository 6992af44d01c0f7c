// The line below the buttons: how "new firmware" went, readable in the window's fixed width.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTextDocumentFragment>
#include <filesystem>
#include <fstream>
#include <optional>

#include "QtTestHelpers.h"
#include "TempFolder.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// The last byte of a record makes the sum of its bytes zero modulo 256. Here 0x10 plus the data
// bytes 0 to 15 (0x78) gives 0x88, and 0x100 - 0x88 = 0x78.
constexpr const char* kGoodHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":00000001FF\n";
constexpr const char* kBadChecksumHex =
    ":10000000000102030405060708090A0B0C0D0E0F79\n"
    ":00000001FF\n";
// The second record is valid in itself: its bytes add up to 0x2DB, and 0xDB + 0x25 = 0x100. It
// puts four bytes at 0xF800, which raises the question about code outside the image instead of a
// checksum error.
constexpr const char* kCodeAboveTheImageHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":04F80000EF00F00025\n"
    ":00000001FF\n";

// A finished transfer that the tests copy and alter. It leaves `reason` at its default, which the
// test of a failure with no class depends on.
TransferReport doneReport() {
    TransferReport report;
    report.outcome = TransferReport::Outcome::Done;
    report.blocksToSend = 50;
    report.blocksSent = 50;
    report.seconds = 0.07;
    report.imageCrc = 0x1C4CAB7F;
    // The name holds tags and an entity on purpose: put into the tooltip unescaped, they would
    // vanish or change when the markup is drawn, and the comparison with describeResult() would
    // fail.
    report.hexFile = "/home/technician/firmware/releases/2026-12/<b>board</b>&amp;.hex";
    return report;
}

// The window as a person uses it, in a folder of its own (temp.bin lands there), with a port
// that is not there.
class StatusLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The current folder belongs to the whole process, so it is remembered here for TearDown()
        // to put back.
        previous = fs::current_path();
        fs::current_path(folder.path());
        frontEnd.start();
        frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = folder / "no-port"});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
        // Taken once the window is on the screen, as the reference for expectWithinTheWindow(): no
        // later text may change it.
        width = w().width();
    }
    // Runs before the members are destroyed, so the process has already left the folder when
    // `folder` goes.
    void TearDown() override { fs::current_path(previous); }

    FrmMain& w() { return frontEnd.window(); }
    StatusLine& line() { return *w().statusLine; }
    std::string shown() { return line().text().toStdString(); }
    // What the tooltip shows, read as its markup is drawn.
    std::string toolTipShows() {
        // Parsing as HTML drops tags and decodes entities, so the result equals the plain line
        // only if the tooltip escaped what it was given.
        return QTextDocumentFragment::fromHtml(line().toolTip()).toPlainText().toStdString();
    }
    // Checks the text in the line's current font against the room it has, then that this room ends
    // inside the window and that the window has not grown to make the text fit.
    void expectWithinTheWindow(const std::string& what) {
        const QRect room = line().contentsRect();
        // Guards the next check: a line squeezed to almost nothing could hold a fully elided text
        // and still pass.
        EXPECT_GT(room.width(), 200) << what;
        EXPECT_LE(line().fontMetrics().horizontalAdvance(line().text()), room.width())
            << what << ": " << shown();
        EXPECT_LE(line().mapTo(&w(), room.topRight()).x(), w().width()) << what;
        EXPECT_EQ(w().width(), width) << what << ": the window keeps its width";
    }
    // "new firmware", the user picking `path` (cancelling when empty) and answering the message
    // box that follows, if one is expected, with `answer`.
    void newFirmwareFrom(const std::string& path,
                         std::optional<QMessageBox::StandardButton> answer = std::nullopt) {
        // Both handlers are set up before the click, because the dialogs are modal and are
        // answered while the click is still being handled. The name field is looked up by the
        // object name it has in Qt's own file dialog, so a native dialog would not do.
        whenModalOpens<QFileDialog>([path](QFileDialog* dialog) {
            if (path.empty()) {
                dialog->reject();
                return;
            }
            // Typed, as selectFile() leaves the name field alone while it has the focus.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        if (answer) {
            whenModalOpens<QMessageBox>(
                [button = *answer](QMessageBox* box) { box->button(button)->click(); });
        }
        QTest::mouseClick(w().firmware, Qt::LeftButton);
    }

    // Declared before `frontEnd` and so destroyed after it: the folder outlives the window that
    // works in it.
    TempFolder folder{"kelvarin-status-line"};
    fs::path previous;
    WindowFrontEnd frontEnd;
    int width = 0;
};

// As the core reports a transfer: the short form, in full where it fits, and the whole line.
TEST_F(StatusLineTest, TransferShowsItsShortFormWithinTheWidthAndTheWholeLineAsTooltip) {
    // The reports are built from one another, so a field changed in one carries over to its
    // copies: `manyResends` keeps the 992 blocks to send from `running`, and `lostAtTheEnd` keeps
    // the Failed outcome from `outOfStep`.
    TransferReport running = doneReport();
    running.outcome = TransferReport::Outcome::Running;
    running.blocksToSend = 992;
    running.blocksSent = 312;
    running.resends = 1;
    TransferReport manyResends = running;
    manyResends.blocksSent = 992;
    manyResends.resends = 12;
    manyResends.seconds = 16.22;
    manyResends.outcome = TransferReport::Outcome::Done;
    TransferReport outOfStep = doneReport();
    outOfStep.outcome = TransferReport::Outcome::Failed;
    outOfStep.blocksSent = 12;
    // The short form is expected to say just "out of step", taken from `reason`. This longer text
    // belongs in the tooltip and the whole line.
    outOfStep.failure = "the device's replies are out of step with the blocks (4 unexpected bytes)";
    outOfStep.reason = FailureReason::OutOfStep;
    // With 50 of 50 blocks sent the transfer still counts as failed: the outcome decides the
    // wording, not the block count.
    TransferReport lostAtTheEnd = outOfStep;
    lostAtTheEnd.blocksSent = 50;
    lostAtTheEnd.failure =
        "the port was lost (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0: "
        "Input/output error) as the end frame went out";
    lostAtTheEnd.reason = FailureReason::PortLost;

    // `event` is the front end's member function that receives the report, so one loop covers the
    // start, the progress and the end of a transfer.
    const struct {
        const char* name;
        void (WindowFrontEnd::*event)(const TransferReport&);
        TransferReport report;
        std::string brief;
    } cases[] = {
        {"started", &WindowFrontEnd::transferStarted, TransferReport{}, "updating: 0/0 blocks"},
        {"progress", &WindowFrontEnd::transferProgress, running,
         "updating: 312/992 blocks, 1 resend"},
        {"done", &WindowFrontEnd::transferEnded, doneReport(),
         "done: 50/50 blocks, 0.07 s, CRC-32 1C4CAB7F"},
        {"done with resends", &WindowFrontEnd::transferEnded, manyResends,
         "done: 992/992 blocks, 12 resends, 16.22 s, CRC-32 1C4CAB7F"},
        {"out of step", &WindowFrontEnd::transferEnded, outOfStep,
         "FAILED: out of step after 12/50 blocks"},
        {"port lost at the end", &WindowFrontEnd::transferEnded, lostAtTheEnd,
         "FAILED: port lost after 50/50 blocks"},
    };
    // All cases go to the same window, so each event also has to replace the text and the tooltip
    // left by the one before.
    for (const auto& c : cases) {
        (frontEnd.*c.event)(c.report);
        EXPECT_EQ(shown(), c.brief) << c.name;
        expectWithinTheWindow(c.name);
        EXPECT_EQ(toolTipShows(), describeResult(c.report)) << c.name;
        EXPECT_EQ(line().fullLine().toStdString(), describeResult(c.report)) << c.name;
    }
    EXPECT_EQ(w().Rich->text(), "") << "the log is the core's alone";
}

// A large font, or a reason with no class: the middle goes, the outcome and the end stay.
TEST_F(StatusLineTest, WhatDoesNotFitIsElidedInTheMiddle) {
    frontEnd.transferEnded(doneReport());
    QFont large = line().font();
    // No new report follows the font change: the line has to shorten its present text again by
    // itself, and at once, since the text is read right after setFont().
    large.setPixelSize(24);
    line().setFont(large);
    const QString text = line().text();
    EXPECT_TRUE(text.startsWith("done: 50/50")) << shown();
    EXPECT_TRUE(text.endsWith("AB7F")) << shown();
    // U+2026 is the single ellipsis character Qt puts where it cuts a text.
    EXPECT_TRUE(text.contains(QChar(0x2026))) << shown();
    expectWithinTheWindow("large font");

    // Back to the normal font, so that in the second half the length of the reason alone forces
    // the cut.
    line().setFont(w().font());
    TransferReport unclassed = doneReport();
    unclassed.outcome = TransferReport::Outcome::Failed;
    // With `reason` left at its default, the failure text itself appears in the short form. The
    // block count follows it, so the line ends in "after 50/50 blocks" and "the last words" falls
    // into the part cut out.
    unclassed.failure = std::string(200, 'x') + " the last words";
    frontEnd.transferEnded(unclassed);
    EXPECT_TRUE(line().text().startsWith("FAILED: xxx")) << shown();
    EXPECT_TRUE(line().text().endsWith("after 50/50 blocks")) << shown();
    expectWithinTheWindow("long reason");
    EXPECT_EQ(toolTipShows(), describeResult(unclassed));
}

// Refused or failed before any block went out: the window says so, as it does after a transfer.
TEST_F(StatusLineTest, NewFirmwareThatStartsNoTransferShowsWhyInShort) {
    const std::string hexPath = folder / "fw <b>1<b> &amp;.hex";
    // `answer` is empty where no message box is expected. `fullStart` stops after the colon for
    // the absent port, leaving the system's own error wording open.
    const struct {
        const char* name;
        const char* hex;
        std::optional<QMessageBox::StandardButton> answer;
        std::string brief;
        std::string fullStart;  // before "; HEX file ..."
    } cases[] = {
        {"damaged file", kBadChecksumHex, std::nullopt, "refused: HEX file unusable",
         "update refused: line 1: checksum mismatch (expected 78, found 79)"},
        {"code outside, not sent", kCodeAboveTheImageHex, QMessageBox::No,
         "refused: code outside the image",
         "update refused: update not started: the image lacks program code"},
        {"absent port", kGoodHex, QMessageBox::Ok, "FAILED: cannot open the port",
         "update failed: 1 - Impossibile aprire " + (folder / "no-port").string() + ": "},
    };
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the dialog picks it. Opening it also truncates what the previous case wrote.
        std::ofstream(hexPath) << c.hex;
        // The log keeps growing from case to case, so its earlier text is remembered and cut off
        // below.
        const std::string logBefore = w().Rich->text();
        newFirmwareFrom(hexPath, c.answer);
        EXPECT_EQ(shown(), c.brief) << c.name;
        expectWithinTheWindow(c.name);
        const std::string full = line().fullLine().toStdString();
        // Searching backwards from position 0 can match at the very start or not at all, which
        // makes this a test for a prefix.
        EXPECT_EQ(full.rfind(c.fullStart, 0), 0u) << full;
        EXPECT_TRUE(full.ends_with("; HEX file " + hexPath)) << full;
        EXPECT_EQ(toolTipShows(), full) << c.name;
        // What the core logged, and nothing else.
        const std::string logged = w().Rich->text().substr(logBefore.size());
        EXPECT_EQ(logged.rfind("read & convert file..." + hexPath + "\r\n", 0), 0u) << logged;
        // "FAILED:" is the status line's wording and must not reach the log.
        EXPECT_EQ(logged.find("FAILED:"), std::string::npos) << logged;
    }
}

// An empty path makes the handler reject the file dialog, so the result of the earlier transfer
// has to stay both in the short text and in the whole line.
TEST_F(StatusLineTest, CancelledDialogChangesNothing) {
    frontEnd.transferEnded(doneReport());
    newFirmwareFrom("");
    EXPECT_EQ(shown(), "done: 50/50 blocks, 0.07 s, CRC-32 1C4CAB7F");
    EXPECT_EQ(line().fullLine().toStdString(), describeResult(doneReport()));
}

// Opens the status line's context menu as a right click does and picks `item`.
void chooseFromContextMenu(QWidget& widget, const QString& item) {
    bool chosen = false;
    // The menu runs its own event loop inside sendEvent(), so nothing after that call runs while
    // it is open. The timer fires within that loop and works the menu from there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        // Stopped before the key is sent, so that a further tick cannot handle the menu a second
        // time.
        poll.stop();
        for (QAction* action : menu->actions()) {
            if (action->text() == item && action->isEnabled()) {
                menu->setActiveAction(action);
                chosen = true;
            }
        }
        // Return triggers the item made active above. If the item is missing or disabled, Escape
        // closes the menu, so the test fails at the check below instead of hanging.
        QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
    });
    poll.start(10);
    const QPoint at = widget.rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &click);
    EXPECT_TRUE(chosen) << item.toStdString() << " was not offered";
}

TEST_F(StatusLineTest, CopyPutsTheWholeLineOnTheClipboard) {
    EXPECT_FALSE(line().copyAction()->isEnabled()) << "nothing to copy yet";
    // A known text to be replaced, so that a copy that does nothing cannot pass on what the
    // clipboard held already.
    QGuiApplication::clipboard()->setText("before");
    TransferReport failed = doneReport();
    failed.outcome = TransferReport::Outcome::Failed;
    failed.blocksSent = 12;
    failed.failure = "the device's replies are out of step with the blocks (1 unexpected byte)";
    failed.reason = FailureReason::OutOfStep;
    frontEnd.transferEnded(failed);

    // The line itself shows just "out of step" with the block count, so matching describeResult()
    // proves that the whole line is copied, not the visible text.
    chooseFromContextMenu(line(), "Copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), describeResult(failed));
}

}  // namespace
}  // namespace kelvarin::testing
