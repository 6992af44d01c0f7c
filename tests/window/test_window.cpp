/*
 * Drives the main window with clicks, keys and log output and compares what its widgets, settings
 * and boxes then hold. One fixture starts the window at once and writes to its log through a
 * console of its own; the other supplies a port list and moves the settings to a temporary folder
 * before any window starts. Modal boxes block the call that opens them, so their handlers are set
 * up first and copy out what the checks need. The log tests compare two counts of the same text:
 * the console's caret, which counts a line end as two characters, and the view's cursor, which
 * counts it as one.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "QtTestHelpers.h"
#include "TempFolder.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

// Starts a window for each test. `frontEnd` and `logCaret` are declared before `console` because
// the console is built on both; in another order it would be bound to members that do not exist
// yet.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { frontEnd.start(); }
    FrmMain& w() { return frontEnd.window(); }
    // A console of the test's own on the window's log view, as the core appends to it.
    LogConsole& log() { return console; }
    // The console updates `logCaret` through a reference as it appends, so this gives the position
    // after the latest append.
    int32_t caret() const { return logCaret; }

    WindowFrontEnd frontEnd;
    int32_t logCaret = 0;
    LogConsole console{frontEnd.logView(), logCaret};
};

// The rectangles are exact. Exit, for instance, covers pixel rows 240 to 256 (240 + 17 - 1), and
// About begins at row 256.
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
        // The log view is not a CaptionButton, so the cast gives null and its caption is not
        // compared.
        if (auto* button = qobject_cast<CaptionButton*>(c.control)) {
            EXPECT_EQ(button->text(), c.caption);
        }
    }
    EXPECT_EQ(w().windowTitle(), "Kelvarin");
    EXPECT_EQ(w().clientArea->size(), QSize(360, 278));
    EXPECT_EQ(w().clientArea->palette().color(QPalette::Window), QColor(Qt::black));
    // Without this flag Qt would not paint the black of the palette behind the controls.
    EXPECT_TRUE(w().clientArea->autoFillBackground());
}

TEST_F(WindowTest, EveryCaptionIsReadableInFull) {
    for (CaptionButton* button :
         {w().firmware, w().query, w().SerMonitor, w().cmdExit, w().cmdAbout}) {
        // Lays the caption out in the button's caption area with the button's own flags. Text that
        // needs more room makes `needed` larger than `room`, so the containment check catches both
        // too much width and too many lines.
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
    // Activation comes from the window system some time after the window is shown, so the test
    // waits until the window is active or a widget has the focus.
    ASSERT_TRUE(waitUntil([&] { return w().isActiveWindow() || QApplication::focusWidget(); }));
    EXPECT_EQ(QApplication::focusWidget(), w().cmdAbout);
    const QWidget* expected[] = {w().cmdAbout, w().cmdExit, w().Rich,
                                 w().firmware, w().query,   w().SerMonitor};
    QWidget* current = w().cmdAbout;
    // Starts at 1 because About, the first entry, is already the current widget.
    for (size_t i = 1; i < std::size(expected); ++i) {
        current = current->nextInFocusChain();
        // Qt's focus chain also holds widgets that cannot take the focus or are hidden. They are
        // skipped, as the Tab key would skip them.
        while (current->focusPolicy() == Qt::NoFocus || !current->isVisibleTo(&w())) {
            current = current->nextInFocusChain();
        }
        EXPECT_EQ(current, expected[i]) << "step " << i;
    }
}

TEST_F(WindowTest, CommunicationMenuHasFourUnmarkedPorts) {
    EXPECT_EQ(w().Comm->title(), "Communication");
    // The menu has not been opened here, so it holds the COM items alone; the separator and the
    // USB part appear on opening. Stopping on a wrong size also protects the indexing below.
    ASSERT_EQ(w().Comm->actions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        QAction* item = w().Comm->actions()[i];
        EXPECT_EQ(item->text(), QString("COM%1").arg(i + 1));
        EXPECT_FALSE(item->isChecked());
    }
}

// Opens the menu as a click on "Communication" does, closes it again, and gives its items.
QStringList openAndRead(QMenu* menu) {
    // popup() returns at once, unlike exec(), so the menu can be closed on the next line. The
    // items filled in on opening are still there to be read.
    menu->popup(QPoint(0, 0));
    menu->hide();
    QStringList texts;
    for (const QAction* item : menu->actions()) {
        texts << (item->isSeparator() ? QString("---") : item->text());
    }
    return texts;
}

QStringList checkedItems(const QMenu* menu) {
    QStringList texts;
    for (const QAction* item : menu->actions()) {
        if (item->isChecked()) {
            texts << item->text();
        }
    }
    return texts;
}

// The menu's USB part against a supplied port list, with settings of the test's own.
class CommMenuTest : public ::testing::Test {
  protected:
    // The lister copies `ports` each time it is called, so a test can change the list between two
    // openings of the menu.
    CommMenuTest() {
        frontEnd.setPortLister([this] { return ports; });
    }
    // The settings path applies to the whole process, so it is pointed back at the configured
    // folder for the tests that follow.
    ~CommMenuTest() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    }
    FrmMain& w() { return frontEnd.window(); }
    QStringList openMenu() { return openAndRead(w().Comm); }
    // The qualified name is needed: inside the class the plain name would find this member and not
    // the free function.
    QStringList checkedItems() { return testing::checkedItems(w().Comm); }
    // Gives the first item whose text matches exactly, or null, so callers check the result before
    // using it.
    QAction* itemNamed(const QString& text) {
        for (QAction* item : w().Comm->actions()) {
            if (item->text() == text) {
                return item;
            }
        }
        return nullptr;
    }
    // Reads the setting through a QSettings of its own on the ini path. A COM port is stored as
    // its bare number ("3" for COM3), a device as its path.
    std::string storedPort() const {
        const QSettings file(iniPath, QSettings::IniFormat);
        return file.value("InitValues/ComPort").toString().toStdString();
    }

    // The order of the members matters: the folder comes first, then the settings path that points
    // into it, and the window last.
    TempFolder folder{"kelvarin-comm-menu"};
    QString iniPath = QString::fromStdString((folder / "kelvarin/kelvarin.ini").string());
    // An initializer used for its side effect. QSettings::setPath() does not affect QSettings
    // objects that already exist, and the constructor's body would run only after `frontEnd` is
    // built, so the path is moved here, ahead of that member.
    bool settingsMoved = [this] {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path().string()));
        return true;
    }();
    // One port for each way of being listed: ttyS0 has no vendor id and is left out as not USB,
    // ttyUSB0 has a by-id link, ttyACM0 has no description and shows its path alone, and ttyUSB1
    // has an ampersand in its description.
    std::vector<SystemPort> ports = {
        {.path = "/dev/ttyS0", .description = "ttyS0"},
        {.path = "/dev/ttyUSB0",
         .byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         .description = "FT232R USB UART",
         .vendorId = 0x0403},
        {.path = "/dev/ttyACM0", .vendorId = 0x2341},
        {.path = "/dev/ttyUSB1", .description = "Dual RS232 & RS485", .vendorId = 0x067b},
    };
    WindowFrontEnd frontEnd;
};

TEST_F(CommMenuTest, UsbPortsAreListedBelowASeparatorEachTimeTheMenuOpens) {
    frontEnd.start();
    // A single "&" in a menu text marks a shortcut letter, so the one in "RS232 & RS485" has to be
    // doubled to be seen.
    EXPECT_EQ(openMenu(),
              (QStringList{"COM1", "COM2", "COM3", "COM4", "---", "FT232R USB UART (/dev/ttyUSB0)",
                           "/dev/ttyACM0", "Dual RS232 && RS485 (/dev/ttyUSB1)"}));
    EXPECT_TRUE(checkedItems().isEmpty());

    // Leaves ttyS0 alone in the list. The next opening has to notice that, and a port without a
    // vendor id does not stop the placeholder from appearing.
    ports.erase(ports.begin() + 1, ports.end());
    EXPECT_EQ(openMenu(),
              (QStringList{"COM1", "COM2", "COM3", "COM4", "---", "no USB serial ports"}));
    ASSERT_NE(itemNamed("no USB serial ports"), nullptr);
    EXPECT_FALSE(itemNamed("no USB serial ports")->isEnabled());
}

TEST_F(CommMenuTest, ChoosingAUsbPortLogsStoresAndChecksItAndComNTakesOver) {
    frontEnd.start();
    // The array counts from 0, so index 1 is COM2 and index 2, used further down, is COM3.
    w().commActions[1]->trigger();
    // The USB items come into being when the menu opens, so it has to be opened before one can be
    // looked up.
    openMenu();
    QAction* adapter = itemNamed("FT232R USB UART (/dev/ttyUSB0)");
    ASSERT_NE(adapter, nullptr);
    adapter->trigger();
    EXPECT_EQ(w().Rich->text(), "communication on COM2:\r\ncommunication on /dev/ttyUSB0:\r\n");
    EXPECT_EQ(storedPort(), "/dev/ttyUSB0");
    // Opened again before the check marks are read, as they are compared as the user would next
    // see them.
    openMenu();
    EXPECT_EQ(checkedItems(), QStringList{"FT232R USB UART (/dev/ttyUSB0)"});

    w().commActions[2]->trigger();
    openMenu();
    EXPECT_EQ(checkedItems(), QStringList{"COM3"});
    EXPECT_EQ(storedPort(), "3");
}

TEST_F(CommMenuTest, AStoredDeviceIsCheckedAgainPluggedInOrNot) {
    // The last two cases are not in the supplied list. A path that does not exist is shown with
    // "(not found)", while /dev/null exists and is shown as it is.
    const struct {
        const char* stored;
        QString checked;
    } cases[] = {
        {"/dev/ttyUSB1", "Dual RS232 && RS485 (/dev/ttyUSB1)"},
        // A by-id link names the same adapter whatever its ttyUSB number.
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "FT232R USB UART (/dev/ttyUSB0)"},
        {"/dev/kelvarin-unplugged", "/dev/kelvarin-unplugged (not found)"},
        {"/dev/null", "/dev/null"},
    };
    for (const auto& c : cases) {
        // The temporary QSettings writes its value out when it is destroyed at the end of this
        // statement, before the window below reads it.
        QSettings(iniPath, QSettings::IniFormat).setValue("InitValues/ComPort", c.stored);
        // The stored port is taken up when a window starts, so each case needs a window of its
        // own; the fixture's is not started in this test.
        WindowFrontEnd again;
        again.setPortLister([this] { return ports; });
        again.start();
        openAndRead(again.window().Comm);
        EXPECT_EQ(testing::checkedItems(again.window().Comm), QStringList{c.checked}) << c.stored;
        // The log repeats the stored text: for the by-id case it names the link, although the menu
        // checks the item with /dev/ttyUSB0.
        EXPECT_EQ(again.window().Rich->text(),
                  std::string("communication on ") + c.stored + ":\r\n");
    }
}

TEST_F(WindowTest, AboutBoxShowsVersionWithOkCancelAndInformationIcon) {
    // Gives the log a known content, so that the last check shows the About box adds nothing to
    // it.
    log().LogPrint("before");
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The box is read while it is open, and the values are copied because it is gone once the
    // click has returned.
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(w().cmdAbout, Qt::LeftButton);

    const QStringList aboutLines = text.split('\n');
    // Splitting four lines that each end in "\n" gives five parts, the last one empty. Stopping
    // here on a wrong count protects the access to part 4.
    ASSERT_EQ(aboutLines.size(), 5);  // four lines, each ended
    EXPECT_EQ(aboutLines[0], "Versione 2.0");
    EXPECT_TRUE(aboutLines[4].isEmpty());
    EXPECT_EQ(title, "Kelvarin");
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(frontEnd.logView().text(), "before\r\n");
}

// A question whose wrong answer sends incomplete firmware: Enter or Escape
// must not say yes.
TEST_F(WindowTest, QuestionBoxDefaultsToNoAndReportsTheButton) {
    MessageBox& box = w().parts().messageBox;
    // Return picks the default button and Escape the cancelling one, so the two keys check
    // separate settings of the box.
    for (const auto& [key, expected] : {std::pair{Qt::Key_Return, MessageAnswer::No},
                                        std::pair{Qt::Key_Escape, MessageAnswer::No}}) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // `key` comes from a structured binding, so it is copied into a capture of its own.
        whenModalOpens<QMessageBox>([&, key = key](QMessageBox* shown) {
            icon = shown->icon();
            buttons = shown->standardButtons();
            QTest::keyClick(shown, key);
        });
        EXPECT_EQ(box.show("Send?", MessageStyle::YesNoQuestionDefaultNo), expected);
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    }
    // Clicking Yes shows that the answer follows the button and that No is not simply what the box
    // always reports.
    whenModalOpens<QMessageBox>(
        [](QMessageBox* shown) { shown->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(box.show("Send?", MessageStyle::YesNoQuestionDefaultNo), MessageAnswer::Yes);
}

TEST_F(WindowTest, LogTextAndCaretAfterEachKindOfAppend) {
    auto& view = *w().Rich;
    log().LogPrint("Ack received...");
    EXPECT_EQ(view.text(), "Ack received...\r\n");
    EXPECT_EQ(view.toPlainText(), "Ack received...\n");
    // The text is 15 characters plus "\r\n", 17 in all, and the caret stays one before the end, at
    // 16.
    EXPECT_EQ(caret(), 16);
    EXPECT_EQ(view.textCursor().position(), 15);  // end of the line, before its line end
    EXPECT_FALSE(view.textCursor().hasSelection());

    log().LogPrint(" ");
    log().LogPrintCont(".");
    log().LogPrintCont("k");
    EXPECT_EQ(view.text(), "Ack received...\r\n \r\n.k");
    // The text is now 17 + 3 + 2 = 22 characters long, and the caret is again one before the end.
    // The "k" still went after the ".", so an append goes to the end of the text and not to the
    // caret.
    EXPECT_EQ(caret(), 21);
    EXPECT_EQ(view.textCursor().block().text(), ".k");
    EXPECT_EQ(view.textCursor().positionInBlock(), 1);

    log().LogPrintContSer("dev\r\nice");
    EXPECT_EQ(view.text(), "Ack received...\r\n \r\n.kdev\r\nice");
    // LogPrintContSer() differs from the other two: it leaves the caret at the very end, here at
    // 30.
    EXPECT_EQ(caret(), view.length());
    // characterCount() includes the paragraph end that a Qt document always has, hence the - 1.
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1);
}

TEST_F(WindowTest, TypedTextIsKeptAndTheNextAppendFollowsIt) {
    // This append leaves the cursor at the end of the text, so the keys typed next land after ">
    // ".
    log().LogPrintContSer("> ");
    w().Rich->setFocus();
    QTest::keyClicks(w().Rich, "abc");
    log().LogPrintContSer("ok");
    EXPECT_EQ(w().Rich->text(), "> abcok");
    // 2 characters of prompt, 3 typed and 2 appended make 7: the caret takes the typed text into
    // account.
    EXPECT_EQ(caret(), 7);
}

TEST_F(WindowTest, OutsideTextIsShownAsPlainTextWithControlBytesVisible) {
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end. The markup takes 16 bytes and the rest 6, with C2 9B being the UTF-8 form of the
    // control character U+009B.
    log().LogPrintContSer(std::string("<b>bold</b>&amp;\x01\x00x\x7F\xC2\x9B", 22));
    // Appended text reaches the document within a frame, without more appends.
    ASSERT_TRUE(waitUntil([&] { return !w().Rich->toPlainText().isEmpty(); }, 1000));
    // The bytes 0x01 and 0x00 become the symbols at 0x2400 plus their value, and 0x7F becomes
    // U+2421. U+009B has no such symbol and is written as its hex value in brackets.
    EXPECT_EQ(w().Rich->toPlainText(),
              QString::fromUtf16(u"<b>bold</b>&amp;\u2401\u2400x\u2421\u27E89B\u27E9"));
    EXPECT_EQ(w().Rich->text(), "<b>bold</b>&amp;␁␀x␡⟨9B⟩");
}

// What the log's viewport showed at its last paint.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QtLogView& view) : view_(view) {
        // A scroll area paints on its viewport, so paint events arrive there and not at the view
        // itself.
        view.viewport()->installEventFilter(this);
    }
    QString painted;
    bool caretInView = false;

  protected:
    // Runs just before the viewport handles the event and notes the whole document, not just the
    // visible part. Returning false lets the paint go ahead.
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
    // A window that is not yet on the screen gets no paint events, so the recorder would have
    // nothing to note.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
    PaintRecorder screen(*w().Rich);
    MainWindow& frmMain = w().parts().frmMain;
    // More lines at once than the view paints one by one, and a progress mark.
    for (int i = 0; i < 20; ++i) {
        log().LogPrint("read & convert file... " + std::to_string(i));
    }
    log().LogPrintCont(".");
    // The checks follow without any event processing in between, so refresh() has to paint before
    // it returns.
    frmMain.refresh();
    EXPECT_TRUE(screen.painted.endsWith("file... 19\n.")) << screen.painted.toStdString();
    EXPECT_TRUE(screen.caretInView);

    // No refresh() this time: a few lines have to be painted as they are logged. The first one
    // joins the open line that the "." left behind.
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
    // Returns once the handler has clicked Ok, so `text` is filled by then. The box is expected to
    // show "\r\n" as a single line break.
    w().parts().messageBox.show(prompt, MessageStyle::OkOnly);
    EXPECT_EQ(text,
              QString::fromUtf16(u"cannot open HEX file /home/jos\u00E9/fw.hex\nNo such file"));
}

TEST_F(WindowTest, ExitEndsTheEventLoop) {
    // The click is queued to run inside exec(); a request to quit made before the loop runs would
    // be lost.
    QTimer::singleShot(0, [&] { QTest::mouseClick(w().cmdExit, Qt::LeftButton); });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    // If Exit does not end the loop, this does so after five seconds with code 99, so the test
    // fails instead of hanging.
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace kelvarin::testing
