// The Windows anchoring rule, which the Linux tests check by its table, against what
// std::filesystem itself does here.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/PathPatterns.h"

namespace kelvarin::testing {
namespace {

// The expected text is worked out by the library at run time and not written down, so the rule is
// held to what this system's paths really do, over all 55 pairs of folder and pattern.
TEST(WindowsPathAnchoringTest, JoinsAsStdFilesystemDoesHere) {
    const char* const folders[] = {"C:\\work", "C:\\work\\", "C:\\", "C:", "\\\\server\\share"};
    const char* const patterns[] = {"ports\\COM*",
                                    "ports/x*",
                                    "C:\\ports\\x",
                                    "D:/ports/x",
                                    "\\ports\\x",
                                    "/ports/x",
                                    "C:x*",
                                    "D:x*",
                                    "x",
                                    "\\\\srv\\s\\x",
                                    ""};
    for (const char* folder : folders) {
        for (const char* pattern : patterns) {
            const std::filesystem::path path(pattern);
            // On Windows a path is absolute only with both a drive and a root, so \ports\x and
            // C:x* still go through the join, where operator/ may drop part of the folder or all
            // of it. An absolute pattern is expected back exactly as it was written, its slashes
            // included.
            const std::string expected = path.is_absolute()
                                             ? std::string(pattern)
                                             : (std::filesystem::path(folder) / path).string();
            EXPECT_EQ(path_patterns::anchoredOnWindows(pattern, folder), expected)
                << pattern << " in " << folder;
        }
    }
}

}  // namespace
}  // namespace kelvarin::testing
