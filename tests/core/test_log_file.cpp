/*
 * Checks the log file against real files in a temporary folder: how lines are stamped, how device
 * bytes are made readable, and how the file is reopened after rotation or given up after a failed
 * write. A counting stamp replaces the clock, so the expected contents are exact and show when
 * each stamp was taken. The fixture collects write failures in a list, which lets tests check that
 * a failure is reported once. The last test puts a LogConsole, a RecordingLogView and a LogFile
 * together to compare the screen with the file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "FakeWindow.h"
#include "PlatformNames.h"
#include "TempFolder.h"
#include "core/LogConsole.h"
#include "core/LogFile.h"

namespace kelvarin::testing {
namespace {

std::string readWhole(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on disk, so a test can tell \n from \r\n on Windows
    // too.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeWhole(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Stamps "T1", "T2", ... in the order they are asked for.
LogFile::Stamp countingStamp() {
    // The count lives inside the returned lambda, hence mutable; each call of countingStamp starts
    // again at T1.
    return [count = 0]() mutable { return "T" + std::to_string(++count); };
}

std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 2026 is stored as 126 and December as
    // 11.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

struct TimestampCase {
    const char* name;
    std::tm local;
    int milliseconds;
    // Positive east of UTC: 3600 gives +01:00, and -(3 * 3600 + 30 * 60) = -12600 gives -03:30.
    long offsetSeconds;
    const char* expected;
};

TEST(LogFileTimestamp, WritesLocalTimeWithMillisecondsAndItsOffset) {
    const TimestampCase cases[] = {
        {"east", calendar(2026, 12, 17, 10, 4, 5), 123, 3600, "2026-12-17T10:04:05.123+01:00"},
        {"west with minutes", calendar(2027, 1, 1, 23, 59, 59), 7, -(3 * 3600 + 30 * 60),
         "2027-01-01T23:59:59.007-03:30"},
        {"utc", calendar(2028, 2, 29, 0, 0, 0), 999, 0, "2028-02-29T00:00:00.999+00:00"},
        {"far east", calendar(2026, 6, 4, 3, 2, 1), 0, 14 * 3600, "2026-06-04T03:02:01.000+14:00"},
    };
    for (const TimestampCase& row : cases) {
        EXPECT_EQ(isoTimestamp(row.local, row.milliseconds, row.offsetSeconds), row.expected)
            << row.name;
    }
}

// The process's time zone, set for one test and put back.
class ZoneForTest {
  public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string before setZone runs, because changing the environment may
            // invalidate the pointer from getenv.
            saved_ = old;
        }
        setZone(zone);
    }
    ~ZoneForTest() { setZone(saved_ ? saved_->c_str() : nullptr); }

  private:
    // Nothing: no TZ, the system's zone.
    static void setZone(const char* zone) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, which matches unsetenv in the other
        // branch.
        _putenv_s("TZ", zone != nullptr ? zone : "");
        _tzset();
#else
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read TZ again; a changed variable alone need not reach later local
        // time calls.
        tzset();
#endif
    }

    // Empty when TZ was not set at all, so the destructor removes it again instead of leaving a
    // value behind.
    std::optional<std::string> saved_;
};

TEST(LogFileTimestamp, UsesTheLocalZoneOfTheMachine) {
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point epoch{};
    {
        const ZoneForTest zone("UTC0");
        EXPECT_EQ(localTimestamp(epoch + milliseconds(123)), "1970-01-01T00:00:00.123+00:00");
#ifndef _WIN32  // the Windows C library has no local time before 1970
        // A millisecond before the epoch must round down to second -1 with 999 ms left; rounding
        // towards zero would give second 0 and a negative remainder.
        EXPECT_EQ(localTimestamp(epoch - milliseconds(1)), "1969-12-31T23:59:59.999+00:00");
#endif
    }
    {
#ifdef _WIN32  // its TZ takes a name of three letters, not <+0530>
        const ZoneForTest zone("IST-5:30");
#else
        // POSIX offsets are what is added to local time to reach UTC, so -5:30 names a zone that
        // is 5:30 ahead of it.
        const ZoneForTest zone("<+0530>-5:30");
#endif
        EXPECT_EQ(localTimestamp(epoch + milliseconds(123)), "1970-01-01T05:30:00.123+05:30");
    }
}

class LogFileTest : public ::testing::Test {
  protected:
    TempFolder folder{"kelvarin-log-file"};
    // Must stay below folder, whose location it is built from.
    std::filesystem::path path = folder / "kelvarin.log";
    std::vector<PlatformError> failures;

    void openLog(LogFile& log) {
        log.onWriteFailure([this](const PlatformError& error) { failures.push_back(error); });
        // ASSERT_EQ leaves just this helper when it fails, not the test that called it.
        ASSERT_EQ(log.open(path.string()), std::nullopt);
    }
};

TEST_F(LogFileTest, EveryLineStartsWithTheTimeOfItsFirstCharacter) {
    LogFile log(countingStamp());
    openLog(log);
    // The pieces "." and "k" and "r" belong to one line: T4 is taken at the dot and the later
    // pieces go on behind it until the line end.
    for (const char* piece : {"Open socket...\r\n", "Ack received...\r\n", " \r\n", ".", "k", "r",
                              "\r\n", "End...\r\n"}) {
        log.record(piece);
    }
    // Written at once, before the file is closed.
    EXPECT_EQ(readWhole(path), "T1 Open socket...\nT2 Ack received...\nT3  \nT4 .kr\nT5 End...\n");
    EXPECT_TRUE(failures.empty());
}

TEST_F(LogFileTest, DeviceTextIsWrittenAsTheViewsShowIt) {
    LogFile log(countingStamp());
    openLog(log);
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // here the 1. ESC comes out as its control picture, while 9B and FF, which are not valid UTF-8
    // here, come out as their hex digits in brackets.
    log.record(
        "\x1b[2J\x9b"
        "1;1H\xff ok\rnext\r");
    // The line feed completes the carriage return that ended the previous piece, so the two make
    // one line end and no empty line. C3 is the first half of a two-byte character and has to wait
    // for A9 in the next piece.
    log.record("\ncaf\xC3");
    log.record("\xA9 bell\x07\r\n\r\n");
    EXPECT_EQ(readWhole(path),
              "T1 \xE2\x90\x9B[2J\xE2\x9F\xA8"
              "9B\xE2\x9F\xA9"
              "1;1H\xE2\x9F\xA8"
              "FF\xE2\x9F\xA9 ok\n"
              "T2 next\n"
              "T3 caf\xC3\xA9 bell\xE2\x90\x87\n"
              "T4 \n");
}

TEST_F(LogFileTest, CloseEndsAnOpenLineAndShowsACutCharacter) {
    {
        LogFile log(countingStamp());
        openLog(log);
        // The line and its last character are both unfinished when the block ends, and the
        // destructor has to write them out: C3 in brackets, then a line end.
        log.record("START serial monitor mode\r\nhalf a line \xC3");
    }
    EXPECT_EQ(readWhole(path),
              "T1 START serial monitor mode\nT2 half a line \xE2\x9F\xA8"
              "C3\xE2\x9F\xA9\n");
}

TEST_F(LogFileTest, AppendsToWhatTheFileHolds) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"ended line", "T0 old session\n", "T0 old session\nT1 new session\n"},
        {"cut off by a crash", "T0 old sess", "T0 old sess\nT1 new session\n"},
        {"empty", "", "T1 new session\n"},
    };
    for (const Case& row : cases) {
        // Replaces the file's content, so each case starts from its own text and not from what the
        // previous case logged.
        writeWhole(path, row.before);
        LogFile log(countingStamp());
        openLog(log);
        log.record("new session\r\n");
        // For "T0 old sess" a line end has to come first, or the new stamp would land in the
        // middle of the old line.
        EXPECT_EQ(readWhole(path), row.after) << row.name;
    }
    std::filesystem::remove(path);
    LogFile created(countingStamp());
    openLog(created);
    created.record("first\r\n");
    EXPECT_EQ(readWhole(path), "T1 first\n");
}

TEST_F(LogFileTest, AnOpeningThatFailsNamesTheFileAndTheReason) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {(folder / "missing" / "kelvarin.log").string(),
         "cannot open log file " + (folder / "missing" / "kelvarin.log").string() +
             ": No such file or directory"},
        {folder.path().string(),
         "cannot open log file " + folder.path().string() + ": " + testing::folderOpenReason()},
    };
    for (const Case& row : cases) {
        // Built without a stamp; nothing here gets as far as being written.
        LogFile log;
        const MaybeError error = log.open(row.path);
        ASSERT_TRUE(error.has_value()) << row.path;
        EXPECT_EQ(error->description, row.expected);
        EXPECT_FALSE(log.isOpen());
        log.record("nothing\r\n");  // harmless
    }
}

TEST_F(LogFileTest, AWriteThatFailsIsToldOnceAndTheRecordStops) {
    LogFile log(countingStamp());
    log.onWriteFailure([this](const PlatformError& error) { failures.push_back(error); });
    // On Linux this device opens normally and refuses every write with "no space left", which
    // gives a write failure without filling a disk.
    ASSERT_EQ(log.open("/dev/full"), std::nullopt);
    log.record("Open socket...\r\n");
    log.record("Wait for ack...\r\n");
    log.record(".");
    log.close();
    // Three pieces were recorded after the opening, but the first failure closes the log, so the
    // other two and the close add no report.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().description,
              "cannot write log file /dev/full: No space left on device; nothing more is written "
              "to it");
    EXPECT_FALSE(log.isOpen());
}

// A log kept over a shift goes on at the path given however the file was rotated: moved away
// (logrotate's `create`, with or without a new empty file), deleted, or cut in place
// (copytruncate). A line begun before the rotation ends in the file it began in.
TEST_F(LogFileTest, EveryLineLandsAtThePathGivenWhateverRotationDidToTheFile) {
    namespace fs = std::filesystem;
    const fs::path moved = folder / "kelvarin.log.1";
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; both paths come
        // in as arguments.
        void (*rotate)(const fs::path& path, const fs::path& moved);
        const char* leftMoved;  // what the moved file holds afterwards
    };
    const Case cases[] = {
        {"moved away", [](const fs::path& at, const fs::path& to) { fs::rename(at, to); },
         "T1 before\nT2 begun, ended\n"},
        {"moved away and created again",
         [](const fs::path& at, const fs::path& to) {
             fs::rename(at, to);
             std::ofstream{at};
         },
         "T1 before\nT2 begun, ended\n"},
#ifndef _WIN32
        // Windows keeps the name of a file deleted while open until it is closed.
        {"deleted", [](const fs::path& at, const fs::path&) { fs::remove(at); }, ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(moved);
        LogFile log(countingStamp());
        openLog(log);
        // Leaves line T2 open across the rotation, so the test covers both a line in progress and
        // the ones after it.
        log.record("before\r\nbegun");
        c.rotate(path, moved);
        // The first part completes T2 in the file it began in; the switch to the file at the path
        // comes before "after", which takes T3.
        log.record(", ended\r\nafter\r\n");
        log.record("and on\r\n");
        EXPECT_EQ(readWhole(path), "T3 after\nT4 and on\n");
        // A deleted file leaves nothing at the moved path, which counts as empty content here.
        EXPECT_EQ(fs::exists(moved) ? readWhole(moved) : "", c.leftMoved);
    }
    // Cut in place: the next line goes at the file's new end, not after a hole.
    fs::remove(path);
    LogFile log(countingStamp());
    openLog(log);
    log.record("before\r\n");
    fs::resize_file(path, 0);
    log.record("after\r\n");
    EXPECT_EQ(readWhole(path), "T2 after\n");
    EXPECT_TRUE(failures.empty());
}

TEST_F(LogFileTest, APathThatCannotTakeTheLogAgainIsAWriteFailure) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "Windows removes no folder that holds an open file";
#endif
    const std::filesystem::path shift = folder / "shift";
    std::filesystem::create_directories(shift);
    path = shift / "kelvarin.log";
    LogFile log(countingStamp());
    openLog(log);
    log.record("before\r\n");
    std::filesystem::remove_all(shift);
    // With its folder gone the file cannot be created again, so this line causes the ENOENT
    // failure and closes the log; the next one must add no second failure.
    log.record("after\r\n");
    log.record("more\r\n");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().number, ENOENT);
    EXPECT_FALSE(log.isOpen());
}

TEST_F(LogFileTest, ARecordingViewShowsAndRecordsTheSameLog) {
    FakeLogView shown;
    LogFile file(countingStamp());
    openLog(file);
    RecordingLogView view(shown, &file);
    int32_t caret = 0;
    LogConsole log(view, caret);
    log.LogPrint("START serial monitor mode");
    log.LogPrintContSer("READY\r\n> ");
    log.LogPrintCont("typed");
    EXPECT_EQ(shown.text(), "START serial monitor mode\r\nREADY\r\n> typed");
    // LogPrintCont leaves the caret before the last character, here the d of "typed".
    EXPECT_EQ(caret, shown.length() - 1);
    EXPECT_EQ(shown.selStart, caret);
    // The unfinished third line is already on disk, without a line end.
    EXPECT_EQ(readWhole(path), "T1 START serial monitor mode\nT2 READY\nT3 > typed");

    // From here the view still shows text but no longer records it; otherwise the line end of the
    // empty print would close line T3 in the file.
    view.recordTo(nullptr);
    log.LogPrint("");
    EXPECT_EQ(readWhole(path), "T1 START serial monitor mode\nT2 READY\nT3 > typed");
}

}  // namespace
}  // namespace kelvarin::testing
