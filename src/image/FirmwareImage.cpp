#include "image/FirmwareImage.h"

#include "image/ImageFile.h"
#include "image/IntelHex.h"

namespace kelvarin {

bool HexFlashFileRead(Session& session, const std::string& sFileName) {
    AppState& st = session.state;
    st.FlashSize = kFlashSize;
    st.FlashImage.assign(static_cast<size_t>(st.FlashSize), '\xFF');
    session.log.LogPrint("read & convert file..." + sFileName);

    const FileRead hexFile = readHexFile(sFileName);
    if (hexFile.error) {
        session.log.LogPrint(*hexFile.error);
        return false;
    }
    HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        session.log.LogPrint(conversion.refusal->message());
        return false;
    }
    st.FlashImage = std::move(conversion.image);
    if (const auto error = writeImageFile(kImageFileName, st.FlashImage)) {
        session.log.LogPrint(*error);
        return false;
    }
    return true;
}

}  // namespace kelvarin
