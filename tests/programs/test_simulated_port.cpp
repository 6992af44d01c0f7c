// The simulated device behind the port interface: its line's pacing on a time that passes only
// when someone waits, its opening and closing, and a whole update by the core through it.
#include "programs/SimulatedPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FakeSettings.h"
#include "FakeWindow.h"
#include "SimTestSupport.h"
#include "TempFolder.h"
#include "app/Controller.h"

namespace kelvarin::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// 10 bits at 115200 baud, rounded to the nanosecond.
constexpr nanoseconds kByte{86806};
constexpr nanoseconds kEmptyPoll = 5us;

// One time for the core and the line.
class VirtualTime : public Clock {
  public:
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time);
    }
    void pause(std::chrono::milliseconds duration) override { time += duration; }
    LineClock lineClock() {
        return {[this] { return time; }, [this](nanoseconds duration) { time += duration; }};
    }

    nanoseconds time = 1s;
};

class SimulatedPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(port.open("simulated", LineSettings{})); }

    std::string readAt(nanoseconds at) {
        time.time = at;
        return port.read();
    }
    void enterUpdate() {
        port.write(kUpdateRequest);
        ASSERT_EQ(readAt(time.time + 6 * kByte), reply(0, sim::kStatusAccept));
    }

    VirtualTime time;
    SimulatedPort port{sim::DeviceOptions{.version = "2.31"}, time.lineClock()};
};

TEST_F(SimulatedPortTest, TheGreetingIsAnsweredByteByByteAsTheAnswerArrives) {
    const nanoseconds written = time.time;
    port.write(kQuery);
    EXPECT_EQ(readAt(written + 3 * kByte - 1ns), "");
    EXPECT_EQ(readAt(written + 3 * kByte), "k");
    EXPECT_EQ(readAt(written + 7 * kByte - 1ns), "2.3");
    EXPECT_EQ(readAt(written + 7 * kByte), "1");
    EXPECT_EQ(readAt(written + 1s), "");
}

// 101 bytes out and 4 back: about 9 ms, as on the real line.
TEST_F(SimulatedPortTest, ABlockAndItsReplyTakeTheirLineTime) {
    enterUpdate();
    const std::string block = patternBlock(1);
    const std::string frames = blockFrames(0x0100, block);
    ASSERT_EQ(frames.size(), 101u);
    const nanoseconds written = time.time;
    port.write(frames);

    EXPECT_EQ(readAt(written + 101 * kByte - 1ns), "");
    EXPECT_EQ(port.device().acceptedBlocks(), 0u) << "the block's last byte is still on its way";
    EXPECT_EQ(readAt(written + 101 * kByte), "");
    EXPECT_EQ(port.device().acceptedBlocks(), 1u);
    const std::string accepted = reply(0x0100, sim::kStatusAccept);
    EXPECT_EQ(readAt(written + 105 * kByte - 1ns), accepted.substr(0, 3));
    EXPECT_EQ(readAt(written + 105 * kByte), accepted.substr(3));
    EXPECT_EQ(port.device().flash(), flashWith(0x0100, block));
}

// The second query waits for the first on the way out, and its answer for the first answer;
// the device took both long before anyone looked.
TEST_F(SimulatedPortTest, BurstsQueueBehindWhatIsStillOnTheLine) {
    const nanoseconds written = time.time;
    port.write(kQuery);
    port.write(kQuery);
    EXPECT_EQ(readAt(written + 12 * kByte - 1ns), "k2.31k2.3");
    EXPECT_EQ(readAt(written + 12 * kByte), "1");
}

TEST_F(SimulatedPortTest, AWaitWithNothingComingLastsItsPollsUpToTenMilliseconds) {
    const struct {
        int64_t emptyPolls;
        nanoseconds lasts;
        int64_t returned;
    } cases[] = {
        {0, kEmptyPoll, 1}, {1, kEmptyPoll, 1}, {3, 3 * kEmptyPoll, 3}, {50000, 10ms, 2000}};
    for (const auto& wait : cases) {
        const nanoseconds start = time.time;
        EXPECT_EQ(port.waitForBytes(wait.emptyPolls), wait.returned) << wait.emptyPolls;
        EXPECT_EQ(time.time - start, wait.lasts) << wait.emptyPolls;
    }
}

