// A board's lock across processes and across the names of its device. The holder is a fork of
// this test that takes the board before this process does; a process checking a board this one
// holds must be another program (a fork would share this one's locks): see the serial control's
// tests, which run the command line for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "platform/BoardLock.h"
#include "platform/SerialControl.h"

namespace kelvarin {
namespace {

using testing::TempFolder;

// A terminal device no other test uses, and a second name of it.
class BoardLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&controller_, &terminal_, name, nullptr, nullptr), 0);
        device_ = name;
        link_ = (folder_ / "by-id-link").string();
        std::filesystem::create_symlink(device_, link_);
    }
    void TearDown() override {
        close(controller_);
        close(terminal_);
        unsetenv(kSupervisorVariable);
    }

    TempFolder folder_{"board-lock"};
    int controller_ = -1, terminal_ = -1;
    std::string device_, link_;
};

// A process of its own that takes the board and holds it until told to end.
class Holder {
  public:
    explicit Holder(const std::string& port) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            std::abort();
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            auto taken = BoardLock::take(port);
            const char told = std::holds_alternative<BoardLock>(taken) ? 'L' : 'H';
            [[maybe_unused]] auto written = write(ready[1], &told, 1);
            char ignored;
            [[maybe_unused]] auto read = ::read(release[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char told = 0;
        if (read(ready[0], &told, 1) == 1) {
            locked_ = told == 'L';
        }
        close(ready[0]);
    }
    ~Holder() { end(); }
    void end() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST_F(BoardLockTest, AnotherProcessFindsTheBoardHeldUnderEveryNameOfItsDevice) {
    Holder holder(device_);
    ASSERT_TRUE(holder.locked());
    for (const std::string& name : {device_, link_}) {
        auto taken = BoardLock::take(name);
        ASSERT_TRUE(std::holds_alternative<BoardHolder>(taken)) << name;
        const BoardHolder& found = std::get<BoardHolder>(taken);
        EXPECT_EQ(found.pid, holder.pid()) << name;
        EXPECT_NE(found.program.find("test_platform"), std::string::npos) << found.program;
        EXPECT_EQ(holderWords(found),
                  "process " + std::to_string(holder.pid()) + " (" + found.program + ")");
    }
    // Naming the holder as one's supervisor takes nothing: it must be one's parent.
    setenv(kSupervisorVariable, std::to_string(holder.pid()).c_str(), 1);
    EXPECT_TRUE(std::holds_alternative<BoardHolder>(BoardLock::take(link_)));

    holder.end();
    auto taken = BoardLock::take(link_);
    ASSERT_TRUE(std::holds_alternative<BoardLock>(taken)) << "the lock ends with its process";
    EXPECT_TRUE(std::get<BoardLock>(taken).holdsFile());
}

TEST_F(BoardLockTest, ANameThatLeadsToNoDeviceTakesNothing) {
    const std::string plain = (folder_ / "plain-file").string();
    std::ofstream(plain) << "x";
    for (const std::string& name : {plain, (folder_ / "missing").string(), std::string()}) {
        auto taken = BoardLock::take(name);
        ASSERT_TRUE(std::holds_alternative<BoardLock>(taken)) << name;
        EXPECT_FALSE(std::get<BoardLock>(taken).holdsFile()) << name;
    }
}

TEST_F(BoardLockTest, AnOpeningOfAHeldBoardFailsNamingItsHolder) {
    Holder holder(device_);
    auto opening = takeBoardForOpening(link_);
    ASSERT_TRUE(std::holds_alternative<PlatformError>(opening));
    const PlatformError& failure = std::get<PlatformError>(opening);
    EXPECT_EQ(failure.number, kOpenHeldByAnother);
    EXPECT_EQ(
        failure.description.rfind(link_ + ": held by process " + std::to_string(holder.pid()), 0),
        0u)
        << failure.description;
}

}  // namespace
}  // namespace kelvarin
