#include "image/FirmwareImage.h"

#include "image/ImageFile.h"

namespace kelvarin {

std::optional<HexSummary> HexFlashFileRead(Session& session, const std::string& hexPath) {
    AppState& st = session.state;
    st.FlashSize = kFlashSize;
    st.FlashImage.assign(static_cast<size_t>(st.FlashSize), kErasedByte);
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
    st.FlashImage = std::move(conversion.image);
    if (const auto error = writeImageFile(kImageFileName, st.FlashImage)) {
        session.log.LogPrint(error->description);
        return std::nullopt;
    }
    return conversion.summary;
}

}  // namespace kelvarin
