// How a station finds its ports and tells a board that has gone.
#include "cli/PortWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "QtTestHelpers.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// Reduces ports to their paths, in order, so that a test can compare which ports were found
// without their other fields.
std::vector<std::string> pathsOf(const std::vector<SystemPort>& ports) {
    std::vector<std::string> paths;
    for (const SystemPort& port : ports) {
        paths.push_back(port.path);
    }
    return paths;
}

TEST(PortWatchTest, PatternsNameWhatIsThereEachDeviceOnce) {
    TempFolder folder{"kelvarin-watch"};
    for (const char* name : {"ttyA0", "ttyA1", "ttyB0"}) {
        std::ofstream(folder / name) << "";
    }
    // This link leads to a file that a pattern also matches directly, so the two must count as one
    // device. The next link's target is never created, so it must not count at all.
    fs::create_symlink(folder / "ttyA1", folder / "by-id-board");
    fs::create_symlink(folder / "gone", folder / "by-id-unplugged");
    // The system's listing knows this device by its real path, not by the link, and is the only
    // source of its serial number here.
    const SystemPort listed{.path = (folder / "ttyA1").string(),
                            .vendorId = 0x0403,
                            .productId = 0x6001,
                            .serialNumber = "FT123"};
    // The patterns cover a character range, a wildcard over links, a plain path and a path that
    // does not exist. The expected ports follow the order of the patterns.
    PortWatch watch({(folder / "ttyA[0-9]").string(), (folder / "by-id-*").string(),
                     (folder / "ttyB0").string(), (folder / "absent").string()},
                    [&listed] { return std::vector<SystemPort>{listed}; });
    const std::vector<SystemPort> ports = watch.presentPorts();
    EXPECT_EQ(pathsOf(ports),
              (std::vector<std::string>{(folder / "ttyA0").string(), (folder / "ttyA1").string(),
                                        (folder / "ttyB0").string()}))
        << "the link to ttyA1 is the same device; a dangling link and an absent path are none";
    EXPECT_EQ(ports[1].serialNumber, "FT123") << "what the system lists of the device";
}

// udev publishes an adapter's identity in steps after its by-id link: a later listing adds what
// it knows, and one that knows less takes nothing away.
TEST(PortWatchTest, ALaterListingAddsToWhatIsKnownOfTheAdapter) {
    // Three stages of knowledge about one adapter: the link alone, the ids without the link, then
    // everything. They share one path and differ only in which fields are filled.
    const SystemPort linkOnly{.path = "/dev/serial/by-id/usb-FTDI-A5",
                              .byId = "/dev/serial/by-id/usb-FTDI-A5"};
    const SystemPort idsOnly{.path = linkOnly.path, .vendorId = 0x0403, .productId = 0x6001};
    const SystemPort whole{.path = linkOnly.path,
                           .byId = linkOnly.byId,
                           .description = "FT232R USB UART",
                           .manufacturer = "FTDI",
                           .vendorId = 0x0403,
                           .productId = 0x6001,
                           .serialNumber = "A5"};
    SystemPort known = linkOnly;
    learnIdentity(known, idsOnly);
    // The listing just merged had no by-id link, and its empty field must not erase the known one.
    EXPECT_EQ(known.byId, linkOnly.byId);
    EXPECT_EQ(known.vendorId, 0x0403);
    EXPECT_EQ(known.serialNumber, "");
    learnIdentity(known, whole);
    EXPECT_EQ(known.serialNumber, "A5");
    EXPECT_EQ(known.description, "FT232R USB UART");
    learnIdentity(known, SystemPort{.path = linkOnly.path});
    EXPECT_EQ(known.serialNumber, "A5") << "a listing that knows less takes nothing away";
    EXPECT_EQ(known.productId, 0x6001);
    EXPECT_EQ(known.manufacturer, "FTDI");
}

// Either id is enough to count as USB: one port has only a vendor id, another only a product id,
// and the port with neither is left out.
TEST(PortWatchTest, WithoutPatternsOnlyUsbPortsAreWatched) {
    PortWatch watch({}, [] {
        return std::vector<SystemPort>{{.path = "/dev/ttyS0"},
                                       {.path = "/dev/ttyUSB0", .vendorId = 0x0403},
                                       {.path = "/dev/ttyACM0", .productId = 0xa4a7}};
    });
    EXPECT_EQ(pathsOf(watch.presentPorts()),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"}));
}

// The test plays the device on the other side of a pseudo-terminal: it answers, falls silent
// (the board is taken out of its fixed socket), then another board answers.
class BoardWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Opened without blocking so that serve() returns at once when no greeting has come.
        // O_NOCTTY keeps the line from becoming the test's controlling terminal.
        line = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0);
        // The other side of a pseudo-terminal can be opened only after it has been granted and
        // unlocked, so both come before its name is handed on.
        ASSERT_EQ(grantpt(line), 0);
        ASSERT_EQ(unlockpt(line), 0);
        port = ptsname(line);
    }
    void TearDown() override { ::close(line); }
    // Answers every greeting that has come, while `answering`.
    void serve() {
        char bytes[256];
        // The read happens even while the board is silent, so greetings sent in that time are used
        // up and get no late answer once answering is true again.
        const ssize_t count = ::read(line, bytes, sizeof bytes);
        if (count > 0 && answering &&
            std::string(bytes, static_cast<size_t>(count)).find("@q") != std::string::npos) {
            [[maybe_unused]] const ssize_t written = ::write(line, "k1.07", 5);
            ++answers;
        }
    }
    // The device is played inside the waiting condition itself, so it answers only while a test
    // waits here. A plain wait would look like a silent board.
    bool serveUntil(const std::function<bool()>& done, int timeoutMs) {
        return waitUntil(
            [&] {
                serve();
                return done();
            },
            timeoutMs);
    }

    int line = -1;
    std::string port;
    bool answering = true;
    int answers = 0;
};

TEST_F(BoardWatchTest, ABoardThatFallsSilentHasGoneAndTheNextOneArrives) {
    BoardWatch watch(port);
    // Both spies are connected before the first wait so that no early signal is missed.
    QSignalSpy left(&watch, &BoardWatch::boardLeft);
    QSignalSpy arrived(&watch, &BoardWatch::boardArrived);
    // Three answers mean that the watch keeps greeting a board that is present, which gives it
    // several chances to report a departure wrongly.
    ASSERT_TRUE(serveUntil([&] { return answers >= 3; }, 10000));
    EXPECT_EQ(left.count(), 0) << "a board that answers stays";

    // Only the answers stop; the pseudo-terminal stays open, so silence is the only sign that the
    // board has gone.
    answering = false;
    ASSERT_TRUE(serveUntil([&] { return left.count() == 1; }, 15000));
    EXPECT_EQ(arrived.count(), 0);

    answering = true;
    ASSERT_TRUE(serveUntil([&] { return arrived.count() == 1; }, 10000));
    // The arrival must not bring a second departure with it.
    EXPECT_EQ(left.count(), 1);
}

}  // namespace
}  // namespace kelvarin::testing
