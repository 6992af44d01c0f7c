#include "app/NewFirmware.h"

#include "image/FirmwareImage.h"

namespace kelvarin {

namespace {
constexpr const char* kFirmDirKey = "FirmDir";
constexpr const char* kDialogTitle = "Open  FLASH   bin file";
#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif
}  // namespace

std::string folderOfFile(const std::string& path, bool windowsRules) {
    const size_t separator = path.find_last_of(windowsRules ? "\\/" : "/");
    if (separator == std::string::npos) {
        return {};
    }
    // "C:\file.hex" keeps "C:\"; "/file.hex" keeps "/".
    const size_t rootLength = windowsRules && separator == 2 && path[1] == ':' ? 3 : 1;
    if (separator + 1 <= rootLength) {
        return path.substr(0, rootLength);
    }
    return path.substr(0, separator);
}

bool NewFirmware::chooseFile() {
    FileDialog& dialog = s_.window.CommonDialog1;
    const std::string folder = s_.settings.read(kSettingsApp, kSettingsSection, kFirmDirKey);
    dialog.setFileName("");
    dialog.setInitDir(folder);
    dialog.setDialogTitle(kDialogTitle);
    dialog.setDefaultExt("hex");
    dialog.setFilter("*.hex");
    dialog.showOpen();
    if (dialog.fileName().empty()) {
        return false;
    }
    s_.saveInitValue(kFirmDirKey, folderOfFile(dialog.fileName(), kWindowsPaths));
    return true;
}

bool NewFirmware::confirmImageToSend(const HexSummary& summary) {
    LogConsole& log = s_.log;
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
        s_.window.messageBox.show(*codeOutside + "\r\n\r\nSend the image without them?",
                                  MessageStyle::YesNoQuestionDefaultNo);
    if (answer != MessageAnswer::Yes) {
        log.LogPrint("update not started: the image lacks program code");
        return false;
    }
    log.LogPrint("sending the image without that code, as asked");
    return true;
}

void NewFirmware::clickFirmware() {
    AppState& st = s_.state;
    if (st.TimerMode == kTimerModeTransfer) {
        s_.log.LogPrint("an update is already running: wait for it to end");
        outcome_ = Outcome::Busy;
        failure_ = s_.log.lastLine();
        return;
    }
    outcome_ = Outcome::Cancelled;
    failure_ = "no HEX file was chosen";
    if (!chooseFile()) {
        return;
    }
    st.FlashState = Idle;
    outcome_ = Outcome::FileNotUsable;
    const std::optional<HexSummary> summary =
        HexFlashFileRead(s_, s_.window.CommonDialog1.fileName());
    if (!summary || !confirmImageToSend(*summary)) {
        failure_ = s_.log.lastLine();
        return;
    }
    outcome_ = Outcome::ConnectionFailed;
    step_.setImageSource(s_.window.CommonDialog1.fileName());
    s_.window.CommonDialog1.setFileName(kImageFileName);
    s_.window.frmMain.refresh();
    st.ConnectResult = connection_.TryConnect(st.BaudRate);
    if (st.ConnectResult != 0) {
        failure_ = connection_.failure();
        connection_.CloseChannel();
        return;
    }
    s_.log.LogPrint("send firmware update request");
    io_.Flush();
    outcome_ = Outcome::TransferStarted;
    failure_.clear();
    step_.BinFlashFileRead(s_.window.CommonDialog1.fileName());
}

}  // namespace kelvarin
