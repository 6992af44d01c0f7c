// The Win32 port under Wine against the simulated device, whose pseudo-terminal
// tests/windows/port-test links as a COM port. The port's name comes from KELVARIN_TEST_COM.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "DeviceBytes.h"
#include "platform/win/WinPortRules.h"
#include "platform/win/WinSerialPort.h"

namespace kelvarin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int64_t kSlice = WinSerialPort::kLongestBlockNs / WinSerialPort::kEmptyPollNs;
constexpr milliseconds kAnswerLimit{5000};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Waits and reads until `count` bytes came, the port closed or `limit` passed.
std::string receive(WinSerialPort& port, size_t count, milliseconds limit = kAnswerLimit) {
    std::string received;
    for (const auto deadline = Clock::now() + limit;
         received.size() < count && port.isOpen() && Clock::now() < deadline;) {
        port.waitForBytes(kSlice);
        received += port.read();
    }
    return received;
}

// Waits, reading nothing, until the port is lost or `limit` passes.
bool lostWithin(WinSerialPort& port, milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; port.isOpen() && Clock::now() < deadline;) {
        port.waitForBytes(kSlice);
        port.read();
    }
    return !port.isOpen();
}

::testing::AssertionResult opens(WinSerialPort& port, const std::string& name,
                                 const LineSettings& line = {}) {
    if (const MaybeError failure = port.open(name, line)) {
        return ::testing::AssertionFailure() << failure->number << " - " << failure->description;
    }
    return ::testing::AssertionSuccess();
}

class WinSerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        com = environment("KELVARIN_TEST_COM");
        if (com.empty()) {
            GTEST_SKIP() << "no KELVARIN_TEST_COM: run through tests/windows/port-test";
        }
    }
    void openAndGreet() {
        ASSERT_TRUE(opens(port, com));
        port.write(kQueryRequest);
        ASSERT_EQ(receive(port, 5), "k1.07");
    }

    std::string com;
    WinSerialPort port;
};

// COM10 and above open only through the device namespace; KELVARIN_TEST_COM_HIGH names one.
TEST_F(WinSerialPortTest, TheGreetingIsAnsweredUnderEverySpellingOfThePort) {
    std::vector<std::string> names = {com, "\\\\.\\" + com, com + ":"};
    if (const std::string high = environment("KELVARIN_TEST_COM_HIGH"); !high.empty()) {
        names.push_back(high);
    }
    for (const std::string& name : names) {
        ASSERT_TRUE(opens(port, name));
        // Written in two pieces, sent as one burst by the wait.
        port.write("@");
        port.write("q");
        EXPECT_EQ(receive(port, 5), "k1.07") << name;
        EXPECT_EQ(port.read(), "") << name;
        port.close();
        EXPECT_FALSE(port.isOpen()) << name;
        EXPECT_FALSE(port.lostReason().has_value()) << name;
    }
}

// What the terminal shows: a pseudo-terminal stays at 8 bits without parity, and Wine keeps
// fBinary and the DSR flags nowhere, so those cannot show here.
TEST_F(WinSerialPortTest, TheLineIsSetAsAskedWithoutFlowControl) {
    for (const LineSettings& line : {LineSettings{57600, Parity::None, 8, 2}, LineSettings{}}) {
        ASSERT_TRUE(opens(port, com, line));
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port.nativeHandle(), &dcb));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(line.baud));
        EXPECT_EQ(dcb.StopBits, line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT);
        EXPECT_FALSE(dcb.fOutxCtsFlow);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
        port.close();
    }
}

// A wait should end when the answer comes, not at its limit. The device answers
// KELVARIN_TEST_ANSWER_DELAY_MS after the greeting, so that the answer comes during a wait
// rather than before the first; a wait that ends at once (1 poll) found the bytes already
// there and shows nothing, and an answer may come at the very end of a wait: three tries.
TEST_F(WinSerialPortTest, AWaitEndsWhenBytesCome) {
    if (environment("KELVARIN_TEST_ANSWER_DELAY_MS").empty()) {
        GTEST_SKIP() << "needs a device whose answer comes later than a wait starts";
    }
    ASSERT_TRUE(opens(port, com));
    bool wokeEarly = false;
    for (int attempt = 0; attempt < 3 && !wokeEarly; ++attempt) {
        port.write(kQueryRequest);
        int64_t polls = 0;
        for (const auto deadline = Clock::now() + kAnswerLimit; polls >= kSlice || polls == 0;) {
            ASSERT_LT(Clock::now(), deadline) << "no answer";
            polls = port.waitForBytes(kSlice);
        }
        wokeEarly = polls > 1;
        EXPECT_EQ(receive(port, 5), "k1.07");
    }
    EXPECT_TRUE(wokeEarly);
}

