// How a station finds its ports and tells a board that has gone.
#include "fleet/PortWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QtTestHelpers.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> pathsOf(const std::vector<ListedPort>& ports) {
    std::vector<std::string> paths;
    for (const ListedPort& port : ports) {
        paths.push_back(port.path);
    }
    return paths;
}

// A pseudo-terminal held open for a test: a character device, as a port is.
class HeldTerminal {
  public:
    HeldTerminal() : fd_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) {
            path_ = ptsname(fd_);
        }
    }
    ~HeldTerminal() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    HeldTerminal(const HeldTerminal&) = delete;
    HeldTerminal& operator=(const HeldTerminal&) = delete;
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

TEST(PortWatchTest, PatternsNameWhatIsThereEachNameWithItsDevice) {
    TempFolder folder{"kelvarin-watch"};
    HeldTerminal terminals[3];
    const char* names[] = {"ttyA0", "ttyA1", "ttyB0"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(terminals[i].path().empty());
        fs::create_symlink(terminals[i].path(), folder / names[i]);
    }
    fs::create_symlink(folder / "ttyA1", folder / "by-id-board");
    fs::create_symlink(folder / "gone", folder / "by-id-unplugged");
    std::ofstream(folder / "ttyA2") << "";   // a file the pattern matches
    fs::create_directory(folder / "ttyA3");  // a folder it matches
    const SystemPort listed{.path = (folder / "ttyA1").string(),
                            .vendorId = 0x0403,
                            .productId = 0x6001,
                            .serialNumber = "FT123"};
    PortWatch watch({(folder / "ttyA[0-9]").string(), (folder / "by-id-*").string(),
                     (folder / "ttyB0").string(), (folder / "absent").string()},
                    [&listed] { return std::vector<SystemPort>{listed}; });
    const std::vector<ListedPort> ports = watch.list();
    EXPECT_EQ(pathsOf(ports), (std::vector<std::string>{
                                  (folder / "ttyA0").string(), (folder / "ttyA1").string(),
                                  (folder / "by-id-board").string(), (folder / "ttyB0").string()}))
        << "a dangling link, an absent path, a file and a folder name no port";
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[2].device, ports[1].device) << "the link names ttyA1's device";
    EXPECT_NE(ports[0].device, ports[1].device);
    EXPECT_EQ(ports[1].adapter.serialNumber, "FT123") << "what the system lists of the device";
    EXPECT_EQ(ports[2].adapter.serialNumber, "FT123") << "through the link too";
}

