// --port auto through the command line's front end and the Qt serial control, against
// simulated devices. This machine has no USB serial ports: the test gives the front end
// its own list, in which pseudo-terminals stand for USB ports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "SimProcess.h"
#include "cli/CliFrontEnd.h"
#include "report/JsonLines.h"

namespace kelvarin::testing {
namespace {

SystemPort asUsb(const std::string& path) {
    return {.path = path, .vendorId = 0x1a86, .productId = 0x7523};
}

class AutoPortTest : public ::testing::Test {
  protected:
    std::string startDevice(const std::string& version) {
        devices.push_back(std::make_unique<SimProcess>(
            KELVARIN_BINARY, std::vector<std::string>{"simulate", "--version", version}));
        return devices.back()->ptyPath();
    }
    // Settles --port auto over `ports`; what it said on stderr goes to `said`.
    bool settle(CliFrontEnd& frontEnd, std::vector<SystemPort> ports) {
        frontEnd.setPortLister([ports] { return ports; });
        ::testing::internal::CaptureStderr();
        const bool settled = frontEnd.settleAutomaticPort();
        said = ::testing::internal::GetCapturedStderr();
        return settled;
    }

    std::vector<std::unique_ptr<SimProcess>> devices;
    std::string said;
    const PortChoice automatic{.automatic = true};
};

// The plain serial port holds a device that would answer too: it must not be greeted.
TEST_F(AutoPortTest, TheOneUsbPortWhoseDeviceAnswersIsUsed) {
    const std::string answering = startDevice("4.2");
    const std::string plain = startDevice("0.1");
    CliFrontEnd frontEnd(automatic);
    ASSERT_TRUE(
        settle(frontEnd, {asUsb("/dev/kelvarin-absent"), {.path = plain}, asUsb(answering)}))
        << said;
    EXPECT_EQ(said, "kelvarin: using " + answering + ", where the device answers\n");
    EXPECT_EQ(frontEnd.core().status().device, answering);

    frontEnd.core().clickQuery();
    EXPECT_FALSE(frontEnd.core().status().lastConnectionFailed);
}

// --port auto --all: every USB port whose device answers, in the order listed.
TEST_F(AutoPortTest, AllTheUsbPortsWhoseDevicesAnswer) {
    const std::string first = startDevice("1.0");
    const std::string plain = startDevice("0.1");
    const std::string second = startDevice("2.0");
    CliFrontEnd frontEnd(automatic);
    frontEnd.setPortLister([&] {
        return std::vector<SystemPort>{
            asUsb(first), {.path = plain}, asUsb("/dev/kelvarin-absent"), asUsb(second)};
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(frontEnd.answeringAutomaticPorts(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelvarin: devices answer on " + first + ", " + second + "; updating them all\n");

    frontEnd.setPortLister([] { return std::vector<SystemPort>{asUsb("/dev/kelvarin-absent")}; });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(frontEnd.answeringAutomaticPorts().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelvarin: no device answered on the USB serial ports: /dev/kelvarin-absent\n");
}

// --expect N: the scan goes on within the wait until N devices answer, and says when fewer did.
TEST_F(AutoPortTest, TheScanWaitsForTheExpectedBoards) {
    const std::string early = startDevice("1.0");
    const std::string late = startDevice("2.0");
    CliFrontEnd frontEnd(automatic);
    int listings = 0;
    frontEnd.setPortLister([&] {
        ++listings;
        std::vector<SystemPort> ports{asUsb(early)};
        if (listings >= 3) {
            ports.push_back(asUsb(late));  // powered up a moment later
        }
        return ports;
    });
    frontEnd.waitForDevice(std::chrono::seconds(20));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(frontEnd.answeringAutomaticPorts(2), (std::vector<std::string>{early, late}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_GE(listings, 3);

    frontEnd.waitForDevice(std::chrono::milliseconds(500));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(frontEnd.answeringAutomaticPorts(3), (std::vector<std::string>{early, late}));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("kelvarin: 2 of 3 expected boards answered\n"), std::string::npos) << said;
}

struct NoSinglePortCase {
    const char* name;
    int answeringDevices;
    bool absentPort;
    std::string message;  // <A>, <B>: the devices' paths
};

void PrintTo(const NoSinglePortCase& c, std::ostream* out) {
    *out << c.name;
}

class NoSinglePortTest : public AutoPortTest,
                         public ::testing::WithParamInterface<NoSinglePortCase> {};

TEST_P(NoSinglePortTest, IsAFailureThatListsThePorts) {
    const NoSinglePortCase& c = GetParam();
    std::vector<SystemPort> ports;
    std::vector<std::string> paths;
    for (int i = 0; i < c.answeringDevices; ++i) {
        paths.push_back(startDevice("1." + std::to_string(i)));
        ports.push_back(asUsb(paths.back()));
    }
    if (c.absentPort) {
        ports.push_back(asUsb("/dev/kelvarin-absent"));
    }
    std::string expected = c.message;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string mark = i == 0 ? "<A>" : "<B>";
        expected.replace(expected.find(mark), mark.size(), paths[i]);
    }
    CliFrontEnd frontEnd(automatic);
    EXPECT_FALSE(settle(frontEnd, ports));
    EXPECT_EQ(said, "kelvarin: " + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, NoSinglePortTest,
    ::testing::Values(
        NoSinglePortCase{"NoPorts", 0, false, "no USB serial ports found"},
        NoSinglePortCase{"NobodyAnswers", 0, true,
                         "no device answered on the USB serial ports: /dev/kelvarin-absent"},
        NoSinglePortCase{"TwoAnswer", 2, true,
                         "devices answer on several USB serial ports: <A>, <B>; choose one with "
                         "--port PATH"}),
    [](const auto& info) { return std::string(info.param.name); });

// A script reading --json gets a result line for this failure too, with its reason.
TEST_F(AutoPortTest, FailureIsOneResultLineWithItsReason) {
    const struct {
        int answering;
        std::string reason;
    } cases[] = {{0, "no-answer"}, {2, "several-devices"}};
    for (const auto& c : cases) {
        std::vector<SystemPort> ports;
        for (int i = 0; i < c.answering; ++i) {
            ports.push_back(asUsb(startDevice("1." + std::to_string(i))));
        }
        CliFrontEnd frontEnd(automatic);
        ASSERT_FALSE(settle(frontEnd, ports));
        ::testing::internal::CaptureStdout();
        printAutomaticPortFailure("query", frontEnd);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "{\"event\":\"result\",\"command\":\"query\",\"port\":\"auto\",\"outcome\":"
                  "\"failed\",\"exitStatus\":1,\"reason\":\"" +
                      c.reason + "\",\"message\":" +
                      jsonString(frontEnd.automaticPortFailure().message) + "}\n");
    }
}

}  // namespace
}  // namespace kelvarin::testing
