/*
 * Turns an Intel HEX file into a firmware image, either to store it on disk or to decide whether
 * an update could send it. Both paths read, convert and compare the CRC-32 in that order and stop
 * at the first failure, returning its text with a reason class. The stored conversion only reports
 * code outside the image, while the update check refuses it unless told otherwise.
 */
#include "app/ConvertFile.h"

#include "core/BootLoader.h"
#include "core/Crc32.h"
#include "core/Hex.h"
#include "image/ImageFile.h"

namespace kelvarin {

// An empty result means the image may be used, which includes the case where no CRC was pinned.
std::optional<std::string> unexpectedCrc(uint32_t imageCrc, std::optional<uint32_t> expected) {
    if (!expected || *expected == imageCrc) {
        return std::nullopt;
    }
    return "image CRC-32 is " + HexString(imageCrc, 8) + ", expected " + HexString(*expected, 8) +
           ": this is not the firmware this line was set up for";
}

FileConversion convertHexFile(const std::string& hexPath, const std::string& imagePath,
                              std::optional<uint32_t> expectedCrc) {
    // The result starts as Refused, so the early returns for an unreadable, unconvertible or
    // unexpected file need to set only the text and the reason.
    FileConversion done;
    const FileRead hexFile = readHexFile(hexPath);
    if (hexFile.error) {
        done.failure = hexFile.error->description;
        done.reason = FailureReason::HexRefused;
        return done;
    }
    const HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        done.failure = hexPath + ": " + conversion.refusal->message();
        done.reason = FailureReason::HexRefused;
        return done;
    }
    if (const auto wrong = unexpectedCrc(crc32(conversion.image), expectedCrc)) {
        done.failure = hexPath + ": " + *wrong;
        done.reason = FailureReason::UnexpectedImage;
        return done;
    }
    if (const auto error = writeImageFile(imagePath, conversion.image)) {
        // NotWritten sets a disk failure apart from a refused HEX file: by this point the
        // conversion itself has succeeded.
        done.result = FileConversion::Result::NotWritten;
        done.failure = error->description;
        done.reason = FailureReason::ImageFile;
        return done;
    }
    done.result = FileConversion::Result::Written;
    done.summary = describeSummary(conversion.summary);
    done.imageCrc = crc32(conversion.image);
    done.codeOutside = describeCodeOutside(conversion.summary);
    return done;
}

}  // namespace kelvarin

namespace kelvarin {

MaybeError checkImageFileFolder() {
    return checkImageFolder(kImageFileName);
}

UpdateFileCheck checkUpdateFile(const std::string& hexPath, bool allowOutside,
                                std::optional<uint32_t> expectedCrc) {
    UpdateFileCheck check;
    const FileRead hexFile = readHexFile(hexPath);
    // Set ahead of the two early returns, which share this reason; the branches below replace it,
    // or clear it when the file passes.
    check.reason = FailureReason::HexRefused;
    if (hexFile.error) {
        check.refusal = hexFile.error->description;
        return check;
    }
    const HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        check.refusal = hexPath + ": " + conversion.refusal->message();
        return check;
    }
    // Filled in before the verdict, so a file refused below still reports its CRC and block count.
    check.imageCrc = crc32(conversion.image);
    check.blocksToSend = countNonBlankBlocks(conversion.image);
    const auto codeOutside = describeCodeOutside(conversion.summary);
    // The order decides which reason is reported when several apply: an empty image with the wrong
    // CRC is NothingToProgram.
    if (conversion.summary.nonBlankBlocks == 0) {
        check.refusal = hexPath + ": " + kNothingToProgram;
        check.reason = FailureReason::NothingToProgram;
    } else if (const auto wrong = unexpectedCrc(check.imageCrc, expectedCrc)) {
        check.refusal = hexPath + ": " + *wrong;
        check.reason = FailureReason::UnexpectedImage;
    } else if (codeOutside && !allowOutside) {
        check.refusal = hexPath + ": " + *codeOutside;
        check.reason = FailureReason::CodeOutside;
    } else {
        check.reason.reset();
    }
    return check;
}

}  // namespace kelvarin