TEST(PortWatchTest, WithoutPatternsOnlyUsbPortsAreWatched) {
    PortWatch watch({}, [] {
        return std::vector<SystemPort>{{.path = "/dev/ttyS0"},
                                       {.path = "/dev/ttyUSB0", .vendorId = 0x0403},
                                       {.path = "/dev/ttyACM0", .productId = 0xa4a7}};
    });
    EXPECT_EQ(pathsOf(watch.list()), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"}));
}

// Which folders a station watches for its patterns: where their names would appear, each the
// nearest folder there is.
TEST(PortWatchTest, PatternsAreWatchedInTheNearestFolderThatExists) {
    TempFolder tree{"kelvarin-folders"};
    for (const char* folder : {"ports", "x1/sub", "x2", "deep/a"}) {
        fs::create_directories(tree / folder);
    }
    std::ofstream(tree / "xfile") << "";
    const std::string t = tree.path().string();
    struct Case {
        const char* what;
        std::vector<std::string> patterns;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"its folder", {t + "/ports/*"}, {t + "/ports"}},
        {"a folder not made yet: its parent", {t + "/missing/*"}, {t}},
        {"several levels not made yet", {t + "/deep/a/b/c/tty*"}, {t + "/deep/a"}},
        {"two patterns, one folder", {t + "/ports/ttyA0", t + "/ports/by-id-*"}, {t + "/ports"}},
        {"a wildcard folder: where another could appear, and each match (no file)",
         {t + "/x*/tty*"},
         {t, t + "/x1", t + "/x2"}},
        {"below a wildcard folder: each match's subfolder, or the match until it is made",
         {t + "/x*/sub/tty*"},
         {t, t + "/x1/sub", t + "/x2"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(patternFolders(c.patterns), c.folders) << c.what;
    }

    const fs::path before = fs::current_path();
    fs::current_path(tree.path());
    EXPECT_EQ(patternFolders({"ports/*"}), (std::vector<std::string>{t + "/ports"}))
        << "a relative pattern: from the working folder";
    fs::current_path(before);
}

// What Windows names its ports, which a station there matches against the port list.
TEST(PortWatchTest, ComPatternsAreTheNamesWindowsGivesItsPorts) {
    const std::pair<std::string, bool> cases[] = {
        {"COM5", true},  {"com12", true},  {"COM*", true},        {"COM1?", true},
        {"COM", false},  {"COM5x", false}, {"/dev/ttyS*", false}, {"ports/COM5", false},
        {"auto", false}, {"5", false},     {"COMport", false},    {"XCOM5", false},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(isComPattern(pattern), expected) << pattern;
    }
}

// A link that stays while its device goes (a closed pseudo-terminal) is seen in the device's
// folder.
TEST(PortWatchTest, TheFoldersOfTheDevicesFoundAreWatchedToo) {
    TempFolder tree{"kelvarin-folders"};
    fs::create_directories(tree / "ports");
    HeldTerminal device;
    ASSERT_FALSE(device.path().empty());
    fs::create_symlink(device.path(), tree / "ports" / "board");
    PortWatch watch({(tree / "ports" / "*").string()}, [] { return std::vector<SystemPort>{}; });
    EXPECT_EQ(watch.foldersToWatch(), (std::vector<std::string>{(tree / "ports").string()}));
    ASSERT_EQ(watch.list().size(), 1u);
    EXPECT_EQ(watch.foldersToWatch(),
              (std::vector<std::string>{fs::path(device.path()).parent_path().string(),
                                        (tree / "ports").string()}));
    EXPECT_TRUE(PortWatch({}, [] { return std::vector<SystemPort>{}; }).foldersToWatch().empty())
        << "without patterns, the system's events tell";
}

// The watch's time, moved by the test.
class VirtualClock : public Clock {
  public:
    std::chrono::milliseconds now() const override { return time; }
    void pause(std::chrono::milliseconds duration) override { time += duration; }
    std::chrono::milliseconds time{5000};
};

// The test plays the device on the other side of a pseudo-terminal.
class DeviceOnPty {
  public:
    DeviceOnPty() {
        line_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (line_ >= 0 && grantpt(line_) == 0 && unlockpt(line_) == 0) {
            port = ptsname(line_);
            portSide_ = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        }
    }
    ~DeviceOnPty() {
        ::close(portSide_);
        ::close(line_);
    }
    DeviceOnPty(const DeviceOnPty&) = delete;
    DeviceOnPty& operator=(const DeviceOnPty&) = delete;

    bool ready() const { return portSide_ >= 0; }

    // Takes what has come; a greeting among it is counted, and answered if `answer`.
    void serve(bool answer) {
        char bytes[256];
        const ssize_t count = ::read(line_, bytes, sizeof bytes);
        if (count <= 0 ||
            std::string(bytes, static_cast<size_t>(count)).find("@q") == std::string::npos) {
            return;
        }
        ++greetings;
        if (answer) {
            [[maybe_unused]] const ssize_t written = ::write(line_, "k1.07", 5);
        }
    }

    // A pseudo-terminal passes bytes on a moment after they are written: until the answer can
    // be read at the port. Seen through the test's own opening, which takes nothing.
    bool answerReachedPort() const {
        pollfd readable{.fd = portSide_, .events = POLLIN, .revents = 0};
        return ::poll(&readable, 1, 5000) == 1;
    }

    std::string port;
    int greetings = 0;

  private:
    int line_ = -1;
    int portSide_ = -1;
};

// Each round the watch greets, the device answers ('a') or stays silent ('.': the board taken
// out of its fixed socket), and the answer window closes; what the watch tells in each round:
// '-' nothing, 'L' the board left, 'A' a board arrived. Between greetings another program can
// open the port.
TEST(BoardWatchTest, ABoardLeavesAfterItsSilenceAndTheNextOneArrives) {
    using WatchFrom = StationHands::WatchFrom;
    struct Case {
        const char* what;
        WatchFrom from;
        std::string answers;
        std::string told;
    };
    const Case cases[] = {
        {"silent for kGoneAfter: gone, once; the next answer is another board",
         WatchFrom::BoardThere, "aaa....a", "-----L-A"},
        {"shorter silences, each ended by an answer: it stays", WatchFrom::BoardThere, "..a..",
         "-----"},
        {"never answering: gone kGoneAfter after the watch began", WatchFrom::BoardThere, "...",
         "--L"},
        {"no board: silence is no news, the first answer a board arriving", WatchFrom::NoBoard,
         "...a", "---A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceOnPty device;
        ASSERT_TRUE(device.ready());
        VirtualClock clock;
        BoardWatch watch(device.port, c.from, clock);
        std::string told;
        QObject::connect(&watch, &BoardWatch::boardLeft, [&told] { told += 'L'; });
        QObject::connect(&watch, &BoardWatch::boardArrived, [&told] { told += 'A'; });
        std::chrono::milliseconds greetingAt = clock.time + BoardWatch::kPeriod;
        for (const char answer : c.answers) {
            const size_t toldBefore = told.size();
            clock.time = greetingAt;
            watch.catchUp();
            const int greeted = device.greetings;
            ASSERT_TRUE(waitUntil(
                [&] {
                    device.serve(answer == 'a');
                    return device.greetings > greeted;
                },
                5000))
                << "greeted after " << told;
            if (answer == 'a') {
                ASSERT_TRUE(device.answerReachedPort());
            }
            clock.time += BoardWatch::kAnswerWindow;
            watch.catchUp();
            if (told.size() == toldBefore) {
                told += '-';
            }
            SystemSerialControl other;
            EXPECT_FALSE(other.open(device.port, LineSettings{}))
                << "the port is free between greetings";
            other.close();
            greetingAt += BoardWatch::kPeriod;
        }
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
}  // namespace kelvarin::testing
