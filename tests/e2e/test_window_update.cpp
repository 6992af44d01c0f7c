// The window doing a whole update against `kelvarin simulate`, driven by clicks.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "QtTestHelpers.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "core/Crc32.h"
#include "core/Hex.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;

class WindowUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        frontEnd.start();
        frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // The user picks `path` in the file dialog.
    void answerFileDialogWith(const std::string& path) {
        whenModalOpens<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    TempFolder folder{"kelvarin-window-e2e"};
    std::string dumpPath = folder / "flash.bin";
    SimProcess device{KELVARIN_BINARY, {"simulate", "--dump", dumpPath}};
    std::filesystem::path previous;
    WindowFrontEnd frontEnd;
};

// After the update a person reads the outcome and the image's CRC-32 as they are, without
// resizing anything; the whole result line is the tooltip.
TEST_F(WindowUpdateTest, NewFirmwareClickRunsAWholeUpdate) {
    FrmMain& window = frontEnd.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int width = window.width();
    const std::string hex = kFixtures + "/full.hex";
    answerFileDialogWith(hex);
    QTest::mouseClick(window.firmware, Qt::LeftButton);

    StatusLine& line = *window.statusLine;
    ASSERT_TRUE(waitUntil([&] { return !frontEnd.controller().status().updateRunning; }, 30000))
        << window.Rich->text();
    const std::string crc = HexString(crc32(readWholeFile(kFixtures + "/full.bin")), 8);
    const std::string shown = line.text().toStdString();
    EXPECT_EQ(shown.rfind("done: 992/992 blocks, ", 0), 0u) << shown;
    EXPECT_TRUE(shown.ends_with(" s, CRC-32 " + crc)) << shown;
    EXPECT_LE(line.fontMetrics().horizontalAdvance(line.text()), line.contentsRect().width());
    EXPECT_EQ(window.width(), width);
    const std::string full = line.fullLine().toStdString();
    EXPECT_EQ(full.rfind("update done: 992 of 992 blocks", 0), 0u) << full;
    EXPECT_TRUE(full.ends_with("image CRC-32 " + crc + " from " + hex)) << full;
    const std::string log = window.Rich->text();
    EXPECT_EQ(log.rfind("read & convert file..." + hex + "\r\n", 0), 0u);
    EXPECT_NE(log.find(" \r\nEnd...\r\nSERIAL CHANNEL CLOSED\r\n"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dumpPath); }, 5000));
    EXPECT_TRUE(readWholeFile(dumpPath) == readWholeFile(kFixtures + "/full.bin"));
}

// The timer keeps ticking behind a modal box: the whole update, its end included, runs while
// the About box is open.
TEST_F(WindowUpdateTest, UpdateRunsToItsEndBehindTheAboutBox) {
    FrmMain& window = frontEnd.window();
    answerFileDialogWith(kFixtures + "/full.hex");
    QTest::mouseClick(window.firmware, Qt::LeftButton);
    ASSERT_TRUE(frontEnd.controller().status().updateRunning) << window.Rich->text();
    bool endedBehindTheBox = false;
    closeMessageBoxWhen([&] { return !frontEnd.controller().status().updateRunning; },
                        endedBehindTheBox);
    QTest::mouseClick(window.cmdAbout, Qt::LeftButton);
    EXPECT_TRUE(endedBehindTheBox) << window.Rich->text();
    EXPECT_EQ(frontEnd.controller().status().transfer.outcome, TransferReport::Outcome::Done);
    EXPECT_NE(window.Rich->text().find(" \r\nEnd...\r\nSERIAL CHANNEL CLOSED\r\n"),
              std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dumpPath); }, 5000));
    EXPECT_TRUE(readWholeFile(dumpPath) == readWholeFile(kFixtures + "/full.bin"));
}

// A port that never opened is not closed: the failure box, and the log stops at the opening.
TEST_F(WindowUpdateTest, FailedOpeningEndsTheLogAtItsFirstLine) {
    FrmMain& window = frontEnd.window();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = "/dev/kelvarin-none"});
    answerFileDialogWith(kFixtures + "/firmware.hex");
    QString failure;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        failure = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(window.firmware, Qt::LeftButton);
    EXPECT_TRUE(failure.contains(" - Impossibile aprire /dev/kelvarin-none"))
        << failure.toStdString();
    EXPECT_TRUE(window.Rich->text().ends_with("\r\nCOM port initialize\r\n"))
        << window.Rich->text();
}

