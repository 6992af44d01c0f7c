#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FailureReason.h"
#include "image/FirmwareImage.h"
#include "platform/Error.h"

namespace kelvarin {

// A HEX file converted into an image file, outside any update.
struct FileConversion {
    enum class Result { Written, Refused, NotWritten };
    Result result = Result::Refused;
    std::string failure;                     // one line, when not written
    std::vector<std::string> summary;        // what an update would send
    uint32_t imageCrc = 0;                   // CRC-32 of the whole image
    std::optional<std::string> codeOutside;  // program code the image cannot carry
    std::optional<FailureReason> reason;     // why it was not written
};

inline constexpr const char* kNothingToProgram =
    "nothing to program: the file places no data in the program flash 0x0000-0xF7FF";

// Refuses a converted file when the image is not the one a production line pinned: "image CRC-32
// is 822382F5, expected 1234ABCD: this is not the firmware this line was set up for".
std::optional<std::string> unexpectedCrc(uint32_t imageCrc, std::optional<uint32_t> expected);

FileConversion convertHexFile(const std::string& hexPath, const std::string& imagePath,
                              std::optional<uint32_t> expectedCrc = std::nullopt);

// The checks an update makes of its HEX file before any port is touched, answered without
// asking: the file converts, places something in the program flash, lacks no program code
// unless `allowOutside`, and has the expected CRC-32 when one is given.
struct UpdateFileCheck {
    std::optional<std::string> refusal;   // why the file cannot be sent, on one line
    std::optional<FailureReason> reason;  // its class
    uint32_t imageCrc = 0;
    int blocksToSend = 0;
};
// Whether the working folder takes temp.bin, the image an update writes before it greets the
// device; the error names the folder.
MaybeError checkImageFileFolder();

UpdateFileCheck checkUpdateFile(const std::string& hexPath, bool allowOutside,
                                std::optional<uint32_t> expectedCrc);

}  // namespace kelvarin