TEST_F(WinSerialPortTest, AWaitWithNothingToComeLastsItsLimitAndNoMoreThanASlice) {
    ASSERT_TRUE(opens(port, com));
    EXPECT_GE(port.waitForBytes(kSlice / 2), kSlice / 2);
    const int64_t capped = port.waitForBytes(1000 * kSlice);
    EXPECT_GE(capped, kSlice);
    EXPECT_LT(capped, 100 * kSlice);  // loose: a slice is 10 ms, this is 1 s
    EXPECT_EQ(port.read(), "");
    EXPECT_TRUE(port.isOpen());
}

TEST_F(WinSerialPortTest, AnOpenPortRefusesASecondOpeningAndClosesTwiceHarmlessly) {
    openAndGreet();
    const MaybeError again = port.open(com, LineSettings{});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->number, 8005);
    EXPECT_TRUE(port.isOpen());
    port.close();
    port.close();
    port.write(kQueryRequest);
    EXPECT_EQ(port.read(), "");
    EXPECT_EQ(port.waitForBytes(7), 7);
    openAndGreet();
}

TEST_F(WinSerialPortTest, AMissingPortFailsNamingIt) {
    for (const std::string name : {"COM213", "COM\xC3\xA9"}) {
        const MaybeError failure = port.open(name, LineSettings{});
        ASSERT_TRUE(failure.has_value()) << name;
        EXPECT_EQ(failure->number, kOpenNoSuchPort) << name;
        EXPECT_EQ(failure->description, name + ": no such port");
        EXPECT_FALSE(port.isOpen());
    }
    EXPECT_EQ(widePortPath("COM\xC3\xA9"), L"\\\\.\\COM\u00E9");
    EXPECT_EQ(widePortPath("\\\\.\\COM12"), L"\\\\.\\COM12");
}

// Each needs a device of its own, which port-test starts for it.
class WinSerialPortLostTest : public WinSerialPortTest {};

// The simulator started with --hangup-after 1 hangs up when the host sends after one block.
TEST_F(WinSerialPortLostTest, AHungUpLineIsLostWithItsReason) {
    if (environment("KELVARIN_TEST_HANGUP_AFTER_BLOCK").empty()) {
        GTEST_SKIP() << "needs a device started with --hangup-after 1";
    }
    ASSERT_TRUE(opens(port, com));
    port.write(kUpdateRequest);
    ASSERT_EQ(receive(port, 4), replyFrame(0));
    port.write(blockFrames(0x1000, 7));
    ASSERT_EQ(receive(port, 4), replyFrame(0x1000));
    port.write(blockFrames(0x1040, 9));
    ASSERT_TRUE(lostWithin(port, kAnswerLimit));
    ASSERT_TRUE(port.lostReason().has_value());
    EXPECT_EQ(port.lostReason()->description, com + ": the device went away");
    EXPECT_EQ(port.read(), "");
}

// KELVARIN_TEST_KILL_REQUEST names a file whose making asks port-test to kill the device.
TEST_F(WinSerialPortLostTest, AKilledDeviceIsLostWithItsReasonUntilTheNextOpening) {
    const std::string killRequest = environment("KELVARIN_TEST_KILL_REQUEST");
    if (killRequest.empty()) {
        GTEST_SKIP() << "needs a device that port-test kills when asked";
    }
    openAndGreet();
    ASSERT_TRUE(std::ofstream(killRequest).good());
    ASSERT_TRUE(lostWithin(port, milliseconds(10000)));
    ASSERT_TRUE(port.lostReason().has_value());
    EXPECT_EQ(port.lostReason()->description, com + ": the device went away");
    EXPECT_EQ(port.waitForBytes(kSlice), kSlice);
    port.open(com, LineSettings{});
    EXPECT_FALSE(port.lostReason().has_value());
}

}  // namespace
}  // namespace kelvarin::testing