TEST_F(SimulatedPortTest, AWaitEndsWhenTheFirstByteArrives) {
    const nanoseconds written = time.time;
    port.write(kQuery);
    EXPECT_EQ(port.waitForBytes(50000), (3 * kByte) / kEmptyPoll);
    EXPECT_EQ(time.time, written + 3 * kByte);
    EXPECT_EQ(port.read(), "k");
    EXPECT_EQ(readAt(time.time + kByte / 2), "");
    EXPECT_EQ(port.waitForBytes(50000), (kByte / 2) / kEmptyPoll);
    EXPECT_EQ(port.read(), "2");
    time.time += kByte;
    EXPECT_EQ(port.waitForBytes(50000), 1) << "a byte was waiting already";
    EXPECT_EQ(time.time, written + 5 * kByte);
}

TEST_F(SimulatedPortTest, ASecondOpeningFailsAndNamesTheDevice) {
    const MaybeError refused = port.open("simulated", LineSettings{});
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->number, 0);
    EXPECT_NE(refused->description.find("simulated"), std::string::npos) << refused->description;
    EXPECT_TRUE(port.isOpen());
}

// As the device does when the host closes the port: what was written still arrives, the device
// goes back to command mode and keeps its flash, and what it had not sent yet is gone.
TEST_F(SimulatedPortTest, ClosingDeliversWhatWasWrittenAndLeavesTheDeviceInCommandMode) {
    enterUpdate();
    const std::string block = patternBlock(2);
    port.write(blockFrames(0x0200, block));
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.device().acceptedBlocks(), 1u);
    EXPECT_EQ(port.device().mode(), sim::Mode::Command);
    EXPECT_EQ(port.device().flash(), flashWith(0x0200, block));

    port.write(kQuery);
    EXPECT_EQ(readAt(time.time + 1s), "") << "a closed port neither sends nor receives";
    const nanoseconds closedWait = time.time;
    EXPECT_EQ(port.waitForBytes(7), 7);
    EXPECT_EQ(time.time, closedWait);

    ASSERT_FALSE(port.open("simulated", LineSettings{}));
    EXPECT_EQ(readAt(time.time + 1s), "") << "the block's reply was never sent";
    port.write(kQuery);
    EXPECT_EQ(readAt(time.time + 7 * kByte), "k2.31");
    port.close();
    port.close();
    EXPECT_EQ(port.device().flash(), flashWith(0x0200, block));
}

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The core, ticked as Timer1 ticks, flashes the demo's sample through the port. Its seconds are
// the line's: no fewer than the bytes take on it, and no more than that plus the tick each block
// waits at most for its reply to be seen, plus the settling before the end frame.
TEST(SimulatedPortUpdate, TheCoreFlashesTheSampleThroughIt) {
    const std::string image = fileBytes(KELVARIN_SAMPLE_IMAGE);
    ASSERT_EQ(image.size(), sim::kFlashSize);
    VirtualTime time;
    SimulatedPort port({}, time.lineClock());
    FakeWindow window;
    MemorySettings settings;
    Controller core{port, window.parts(), settings, time};
    TempFolder folder{"kelvarin-simport"};
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());  // temp.bin lands here
    core.usePortForThisRun(PortChoice{.devicePath = "simulated"});
    core.updateFirmware({KELVARIN_SAMPLE_HEX, [](const std::string&) { return false; }});
    std::filesystem::current_path(previous);
    ASSERT_TRUE(core.status().updateRunning) << window.Rich.text();

    const std::chrono::milliseconds tick{window.Timer1.interval()};
    for (int ticks = 0; ticks < 10000 && core.status().updateRunning; ++ticks) {
        time.time += tick;
        core.tickTimer1();
    }

    const TransferReport& report = core.status().transfer;
    ASSERT_EQ(report.outcome, TransferReport::Outcome::Done) << report.failure;
    constexpr int kBlocks = 404;
    EXPECT_EQ(report.blocksSent, kBlocks);
    EXPECT_EQ(report.resends, 0);
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.device().endFrameSeen());
    EXPECT_EQ(port.device().mode(), sim::Mode::Command);
    EXPECT_TRUE(port.device().flash() == image) << "the device's flash differs from the image";
    const double wireSeconds = std::chrono::duration<double>(kBlocks * 105 * kByte).count();
    const double tickSeconds = std::chrono::duration<double>(kBlocks * tick).count();
    EXPECT_GE(report.seconds, wireSeconds);
    EXPECT_LE(report.seconds, wireSeconds + tickSeconds + 0.1);
}

}  // namespace
}  // namespace kelvarin::testing
