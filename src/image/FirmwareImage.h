#pragma once

#include <optional>
#include <string>

#include "core/FailureReason.h"
#include "core/Session.h"
#include "image/IntelHex.h"

namespace kelvarin {

inline constexpr const char* kImageFileName = "temp.bin";

// A HEX file made into the flash image an update sends.
struct ConvertedImage {
    std::string image;  // kFlashSize bytes, kErasedByte where the file places nothing
    HexSummary summary;
};

// What HexFlashFileRead made of a HEX file: the image, or why there is none.
struct ImageRead {
    std::optional<ConvertedImage> converted{};
    FailureReason failure{FailureReason::HexRefused};  // when nothing was converted
};

// Converts the HEX file into the flash image and temp.bin. Nothing, with one
// log line saying why, when the file is refused or a file cannot be read or
// written; temp.bin is then left as it was.
ImageRead HexFlashFileRead(Session& session, const std::string& hexPath);

}  // namespace kelvarin
