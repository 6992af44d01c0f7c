// The serial monitor against `kelvarin simulate`: in the window, and from a shell.
#include <gtest/gtest.h>

#include <QTest>

#include "QtTestHelpers.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

using test::SimProcess;

TEST(WindowMonitorTest, ShowsWhatTheDeviceSendsAndSendsTypedKeys) {
    SimProcess device(KELVARIN_BINARY,
                      {"simulate", "--echo", "--chatter", "hello", "--chatter-period-ms", "50"});
    WindowFrontEnd frontEnd;
    frontEnd.serial().setDeviceOverride(device.ptyPath());
    frontEnd.start();
    FrmMain& window = frontEnd.window();

    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    ASSERT_NE(window.Rich->text().find("START serial monitor mode"), std::string::npos)
        << window.Rich->text();
    EXPECT_FALSE(window.firmware->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window.Rich->text().find("hello") != std::string::npos; }));

    window.Rich->setFocus();
    QTest::keyClicks(window.Rich, "xyz");
    // The view keeps what was typed, and the device echoes it.
    ASSERT_TRUE(waitUntil([&] {
        const std::string log = window.Rich->text();
        return log.find("xyz") != std::string::npos &&
               log.find("xyz", log.find("xyz") + 3) != std::string::npos;
    })) << window.Rich->text();

    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    EXPECT_NE(window.Rich->text().find("END serial monitor mode"), std::string::npos);
    EXPECT_TRUE(window.firmware->isVisible());
}

TEST(CliMonitorTest, PipedInputIsSentAndTheMonitorEndsAtItsEnd) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--echo"});
    const ProgramRun run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()}, ".",
                                      "ping\r", std::chrono::seconds(20));
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("START serial monitor mode\nping\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("END serial monitor mode\n"), std::string::npos);
}

TEST(CliMonitorTest, ShowsTheDevicesChatter) {
    SimProcess device(KELVARIN_BINARY,
                      {"simulate", "--chatter", "tick\r\n", "--chatter-period-ms", "20"});
    const ProgramRun run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("tick\ntick\n"), std::string::npos) << run.out;
}

TEST(CliMonitorTest, FailedConnectionExitsWithOne) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--silent-after", "0"});
    const ProgramRun run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("K.O. - communication failed..."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("START serial monitor mode"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::testing
