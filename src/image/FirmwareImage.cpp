#include "image/FirmwareImage.h"

#include "image/ImageFile.h"

namespace kelvarin {

std::optional<ConvertedImage> HexFlashFileRead(Session& session, const std::string& hexPath) {
    session.log.LogPrint("read & convert file..." + hexPath);

    const FileRead hexFile = readHexFile(hexPath);
    if (hexFile.error) {
        session.log.LogPrint(hexFile.error->description);
        return std::nullopt;
    }
    HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        session.log.LogPrint(conversion.refusal->message());
        return std::nullopt;
    }
    if (const auto error = writeImageFile(kImageFileName, conversion.image)) {
        session.log.LogPrint(error->description);
        return std::nullopt;
    }
    return ConvertedImage{std::move(conversion.image), conversion.summary};
}

}  // namespace kelvarin
