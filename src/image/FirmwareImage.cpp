#include "image/FirmwareImage.h"

#include "image/ImageFile.h"

namespace kelvarin {

std::optional<HexSummary> HexFlashFileRead(Session& session, const std::string& sFileName) {
    AppState& st = session.state;
    st.FlashSize = kFlashSize;
    st.FlashImage.assign(static_cast<size_t>(st.FlashSize), '\xFF');
    session.log.LogPrint("read & convert file..." + sFileName);

    const FileRead hexFile = readHexFile(sFileName);
    if (hexFile.error) {
        session.log.LogPrint(*hexFile.error);
        return std::nullopt;
    }
    HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        session.log.LogPrint(conversion.refusal->message());
        return std::nullopt;
    }
    st.FlashImage = std::move(conversion.image);
    if (const auto error = writeImageFile(kImageFileName, st.FlashImage)) {
        session.log.LogPrint(*error);
        return std::nullopt;
    }
    return conversion.summary;
}

bool confirmImageToSend(Session& session, const HexSummary& summary) {
    LogConsole& log = session.log;
    if (summary.nonBlankBlocks == 0) {
        log.LogPrint(
            "nothing to program: the file places no data in the program flash 0x0000-0xF7FF");
        return false;
    }
    if (const auto notProgrammed = describeNotProgrammed(summary)) {
        log.LogPrint(*notProgrammed);
    }
    const auto codeOutside = describeCodeOutside(summary);
    if (!codeOutside) {
        return true;
    }
    log.LogPrint(*codeOutside);
    const MessageAnswer answer =
        session.window.messageBox.show(*codeOutside + "\r\n\r\nSend the image without them?",
                                       MessageStyle::YesNoQuestionDefaultNo);
    if (answer != MessageAnswer::Yes) {
        log.LogPrint("update not started: the image lacks program code");
        return false;
    }
    log.LogPrint("sending the image without that code, as asked");
    return true;
}

}  // namespace kelvarin
