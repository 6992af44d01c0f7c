#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "QtTestHelpers.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { frontEnd.start(); }
    FrmMain& w() { return frontEnd.window(); }
    LogConsole& log() { return frontEnd.controller().unitsForTesting().session.log; }
    int32_t caret() { return frontEnd.controller().unitsForTesting().session.state.LogCaret; }

    WindowFrontEnd frontEnd;
};

TEST_F(WindowTest, ControlsHaveTheirCaptionsPlacesAndSizes) {
    const struct {
        QWidget* control;
        const char* caption;
        QRect pixels;  // twips / 15
    } controls[] = {
        {w().Rich, "", QRect(0, 0, 321, 232)},
        {w().firmware, "new firmware", QRect(0, 240, 65, 33)},
        {w().query, "query firmware", QRect(72, 240, 65, 33)},
        {w().SerMonitor, "serial monitor", QRect(144, 240, 73, 33)},
        {w().cmdExit, "Exit", QRect(224, 240, 137, 17)},
        {w().cmdAbout, "About", QRect(224, 256, 137, 17)},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.control->geometry(), c.pixels) << c.caption;
        if (auto* button = qobject_cast<CaptionButton*>(c.control)) {
            EXPECT_EQ(button->text(), c.caption);
        }
    }
    EXPECT_EQ(w().windowTitle(), "Kelvarin");
    EXPECT_EQ(w().clientArea->size(), QSize(360, 278));
    EXPECT_EQ(w().clientArea->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_TRUE(w().clientArea->autoFillBackground());
}

TEST_F(WindowTest, EveryCaptionIsReadableInFull) {
    for (CaptionButton* button :
         {w().firmware, w().query, w().SerMonitor, w().cmdExit, w().cmdAbout}) {
        const QRect room = button->captionRect();
        const QRect needed =
            button->fontMetrics().boundingRect(room, CaptionButton::kCaptionFlags, button->text());
        EXPECT_TRUE(room.contains(needed)) << button->text().toStdString() << " needs "
                                           << needed.width() << "x" << needed.height();
        // Wrapping happens only between words, never inside one.
        for (const QString& word : button->text().split(' ')) {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(word), room.width())
                << word.toStdString();
        }
    }
}

TEST_F(WindowTest, FocusStartsOnAboutAndMovesInTheGivenOrder) {
    ASSERT_TRUE(waitUntil([&] { return w().isActiveWindow() || QApplication::focusWidget(); }));
    EXPECT_EQ(QApplication::focusWidget(), w().cmdAbout);
    const QWidget* expected[] = {w().cmdAbout, w().cmdExit, w().Rich,
                                 w().firmware, w().query,   w().SerMonitor};
    QWidget* current = w().cmdAbout;
    for (size_t i = 1; i < std::size(expected); ++i) {
        current = current->nextInFocusChain();
        while (current->focusPolicy() == Qt::NoFocus || !current->isVisibleTo(&w())) {
            current = current->nextInFocusChain();
        }
        EXPECT_EQ(current, expected[i]) << "step " << i;
    }
}

TEST_F(WindowTest, CommunicationMenuHasFourUnmarkedPorts) {
    EXPECT_EQ(w().Comm->title(), "Communication");
    ASSERT_EQ(w().Comm->actions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        QAction* item = w().Comm->actions()[i];
        EXPECT_EQ(item->text(), QString("COM%1").arg(i + 1));
        EXPECT_FALSE(item->isChecked());
    }
}

TEST_F(WindowTest, AboutBoxShowsVersionWithOkCancelAndInformationIcon) {
    log().LogPrint("before");
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(w().cmdAbout, Qt::LeftButton);

    const QStringList aboutLines = text.split('\n');
    ASSERT_EQ(aboutLines.size(), 5);  // four lines, each ended
    EXPECT_EQ(aboutLines[0], "Versione 2.0");
    EXPECT_TRUE(aboutLines[4].isEmpty());
    EXPECT_EQ(title, "Kelvarin");
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(frontEnd.controller().unitsForTesting().session.window.Rich.text(), "before\r\n");
}

