// The window's log file, named by [Log] File in the settings file.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <fstream>
#include <memory>
#include <regex>

#include "QtTestHelpers.h"
#include "TempFolder.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened reads as
// an empty string.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class WindowLogFileTest : public ::testing::Test {
  protected:
    // The constructor's body is early enough to move the settings, as no window exists until
    // startWith() makes one.
    WindowLogFileTest() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path().string()));
    }
    ~WindowLogFileTest() override {
        // Falls back to ~/.config, the usual place, when the variable is not set.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config"));
    }

    // Starts the window with `ini` as its settings file.
    void startWith(const std::string& ini) {
        std::filesystem::create_directories(folder / "kelvarin");
        // Written and closed within this statement, before the window that reads it is created.
        std::ofstream(folder / "kelvarin" / "kelvarin.ini") << ini;
        frontEnd = std::make_unique<WindowFrontEnd>();
        frontEnd->start();
        // The console is bound to one window's log view, so it has to be replaced together with
        // the window when a test starts a second one.
        console = std::make_unique<LogConsole>(frontEnd->logView(), logCaret);
    }
    // A console of the test's own on the window's log, as the core appends to it.
    LogConsole& log() { return *console; }
    std::string shown() { return frontEnd->window().Rich->text(); }

    TempFolder folder{"kelvarin-window-log"};
    std::string logPath = (folder / "bench.log").string();
    std::unique_ptr<WindowFrontEnd> frontEnd;
    int32_t logCaret = 0;
    // Declared last and so destroyed first, before the window whose log view it uses.
    std::unique_ptr<LogConsole> console;
};

TEST_F(WindowLogFileTest, TheSettingNamesTheFileTheLogIsAppendedTo) {
    // A line already in the file, to show that the window appends and does not start the file
    // afresh.
    std::ofstream(logPath) << "earlier line\n";
    startWith("[Log]\nFile=" + logPath + "\n");
    log().LogPrint("COM port initialize");
    log().LogPrintCont(".k");
    EXPECT_EQ(shown(), "COM port initialize\r\n.k");
    // Each line begins with its local time, to the millisecond and with the UTC offset. The "\r\n"
    // of the log is a plain "\n" in the file, and the open line ".k" has its time but no line end.
    const std::regex expected(
        "earlier line\n"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d COM port initialize\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \.k)");
    // regex_match() has to cover the whole text, so anything extra in the file fails too. The file
    // is read with the window still open, so the lines must have reached it already.
    EXPECT_TRUE(std::regex_match(readWhole(logPath), expected)) << readWhole(logPath);
}

// The start-up restore's line is in the file as it is in the log.
TEST_F(WindowLogFileTest, TheFileHasTheStartUpLineToo) {
    // The line comes from start() itself, before the test's console exists, so the log file has to
    // be open before the stored port is restored.
    startWith("[InitValues]\nComPort=2\n[Log]\nFile=" + logPath + "\n");
    EXPECT_EQ(shown(), "communication on COM2:\r\n");
    const std::regex expected(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d communication on COM2:\n)");
    EXPECT_TRUE(std::regex_match(readWhole(logPath), expected)) << readWhole(logPath);
}

TEST_F(WindowLogFileTest, NoFileIsKeptWhenTheSettingIsAbsentOrEmpty) {
    for (const std::string ini : {"", "[Log]\nFile=\n"}) {
        startWith(ini);
        log().LogPrint("COM port initialize");
        EXPECT_EQ(shown(), "COM port initialize\r\n") << ini;
    }
    // Both rounds use the same folder, so a file left by either would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);  // the settings folder alone
}

TEST_F(WindowLogFileTest, AFileThatCannotBeOpenedIsToldInTheLogAndTheWindowWorksOn) {
    // The folder "missing" is never created, so opening the file fails.
    const std::string unopenable = (folder / "missing" / "bench.log").string();
    startWith("[Log]\nFile=" + unopenable + "\n");
    EXPECT_EQ(shown(), "cannot open log file " + unopenable + ": No such file or directory\r\n");
    EXPECT_TRUE(frontEnd->window().firmware->isVisible());
    log().LogPrint("COM port initialize");
    // A further line must not bring the message up again.
    EXPECT_EQ(countOf(shown(), "cannot open log file"), 1u);
    EXPECT_NE(shown().find("COM port initialize\r\n"), std::string::npos);
}

TEST_F(WindowLogFileTest, AFailedWriteIsToldOnceInTheLog) {
    // On Linux, /dev/full can be opened, but writing to it fails with "No space left on device".
    startWith("[Log]\nFile=/dev/full\n");
    log().LogPrint("COM port initialize");
    const std::string told =
        "cannot write log file /dev/full: No space left on device; nothing more is written to it";
    // The message may arrive after LogPrint() has returned, so the test waits up to two seconds
    // for it.
    ASSERT_TRUE(waitUntil([&] { return shown().find(told) != std::string::npos; }, 2000))
        << shown();
    log().LogPrint("TRYING communication");
    // Gives a second message the chance to appear before the exact comparison rules it out.
    QApplication::processEvents();
    EXPECT_EQ(shown(), "COM port initialize\r\n" + told + "\r\nTRYING communication\r\n");
}

}  // namespace
}  // namespace kelvarin::testing
