// How a station finds its ports and tells a board that has gone.
#include "fleet/PortWatch.h"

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

std::vector<std::string> pathsOf(const std::vector<ListedPort>& ports) {
    std::vector<std::string> paths;
    for (const ListedPort& port : ports) {
        paths.push_back(port.path);
    }
    return paths;
}

TEST(PortWatchTest, PatternsNameWhatIsThereEachNameWithItsDevice) {
    TempFolder folder{"kelvarin-watch"};
    for (const char* name : {"ttyA0", "ttyA1", "ttyB0"}) {
        std::ofstream(folder / name) << "";
    }
    fs::create_symlink(folder / "ttyA1", folder / "by-id-board");
    fs::create_symlink(folder / "gone", folder / "by-id-unplugged");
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
        << "a dangling link and an absent path name nothing";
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
    fs::create_directories(tree / "devices");
    std::ofstream(tree / "devices" / "tty0") << "";
    fs::create_symlink(tree / "devices" / "tty0", tree / "ports" / "board");
    PortWatch watch({(tree / "ports" / "*").string()}, [] { return std::vector<SystemPort>{}; });
    EXPECT_EQ(watch.foldersToWatch(), (std::vector<std::string>{(tree / "ports").string()}));
    ASSERT_EQ(watch.list().size(), 1u);
    EXPECT_EQ(watch.foldersToWatch(),
              (std::vector<std::string>{(tree / "devices").string(), (tree / "ports").string()}));
    EXPECT_TRUE(PortWatch({}, [] { return std::vector<SystemPort>{}; }).foldersToWatch().empty())
        << "without patterns, the system's events tell";
}

// The test plays the device on the other side of a pseudo-terminal: it answers, falls silent
// (the board is taken out of its fixed socket), then another board answers.
class BoardWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        line = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0);
        ASSERT_EQ(grantpt(line), 0);
        ASSERT_EQ(unlockpt(line), 0);
        port = ptsname(line);
    }
    void TearDown() override { ::close(line); }
    // Answers every greeting that has come, while `answering`.
    void serve() {
        char bytes[256];
        const ssize_t count = ::read(line, bytes, sizeof bytes);
        if (count > 0 && answering &&
            std::string(bytes, static_cast<size_t>(count)).find("@q") != std::string::npos) {
            [[maybe_unused]] const ssize_t written = ::write(line, "k1.07", 5);
            ++answers;
        }
    }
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
    BoardWatch watch(port, StationHands::WatchFrom::BoardThere);
    QSignalSpy left(&watch, &BoardWatch::boardLeft);
    QSignalSpy arrived(&watch, &BoardWatch::boardArrived);
    ASSERT_TRUE(serveUntil([&] { return answers >= 3; }, 10000));
    EXPECT_EQ(left.count(), 0) << "a board that answers stays";

    answering = false;
    ASSERT_TRUE(serveUntil([&] { return left.count() == 1; }, 15000));
    EXPECT_EQ(arrived.count(), 0);

    answering = true;
    ASSERT_TRUE(serveUntil([&] { return arrived.count() == 1; }, 10000));
    EXPECT_EQ(left.count(), 1);
}

// Where no board answered, the first answer is a board arriving.
TEST_F(BoardWatchTest, WithNoBoardTheFirstAnswerIsABoardArriving) {
    BoardWatch watch(port, StationHands::WatchFrom::NoBoard);
    QSignalSpy left(&watch, &BoardWatch::boardLeft);
    QSignalSpy arrived(&watch, &BoardWatch::boardArrived);
    ASSERT_TRUE(serveUntil([&] { return arrived.count() == 1; }, 10000))
        << "a board that answers from the start arrives (after an update it would stay)";
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(left.count(), 0);
}

}  // namespace
}  // namespace kelvarin::testing
