// The window doing a whole update against `kelvarin simulate`, driven by clicks.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <filesystem>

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
