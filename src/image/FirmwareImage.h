#pragma once

#include <optional>
#include <string>

#include "app/Session.h"
#include "image/IntelHex.h"

namespace kelvarin {

inline constexpr const char* kImageFileName = "temp.bin";

// Converts the HEX file into the flash image and temp.bin. Nothing, with one
// log line saying why, when the file is refused or a file cannot be read or
// written; temp.bin is then left as it was.
std::optional<HexSummary> HexFlashFileRead(Session& session, const std::string& sFileName);

// Whether a converted image should go to the device: an image with nothing to
// program is refused; program code it cannot carry is sent without only when
// the user says so (the question's default is no). Says why in the log.
bool confirmImageToSend(Session& session, const HexSummary& summary);

}  // namespace kelvarin
