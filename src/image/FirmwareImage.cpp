/*
 * Reads an Intel HEX file, converts it and writes the result to kImageFileName before handing the
 * image back; the first step that fails is logged and ends the work.
 */
#include "image/FirmwareImage.h"

#include "image/ImageFile.h"

namespace kelvarin {

ImageRead HexFlashFileRead(Session& session, const std::string& hexPath) {
    session.log.LogPrint("read & convert file..." + hexPath);

    const FileRead hexFile = readHexFile(hexPath);
    if (hexFile.error) {
        session.log.LogPrint(hexFile.error->description);
        // An unreadable or refused file gives a default ImageRead; only a failed image write sets
        // a reason of its own.
        return {};
    }
    HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        session.log.LogPrint(conversion.refusal->message());
        return {};
    }
    // Written before the return below, which moves the image out of `conversion`.
    if (const auto error = writeImageFile(kImageFileName, conversion.image)) {
        session.log.LogPrint(error->description);
        return {.failure = FailureReason::ImageFile};
    }
    return {.converted = ConvertedImage{std::move(conversion.image), conversion.summary}};
}

}  // namespace kelvarin
