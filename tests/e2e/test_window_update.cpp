// The window doing a whole update against `kelvarin simulate`, driven by clicks.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "QtTestHelpers.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"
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

TEST_F(WindowUpdateTest, NewFirmwareClickRunsAWholeUpdate) {
    FrmMain& window = frontEnd.window();
    const std::string hex = kFixtures + "/full.hex";
    answerFileDialogWith(hex);
    QTest::mouseClick(window.firmware, Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return !window.resultText->text().isEmpty(); }, 30000))
        << window.Rich->text();
    EXPECT_EQ(window.resultText->text().toStdString().rfind("update done: 992 of 992 blocks", 0),
              0u)
        << window.resultText->text().toStdString();
    EXPECT_FALSE(window.progress->isVisible());
    const std::string log = window.Rich->text();
    EXPECT_EQ(log.rfind("read & convert file..." + hex + "\r\n", 0), 0u);
    EXPECT_NE(log.find(" \r\nEnd...\r\nSERIAL CHANNEL CLOSED\r\n"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dumpPath); }, 5000));
    EXPECT_TRUE(readWholeFile(dumpPath) == readWholeFile(kFixtures + "/full.bin"));
}

TEST_F(WindowUpdateTest, ProgressBarShowsWhileTheUpdateRuns) {
    FrmMain& window = frontEnd.window();
    answerFileDialogWith(kFixtures + "/full.hex");
    int largestProgress = 0;
    QObject::connect(window.progress, &QProgressBar::valueChanged,
                     [&](int value) { largestProgress = std::max(largestProgress, value); });
    QTest::mouseClick(window.firmware, Qt::LeftButton);
    EXPECT_TRUE(window.progress->isVisible());
    EXPECT_EQ(window.progress->maximum(), 992);
    ASSERT_TRUE(waitUntil([&] { return !window.resultText->text().isEmpty(); }, 30000));
    EXPECT_EQ(largestProgress, 992);
}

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
