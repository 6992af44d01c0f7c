// The Win32 port as the front ends hold it, against the simulated device that
// tests/windows/port-test links as a COM port (KELVARIN_TEST_COM).
#include "platform/qt/WinPortControl.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "DeviceBytes.h"

namespace kelvarin::testing {
namespace {

void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The station's board watch greets, lets the event loop run, and reads the answer 300 ms later:
// the greeting must have left when the loop ran, not at that read.
TEST(WinPortControlTest, WhatIsWrittenLeavesWhenTheEventLoopRunsWithoutARead) {
    const char* com = std::getenv("KELVARIN_TEST_COM");
    if (com == nullptr || *com == '\0') {
        GTEST_SKIP() << "no KELVARIN_TEST_COM: run through tests/windows/port-test";
    }
    WinPortControl port;
    ASSERT_FALSE(port.open(com, LineSettings{}).has_value());
    port.write(kQueryRequest);
    runEventLoopFor(300);
    EXPECT_EQ(port.read(), "k1.07");
    port.close();
}

}  // namespace
}  // namespace kelvarin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
