/*
 * Finds the paths a pattern names and ties relative patterns to the working folder, with the
 * matching itself left to the Windows rules declared elsewhere. File system errors do not throw
 * here: they shorten the result or leave the pattern as it was.
 */
#include "platform/PathPatterns.h"

#include <algorithm>
#include <filesystem>

namespace kelvarin::path_patterns {

namespace fs = std::filesystem;

std::string anchoredInWorkingFolder(const std::string& pattern) {
    std::error_code error;
    const std::u8string folder = fs::current_path(error).u8string();
    return error ? pattern : anchoredOnWindows(pattern, std::string(folder.begin(), folder.end()));
}

bool nameMatches(const std::string& wildcard, const std::string& name) {
    return windowsNameMatches(wildcard, name);
}

// Wildcards in the last name only, which is what port patterns use.
std::vector<std::string> pathsNamedBy(const std::string& pattern) {
    std::error_code error;
    const fs::path path(pattern);
    if (path.filename().string().find_first_of("*?") == std::string::npos) {
        return fs::exists(path, error) ? std::vector<std::string>{pattern}
                                       : std::vector<std::string>{};
    }
    std::vector<std::string> paths;
    // A bare "a*.txt" is looked up in ".", so a match comes back as ".\a1.txt".
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // Apart from `error`, which ends the loop: an entry that cannot be looked at is only
        // skipped.
        std::error_code gone;
        if (nameMatches(path.filename().string(), entry->path().filename().string()) &&
            fs::exists(entry->path(), gone)) {
            paths.push_back((folder / entry->path().filename()).string());
        }
    }
    // A folder is listed in no defined order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace kelvarin::path_patterns
