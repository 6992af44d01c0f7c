/*
 * Expands and matches shell-style wildcards through the C library, and anchors patterns in the
 * working folder.
 */
#include "platform/PathPatterns.h"

#include <fnmatch.h>
#include <glob.h>

#include <filesystem>

namespace kelvarin::path_patterns {

std::string anchoredInWorkingFolder(const std::string& pattern) {
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    // When the working folder cannot be read, the pattern stays as given.
    return error ? pattern : anchoredOnPosix(pattern, folder);
}

bool nameMatches(const std::string& wildcard, const std::string& name) {
    // FNM_PERIOD keeps a leading dot from matching a wildcard: "*" does not match ".profile".
    return ::fnmatch(wildcard.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

std::vector<std::string> pathsNamedBy(const std::string& pattern) {
    std::vector<std::string> paths;
    glob_t found{};
    // With GLOB_NOCHECK a pattern that matches nothing comes back itself, so an existing file
    // literally named "a[1].hex" is still found; the exists() check drops the pattern otherwise.
    if (::glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::error_code error;
            if (std::filesystem::exists(found.gl_pathv[i], error)) {
                paths.emplace_back(found.gl_pathv[i]);
            }
        }
    }
    ::globfree(&found);
    return paths;
}

}  // namespace kelvarin::path_patterns
