#pragma once

#include <string>

#include "app/Session.h"

namespace kelvarin {

inline constexpr const char* kImageFileName = "temp.bin";

// Converts the HEX file into the flash image and temp.bin. False, with one
// log line saying why, when the file is refused or a file cannot be read or
// written; temp.bin is then left as it was.
bool HexFlashFileRead(Session& session, const std::string& sFileName);

}  // namespace kelvarin