// A question whose wrong answer sends incomplete firmware: Enter or Escape
// must not say yes.
TEST_F(WindowTest, QuestionBoxDefaultsToNoAndReportsTheButton) {
    MessageBox& box = frontEnd.controller().unitsForTesting().session.window.messageBox;
    for (const auto& [key, expected] : {std::pair{Qt::Key_Return, MessageAnswer::No},
                                        std::pair{Qt::Key_Escape, MessageAnswer::No}}) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        whenModalOpens<QMessageBox>([&, key = key](QMessageBox* shown) {
            icon = shown->icon();
            buttons = shown->standardButtons();
            QTest::keyClick(shown, key);
        });
        EXPECT_EQ(box.show("Send?", MessageStyle::YesNoQuestionDefaultNo), expected);
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    }
    whenModalOpens<QMessageBox>(
        [](QMessageBox* shown) { shown->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(box.show("Send?", MessageStyle::YesNoQuestionDefaultNo), MessageAnswer::Yes);
}

TEST_F(WindowTest, LogTextAndCaretAfterEachKindOfAppend) {
    auto& view = *w().Rich;
    log().LogPrint("Ack received...");
    EXPECT_EQ(view.text(), "Ack received...\r\n");
    EXPECT_EQ(view.toPlainText(), "Ack received...\n");
    EXPECT_EQ(caret(), 16);
    EXPECT_EQ(view.textCursor().position(), 15);  // end of the line, before its line end
    EXPECT_FALSE(view.textCursor().hasSelection());

    log().LogPrint(" ");
    log().LogPrintCont(".");
    log().LogPrintCont("k");
    EXPECT_EQ(view.text(), "Ack received...\r\n \r\n.k");
    EXPECT_EQ(caret(), 21);
    EXPECT_EQ(view.textCursor().block().text(), ".k");
    EXPECT_EQ(view.textCursor().positionInBlock(), 1);

    log().LogPrintContSer("dev\r\nice");
    EXPECT_EQ(view.text(), "Ack received...\r\n \r\n.kdev\r\nice");
    EXPECT_EQ(caret(), view.length());
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1);
}

TEST_F(WindowTest, TypedTextIsKeptAndTheNextAppendFollowsIt) {
    log().LogPrintContSer("> ");
    w().Rich->setFocus();
    QTest::keyClicks(w().Rich, "abc");
    log().LogPrintContSer("ok");
    EXPECT_EQ(w().Rich->text(), "> abcok");
    EXPECT_EQ(caret(), 7);
}

TEST_F(WindowTest, OutsideTextIsShownAsPlainTextWithControlBytesVisible) {
    log().LogPrintContSer(std::string("<b>bold</b>&amp;\x01\x00x\x7F\xC2\x9B", 22));
    // Appended text reaches the document within a frame, without more appends.
    ASSERT_TRUE(waitUntil([&] { return !w().Rich->toPlainText().isEmpty(); }, 1000));
    EXPECT_EQ(w().Rich->toPlainText(),
              QString::fromUtf16(u"<b>bold</b>&amp;\u2401\u2400x\u2421\u27E89B\u27E9"));
    EXPECT_EQ(w().Rich->text(), "<b>bold</b>&amp;␁␀x␡⟨9B⟩");
}

// What the log's viewport showed at its last paint.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QtLogView& view) : view_(view) {
        view.viewport()->installEventFilter(this);
    }
    QString painted;
    bool caretInView = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = view_.document()->toPlainText();
            caretInView = view_.viewport()->rect().contains(view_.cursorRect());
        }
        return false;
    }

  private:
    QtLogView& view_;
};

// The core logs, refreshes the window, then waits for the device without
// returning to the event loop: what it logged must be on the screen by then.
TEST_F(WindowTest, LinesLoggedBeforeAWaitArePaintedBeforeIt) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
    PaintRecorder screen(*w().Rich);
    MainWindow& frmMain = frontEnd.controller().unitsForTesting().session.window.frmMain;
    // More lines at once than the view paints one by one, and a progress mark.
    for (int i = 0; i < 20; ++i) {
        log().LogPrint("read & convert file... " + std::to_string(i));
    }
    log().LogPrintCont(".");
    frmMain.refresh();
    EXPECT_TRUE(screen.painted.endsWith("file... 19\n.")) << screen.painted.toStdString();
    EXPECT_TRUE(screen.caretInView);

    log().LogPrint("COM port initialize");
    log().LogPrint("TRYING communication");
    EXPECT_TRUE(screen.painted.endsWith(".COM port initialize\nTRYING communication\n"))
        << screen.painted.toStdString();
    EXPECT_TRUE(screen.caretInView);
}

TEST_F(WindowTest, MessageBoxShowsNonAsciiNamesAsWritten) {
    const std::string prompt = "cannot open HEX file /home/josé/fw.hex\r\nNo such file";
    QString text;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    frontEnd.controller().unitsForTesting().session.window.messageBox.show(prompt,
                                                                           MessageStyle::OkOnly);
    EXPECT_EQ(text,
              QString::fromUtf16(u"cannot open HEX file /home/jos\u00E9/fw.hex\nNo such file"));
}

TEST_F(WindowTest, ExitEndsTheEventLoop) {
    QTimer::singleShot(0, [&] { QTest::mouseClick(w().cmdExit, Qt::LeftButton); });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace kelvarin::testing
