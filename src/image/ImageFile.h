#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

struct FileRead {
    std::string content;
    std::optional<std::string> error;  // one line naming the file and the reason
};

// Reads a whole HEX file; a file above kMaxHexFileBytes is refused unread.
FileRead readHexFile(const std::string& path);

// Writes a temporary file beside `path` and renames it over `path`, so that no
// reader ever sees half an image and a link planted at `path` is replaced, not
// followed. Returns the one-line error, if any; `path` is untouched then.
std::optional<std::string> writeImageFile(const std::string& path, std::string_view image);

}  // namespace kelvarin
