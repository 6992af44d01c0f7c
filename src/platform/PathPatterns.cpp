#include "platform/PathPatterns.h"

#include <cctype>

namespace kelvarin::path_patterns {

namespace {

bool isWindowsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Windows' paths, taken apart as MinGW's std::filesystem takes them: a root name (a drive,
// "C:"; a share's "\\server" is none), then a root directory (a separator), then the rest.
struct WindowsPath {
    std::string_view rootName;
    bool hasRootDirectory = false;
    std::string_view afterRootName;

    explicit WindowsPath(std::string_view path) {
        const size_t nameLength = path.size() >= 2 &&
                                          std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
                                          path[1] == ':'
                                      ? 2
                                      : 0;
        rootName = path.substr(0, nameLength);
        afterRootName = path.substr(nameLength);
        hasRootDirectory = !afterRootName.empty() && isWindowsSeparator(afterRootName.front());
    }
    bool isAbsolute() const { return !rootName.empty() && hasRootDirectory; }
    // Something after the root: a last name that a joined path goes under with a separator.
    bool hasFilename() const {
        return !afterRootName.empty() && !isWindowsSeparator(afterRootName.back());
    }
};

}  // namespace

bool wildcardMatches(std::string_view wildcard, std::string_view name) {
    if (wildcard.empty()) {
        return name.empty();
    }
    if (wildcard.front() == '*') {
        for (size_t skip = 0; skip <= name.size(); ++skip) {
            if (wildcardMatches(wildcard.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    return !name.empty() && (wildcard.front() == '?' || wildcard.front() == name.front()) &&
           wildcardMatches(wildcard.substr(1), name.substr(1));
}

bool windowsNameMatches(std::string_view wildcard, std::string_view name) {
    const bool hidden = !name.empty() && name.front() == '.';
    return (!hidden || (!wildcard.empty() && wildcard.front() == '.')) &&
           wildcardMatches(wildcard, name);
}

std::string anchoredOnPosix(const std::string& pattern, const std::string& folder) {
    if (pattern.empty() || pattern.front() == '/') {
        return pattern;
    }
    std::string escaped;
    for (const char c : folder) {
        if (std::string_view("*?[]\\").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped + "/" + pattern;
}

// std::filesystem's operator/ on Windows: a pattern with a root of its own replaces the folder,
// one with only a root directory keeps the folder's drive.
std::string anchoredOnWindows(const std::string& pattern, const std::string& folder) {
    const WindowsPath path(pattern);
    const WindowsPath base(folder);
    if (path.isAbsolute() || (!path.rootName.empty() && path.rootName != base.rootName)) {
        return pattern;
    }
    if (path.hasRootDirectory) {
        return std::string(base.rootName) + std::string(path.afterRootName);
    }
    std::string joined = folder;
    if (base.hasFilename()) {
        joined += '\\';
    }
    return joined + std::string(path.afterRootName);
}

}  // namespace kelvarin::path_patterns
