// The scan behind --port auto, over a port list the test makes.
#include <gtest/gtest.h>

#include <map>

#include "CoreFixture.h"
#include "PlatformNames.h"

namespace kelvarin::testing {
namespace {

using std::chrono::milliseconds;

// The vendor and product numbers are what mark a port as USB in these tests; the plain serial port
// below is listed with its path alone.
SystemPort usbPort(const std::string& path) {
    return {.path = path, .vendorId = 0x0403, .productId = 0x6001};
}

// A scan over made-up ports: `listing` says which ports exist at the n-th look, and `answers`
// which of them have a device. A test has to set `listing` before scan(), since calling an empty
// function throws.
class PortScanTest : public CoreFixture {
  protected:
    PortScanTest() {
        // Only the device on the opened path hears the greeting; the others are silent.
        serial.onWrite = [this](const std::string& written) {
            // Repeated writes to the same port in a row are noted once, so the list shows the
            // order of ports and not the number of greetings.
            if (greeted.empty() || greeted.back() != serial.openedDevice) {
                greeted.push_back(serial.openedDevice);
            }
            const auto answer = answers.find(serial.openedDevice);
            // Answers to text that ends in the greeting, and just on a path that has an entry; on
            // the others nothing arrives.
            if (written.size() >= 2 && written.compare(written.size() - 2, 2, "@q") == 0 &&
                answer != answers.end()) {
                serial.arrive(answer->second);
            }
        };
    }
    PortScanResult scan() {
        return core.scanUsbPorts([this] {
            // Counted before the call, so the first listing is number 1.
            ++listings;
            return listing(listings);
        });
    }

    std::map<std::string, std::string> answers;  // path -> what its device answers
    std::function<std::vector<SystemPort>(int listing)> listing;
    int listings = 0;
    std::vector<std::string> greeted;  // the devices written to, in order
};

// Joins path and version, as in \"/dev/ttyUSB0 1.07\", so that a whole result compares in one
// line.
std::vector<std::string> pathsOf(const std::vector<AnsweringPort>& ports) {
    std::vector<std::string> paths;
    for (const AnsweringPort& port : ports) {
        paths.push_back(port.path + " " + port.version);
    }
    return paths;
}

TEST_F(PortScanTest, EveryUsbPortIsGreetedAndNoOtherOne) {
    // The plain port would answer as well, so its absence from the result shows that it was not
    // asked. In \"qk2.0\" the version begins after the k, whatever precedes it.
    answers = {{"/dev/ttyUSB0", "k1.07"}, {"/dev/ttyUSB1", "qk2.0"}, {"/dev/ttyS0", "k9"}};
    listing = [](int) {
        return std::vector<SystemPort>{{.path = "/dev/ttyS0"},
                                       usbPort("/dev/ttyUSB0"),
                                       usbPort("/dev/ttyACM0"),
                                       usbPort("/dev/ttyUSB1")};
    };
    const PortScanResult result = scan();

    // The middle port has no answer: it belongs among those tried, in the order listed, but not
    // among those answering.
    const std::vector<std::string> usb = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB1"};
    EXPECT_EQ(greeted, usb);
    EXPECT_EQ(result.tried, usb);
    EXPECT_EQ(pathsOf(result.answering),
              (std::vector<std::string>{"/dev/ttyUSB0 1.07", "/dev/ttyUSB1 2.0"}));
    EXPECT_TRUE(lines().empty()) << "the scan's greetings are quiet";
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(serial.openedLine, (LineSettings{115200, Parity::None, 8, 1}))
        << "each port is greeted at the speed of a real opening";
    EXPECT_EQ(core.status().device, testing::comDevice(5))
        << "the scan leaves the choice as it was";
    // With no waiting time set, one look at the ports is enough and the clock is not made to
    // pause.
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(clock.paused, milliseconds(0));
}

// The device would answer if its port opened. The failure leaves the port among those tried and
// raises no box, unlike a failed opening in an update.
TEST_F(PortScanTest, PortsThatCannotOpenCountAsSilent) {
    serial.failOpen = PlatformError{2, "busy"};
    answers = {{"/dev/ttyUSB0", "k1.07"}};
    listing = [](int) { return std::vector<SystemPort>{usbPort("/dev/ttyUSB0")}; };
    const PortScanResult result = scan();
    EXPECT_EQ(result.tried, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_TRUE(result.answering.empty());
    EXPECT_TRUE(window.messageBox.shown.empty());
}

// An adapter plugged in during the wait is found on a later listing.
TEST_F(PortScanTest, WithAWindowThePortsAreListedAgainUntilADeviceAnswers) {
    answers = {{"/dev/ttyUSB0", "k1.07"}};
    // Listings 1 to 3 are empty and the fourth has the adapter, which makes three pauses between
    // them, far less than the 5000 ms allowed.
    listing = [](int n) {
        return n < 4 ? std::vector<SystemPort>{} : std::vector<SystemPort>{usbPort("/dev/ttyUSB0")};
    };
    core.waitForDeviceFor(milliseconds(5000));
    const PortScanResult result = scan();
    EXPECT_EQ(listings, 4);
    EXPECT_EQ(pathsOf(result.answering), std::vector<std::string>{"/dev/ttyUSB0 1.07"});
    EXPECT_EQ(clock.paused, 3 * Connection::kRegreetPause);
}

TEST_F(PortScanTest, WithAWindowNobodyAnsweringTakesTheWholeWindow) {
    listing = [](int) { return std::vector<SystemPort>{usbPort("/dev/ttyUSB0")}; };
    const milliseconds started = clock.time;
    core.waitForDeviceFor(milliseconds(1000));
    const PortScanResult result = scan();
    EXPECT_TRUE(result.answering.empty());
    // The same port turns up in six listings and is still named once.
    EXPECT_EQ(result.tried, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(clock.time - started, milliseconds(1000));
    // A pause of 200 ms fits five times into 1000 ms, and the look at 0 ms left makes the sixth.
    EXPECT_EQ(listings, 6) << "at 1000, 800, 600, 400, 200 and 0 ms left";
}

}  // namespace
}  // namespace kelvarin::testing
