#pragma once

#include <string>
#include <string_view>
#include <vector>

// Patterns of device paths, as the station is given them: glob on POSIX; on Windows, which has
// no glob, '*' and '?' within one name.
namespace kelvarin::path_patterns {

// The rules, the same on every system (and tested on every system).

// Windows' wildcards: '*' any run of characters, '?' one, everything else itself (case counts).
bool wildcardMatches(std::string_view wildcard, std::string_view name);
// A name in a folder, as glob would take it with those wildcards: a hidden name (".x") only
// when the wildcard starts with a dot too.
bool windowsNameMatches(std::string_view wildcard, std::string_view name);
// A relative pattern joined to `folder`, the working folder, with the folder's glob characters
// escaped, so that its name is matched as it is; an absolute or empty pattern stays.
std::string anchoredOnPosix(const std::string& pattern, const std::string& folder);
// A relative pattern joined to `folder` as MinGW's std::filesystem joins Windows' paths (a
// drive, a root; a share's name is no root there); an absolute one stays. No escapes there: no folder's name holds '*' or '?'.
std::string anchoredOnWindows(const std::string& pattern, const std::string& folder);

// On this system.

// A pattern anchored in the working folder; as given when the folder cannot be told.
std::string anchoredInWorkingFolder(const std::string& pattern);
// A name in a folder that `wildcard` matches.
bool nameMatches(const std::string& wildcard, const std::string& name);
// What `pattern` names now: every match, or the path itself. A link whose device has gone (an
// unplugged adapter's by-id link, a closed pseudo-terminal) names nothing.
std::vector<std::string> pathsNamedBy(const std::string& pattern);

}  // namespace kelvarin::path_patterns
