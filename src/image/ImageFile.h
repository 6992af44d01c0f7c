#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace kelvarin {

struct FileRead {
    std::string content;
    MaybeError error;  // one line naming the file and the reason
};

// Reads a whole HEX file; a file above kMaxHexFileBytes is refused unread.
FileRead readHexFile(const std::string& path);

// Writes a temporary file beside `path` and renames it over `path`, so that no
// reader ever sees half an image and a link planted at `path` is replaced, not
// followed. On a failure, `path` is untouched.
MaybeError writeImageFile(const std::string& path, std::string_view image);

// Whether writeImageFile can write `path`: a temporary file is made beside it and removed. The
// error names the folder, absolute, and the reason.
MaybeError checkImageFolder(const std::string& path);

}  // namespace kelvarin