TEST_F(WindowUpdateTest, StatusLineCountsTheBlocksWhileTheUpdateRuns) {
    FrmMain& window = frontEnd.window();
    StatusLine& line = *window.statusLine;
    answerFileDialogWith(kFixtures + "/full.hex");
    QTest::mouseClick(window.firmware, Qt::LeftButton);
    EXPECT_EQ(line.text().toStdString(), "updating: 0/992 blocks");
    // The block counts the line showed, in order, until the update ended.
    std::vector<int> counts;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString text = line.text();
            if (text.startsWith("updating: ")) {
                const int sent = text.section(' ', 1, 1).section('/', 0, 0).toInt();
                if (counts.empty() || counts.back() != sent) {
                    counts.push_back(sent);
                }
            }
            return !frontEnd.controller().status().updateRunning;
        },
        30000));
    EXPECT_GT(counts.size(), 2u) << "the count moves while the blocks go out";
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(line.text().toStdString().rfind("done: 992/992 blocks", 0), 0u);
}

// Exit, or closing the window, while an update runs: the program ends as it is, without the
// end frame, so the board stays in its boot loader. The device is paced like the line (about
// 9 s for every block) and keeps what it stored when the port closes.
struct EndOfProgram {
    const char* name;
    std::function<void(FrmMain&)> end;
};

void PrintTo(const EndOfProgram& way, std::ostream* out) {
    *out << way.name;
}

class EndDuringUpdateTest : public ::testing::TestWithParam<EndOfProgram> {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        frontEnd = std::make_unique<WindowFrontEnd>();
        frontEnd->start();
        frontEnd->controller().usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    TempFolder folder{"kelvarin-window-end"};
    std::string dumpPath = folder / "flash.bin";
    std::string finalPath = folder / "final.bin";
    SimProcess device{
        KELVARIN_BINARY,
        {"simulate", "--baud-pace", "--once", "--dump", dumpPath, "--flash-at-exit", finalPath}};
    std::filesystem::path previous;
    std::unique_ptr<WindowFrontEnd> frontEnd;
};

TEST_P(EndDuringUpdateTest, ProgramEndsWithoutTheEndFrame) {
    FrmMain& window = frontEnd->window();
    whenModalOpens<QFileDialog>([hex = kFixtures + "/full.hex"](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(hex));
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(window.firmware, Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return frontEnd->controller().status().transfer.blocksSent >= 2; }, 30000))
        << window.Rich->text();

    // As the program runs: its event loop, ended by the user's action or, failing that, here.
    QTimer notEnded;
    notEnded.setSingleShot(true);
    QObject::connect(&notEnded, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    notEnded.start(20000);
    QTimer::singleShot(0, &window, [&] { GetParam().end(window); });
    EXPECT_EQ(QApplication::exec(), 0) << "the program did not end";
    notEnded.stop();
    EXPECT_TRUE(frontEnd->controller().status().updateRunning) << "the update ended first";
    EXPECT_EQ(window.Rich->text().find("End..."), std::string::npos);
    frontEnd.reset();  // what remains of the program goes with it

    EXPECT_TRUE(device.waitForExit(std::chrono::seconds(20)).finished) << "the port stayed open";
    EXPECT_FALSE(std::filesystem::exists(dumpPath)) << "the end frame was sent";
    const std::string stored = readWholeFile(finalPath);
    const std::string image = readWholeFile(kFixtures + "/full.bin");
    ASSERT_EQ(stored.size(), image.size());
    EXPECT_NE(stored.substr(0, 64), std::string(64, '\xFF')) << "no block reached the device";
    EXPECT_NE(stored, image) << "every block was sent before the program ended";
}

INSTANTIATE_TEST_SUITE_P(Ways, EndDuringUpdateTest,
                         ::testing::Values(EndOfProgram{"Exit",
                                                        [](FrmMain& window) {
                                                            QTest::mouseClick(window.cmdExit,
                                                                              Qt::LeftButton);
                                                        }},
                                           EndOfProgram{"ClosingTheWindow",
                                                        [](FrmMain& window) { window.close(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvarin::testing

namespace kelvarin::testing {
namespace {

// What the log's viewport showed at each paint.
class PaintLog : public QObject {
  public:
    explicit PaintLog(QtLogView& view) : view_(view) { view.viewport()->installEventFilter(this); }
    std::vector<QString> paints;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            paints.push_back(view_.document()->toPlainText());
        }
        return false;
    }

  private:
    QtLogView& view_;
};

// The log view paints a few ended lines a period at once; past that budget a line waits for a
// timer that cannot fire during a busy wait. The greeting's wait must still find its
// "TRYING communication" on the screen.
TEST_F(WindowUpdateTest, ALineLoggedBeforeTheGreetingsWaitIsOnScreenDuringIt) {
    FrmMain& window = frontEnd.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintLog screen(*window.Rich);
    for (int i = 0; i < 20; ++i) {
        frontEnd.controller().reportLine("filling the paint budget " + std::to_string(i));
    }
    QTest::mouseClick(window.query, Qt::LeftButton);
    const auto trying =
        std::find_if(screen.paints.begin(), screen.paints.end(),
                     [](const QString& shown) { return shown.contains("TRYING communication"); });
    ASSERT_NE(trying, screen.paints.end()) << window.Rich->text();
    EXPECT_FALSE(trying->contains("response: ")) << "painted only once the wait was over";
}

}  // namespace
}  // namespace kelvarin::testing
