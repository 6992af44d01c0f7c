// The rules behind port patterns and the local time, for every system: each system's own form
// uses one of them, and this runs them all wherever the tests run.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/LocalTime.h"
#include "platform/PathPatterns.h"

namespace kelvarin::testing {
namespace {

using namespace path_patterns;

// A star takes a run of characters of any length, none included, so COM* takes COM and * takes the
// empty name. A question mark takes exactly one, so COM? refuses COM12 and COM1? refuses COM1.
// Case counts here: com* does not take COM5. In C*M*5 against COM15 the first star takes O and the
// second takes 1.
TEST(PathPatternsTest, WindowsWildcardsMatchWithinOneName) {
    const struct {
        const char* wildcard;
        const char* name;
        bool matches;
    } cases[] = {
        {"COM*", "COM5", true},   {"COM*", "COM", true},    {"COM?", "COM12", false},
        {"COM1?", "COM12", true}, {"COM1?", "COM1", false}, {"com*", "COM5", false},
        {"*5", "COM5", true},     {"*", "", true},          {"", "", true},
        {"", "COM5", false},      {"C*M*5", "COM15", true}, {"C*M*5", "COM16", false},
        {"**", "x", true},        {"?", "", false},         {"ttyUSB*", "ttyUSB0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcardMatches(c.wildcard, c.name), c.matches) << c.wildcard << " on " << c.name;
    }
}

// A leading dot has to be met by a dot written in the wildcard. That is why ?hidden is refused
// although it fits .hidden character by character, and why this check goes beyond plain wildcard
// matching.
TEST(PathPatternsTest, AHiddenNameNeedsADotInTheWildcardAsGlobWould) {
    EXPECT_FALSE(windowsNameMatches("*", ".hidden"));
    EXPECT_FALSE(windowsNameMatches("?hidden", ".hidden"));
    EXPECT_TRUE(windowsNameMatches(".*", ".hidden"));
    EXPECT_TRUE(windowsNameMatches("*", "visible"));
    EXPECT_FALSE(windowsNameMatches("", ".x"));
}

// Only the folder is escaped: its characters stand for themselves, while the pattern's must keep
// their meaning for glob. So /a[1]/b*?\c gains five backslashes and the p* behind it none. A
// pattern from the root comes back without the folder, an empty one stays empty, and the joining
// slash is added even after the folder /, which gives //x.
TEST(PathPatternsTest, PosixPatternsJoinTheFolderWithItsGlobCharactersEscaped) {
    const struct {
        const char* pattern;
        const char* folder;
        const char* anchored;
    } cases[] = {
        {"ports/tty*", "/home/zoe", "/home/zoe/ports/tty*"},
        {"/dev/ttyUSB*", "/home/zoe", "/dev/ttyUSB*"},
        {"", "/home/zoe", ""},
        {"p*", "/a[1]/b*?\\c", "/a\\[1\\]/b\\*\\?\\\\c/p*"},
        {"x", "/", "//x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchoredOnPosix(c.pattern, c.folder), c.anchored) << c.pattern;
    }
}

// As std::filesystem joins paths on Windows (checked there against it by the Windows tests).
TEST(PathPatternsTest, WindowsPatternsJoinAsWindowsPathsDo) {
    // What the pattern lacks decides what the folder gives. With a drive and a root it stands
    // alone; with a root only it takes the folder's drive, so \ports\x in D:\work becomes
    // D:\ports\x; with a drive only it is joined if the drives agree (C:x*) and left as it is if
    // not (D:x*). No separator follows a bare C:, since C:\x would be another place than C:x.
    const struct {
        const char* pattern;
        const char* folder;
        const char* anchored;
    } cases[] = {
        {"ports\\COM*", "C:\\work", "C:\\work\\ports\\COM*"},
        {"ports/x*", "C:\\work\\", "C:\\work\\ports/x*"},
        {"C:\\ports\\x", "D:\\work", "C:\\ports\\x"},
        {"D:/ports/x", "C:\\work", "D:/ports/x"},
        {"\\ports\\x", "D:\\work", "D:\\ports\\x"},
        {"/ports/x", "\\\\server\\share", "/ports/x"},
        {"C:x*", "C:\\work", "C:\\work\\x*"},
        {"D:x*", "C:\\work", "D:x*"},
        {"\\\\server\\share\\x", "C:\\work", "C:\\\\server\\share\\x"},  // no share names
        {"x", "C:\\", "C:\\x"},
        {"x", "C:", "C:x"},
        {"", "C:\\work", "C:\\work\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchoredOnWindows(c.pattern, c.folder), c.anchored)
            << c.pattern << " in " << c.folder;
    }
}

// tm_year counts from 1900 and tm_yday from 0, so day 0 is the first of January and day 364 the
// last day of 2026. Month and day of the month stay zero: the offset has to come from the year,
// the day of the year and the clock alone.
std::tm reading(int year, int yearDay, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_yday = yearDay;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

TEST(LocalTimeTest, TheOffsetComesFromTheTwoReadingsOfOneMoment) {
    // Across a new year the day numbers alone mislead. For Kiribati they run from 364 to 0, yet
    // local time is one day ahead: 13:00 less 23:00 is -36000 seconds, and a day of 86400 more
    // gives 50400. Samoa is the reverse: 46800 - 86400 = -39600.
    const struct {
        const char* name;
        std::tm local;
        std::tm utc;
        long offset;
    } cases[] = {
        {"UTC", reading(2026, 10, 12, 0, 0), reading(2026, 10, 12, 0, 0), 0},
        {"India, same day", reading(2026, 10, 17, 30, 0), reading(2026, 10, 12, 0, 0), 19800},
        {"New York, same day", reading(2026, 10, 7, 0, 0), reading(2026, 10, 12, 0, 0), -18000},
        {"Tokyo, a day ahead", reading(2026, 11, 8, 0, 0), reading(2026, 10, 23, 0, 0), 32400},
        {"Hawaii, a day behind", reading(2026, 9, 14, 0, 0), reading(2026, 10, 0, 0, 0), -36000},
        {"Kiribati, new year ahead", reading(2027, 0, 13, 0, 0), reading(2026, 364, 23, 0, 0),
         50400},
        {"Samoa, old year behind", reading(2026, 364, 13, 0, 0), reading(2027, 0, 0, 0, 0), -39600},
        {"seconds count", reading(2026, 10, 12, 0, 30), reading(2026, 10, 12, 0, 0), 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utcOffsetBetween(c.local, c.utc), c.offset) << c.name;
    }
}

}  // namespace
}  // namespace kelvarin::testing
