#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareImage.h"

namespace kelvarin {

// A HEX file converted into an image file, outside any update.
struct FileConversion {
    enum class Result { Written, Refused, NotWritten };
    Result result = Result::Refused;
    std::string failure;                     // one line, when not written
    std::vector<std::string> summary;        // what an update would send
    uint32_t imageCrc = 0;                   // CRC-32 of the whole image
    std::optional<std::string> codeOutside;  // program code the image cannot carry
};

FileConversion convertHexFile(const std::string& hexPath, const std::string& imagePath);

}  // namespace kelvarin
