/*
 * Takes a HEX file from the dialog or from a request and carries it through conversion,
 * confirmation and connection to the start of the transfer. Each stage leaves its result in the
 * outcome, failure text and failure reason, which callers read afterwards. The failure text of a
 * refused file is the last log line, so whatever explains a refusal must be logged last.
 */
#include "app/NewFirmware.h"

#include "app/ConvertFile.h"
#include "app/DuringTransfer.h"
#include "core/BootLoader.h"
#include "core/Crc32.h"
#include "image/FirmwareImage.h"
#include "platform/FileCalls.h"

namespace kelvarin {

namespace {
constexpr const char* kFirmDirKey = "FirmDir";
constexpr const char* kDialogTitle = "Open  FLASH   bin file";
}  // namespace

// With Windows rules "C:\fw\a.hex" has its last separator at 5 and gives "C:\fw"; in "C:\a.hex" it
// is at 2, within the three-character root, which is kept whole. A bare file name gives an empty
// folder.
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

std::string NewFirmware::chooseFile(FileDialog& dialog) {
    const std::string folder = s_.settings.read(kSettingsApp, kSettingsSection, kFirmDirKey);
    // An empty name after the dialog closes counts as a cancel, so a name from an earlier use must
    // not remain. FirmDir is rewritten only when a file was chosen.
    dialog.setFileName("");
    dialog.setInitDir(folder);
    dialog.setDialogTitle(kDialogTitle);
    dialog.setDefaultExt("hex");
    dialog.setFilter("*.hex");
    dialog.showOpen();
    const std::string chosen = dialog.fileName();
    if (!chosen.empty()) {
        s_.saveInitValue(kFirmDirKey, folderOfFile(chosen, files::usesWindowsPaths()));
    }
    return chosen;
}

CodeOutsideAnswer NewFirmware::askWithQuestionBox() {
    // The answer captures this object and must not be called after it is gone.
    return [this](const std::string& question) {
        return s_.window.messageBox.show(question, MessageStyle::YesNoQuestionDefaultNo) ==
               MessageAnswer::Yes;
    };
}

// Every path that returns false sets the reason and logs its explanation last, because updateFrom
// copies that line as the failure text.
bool NewFirmware::confirmImageToSend(const ConvertedImage& converted,
                                     const UpdateRequest& request) {
    LogConsole& log = s_.log;
    const HexSummary& summary = converted.summary;
    if (summary.nonBlankBlocks == 0) {
        log.LogPrint(kNothingToProgram);
        failureReason_ = FailureReason::NothingToProgram;
        return false;
    }
    if (const auto wrong = unexpectedCrc(crc32(converted.image), request.expectedCrc)) {
        log.LogPrint(*wrong);
        failureReason_ = FailureReason::UnexpectedImage;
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
    // The question is put only when code lies outside the image, and the request must then carry a
    // callable answer: an empty std::function throws when called.
    if (!request.sendWithoutOutside(*codeOutside + "\r\n\r\nSend the image without them?")) {
        log.LogPrint("update not started: the image lacks program code");
        failureReason_ = FailureReason::CodeOutside;
        return false;
    }
    log.LogPrint("sending the image without that code, as asked");
    return true;
}

bool NewFirmware::refuseWhileBusy() {
    if (!refuseDuringTransfer(s_, "new firmware")) {
        return false;
    }
    outcome_ = Outcome::Busy;
    // The refusal has just been logged, so the last line is its text.
    failure_ = s_.log.lastLine();
    failureReason_.reset();
    return true;
}

void NewFirmware::clickFirmware(FileDialog& CommonDialog1) {
    if (refuseWhileBusy()) {
        return;
    }
    // Recorded before the dialog opens, so a cancel needs no further step; updateFrom overwrites
    // it once a file is chosen.
    outcome_ = Outcome::Cancelled;
    failure_ = "no HEX file was chosen";
    failureReason_.reset();
    const std::string chosen = chooseFile(CommonDialog1);
    if (!chosen.empty()) {
        updateFrom({.hexPath = chosen, .sendWithoutOutside = askWithQuestionBox()});
    }
}

void NewFirmware::updateFrom(const UpdateRequest& request) {
    AppState& st = s_.state;
    const std::string& hexPath = request.hexPath;
    // Checked here as well as in clickFirmware, because a request can come in without the dialog.
    if (refuseWhileBusy()) {
        return;
    }
    st.FlashState = Idle;
    // The outcome is set to the failure of the stage about to run, so an early return leaves the
    // right one behind.
    outcome_ = Outcome::FileNotUsable;
    ImageRead read = HexFlashFileRead(s_, hexPath);
    std::optional<ConvertedImage>& converted = read.converted;
    // Counted before confirmation, so an image that is then refused still reports its blocks.
    imageBlocks_ = converted ? countNonBlankBlocks(converted->image) : 0;
    if (!converted) {
        failureReason_ = read.failure;
    }
    // The test for a missing image comes first and keeps the dereference from running without one.
    if (!converted || !confirmImageToSend(*converted, request)) {
        failure_ = s_.log.lastLine();
        return;
    }
    outcome_ = Outcome::ConnectionFailed;
    s_.window.frmMain.refresh();
    st.ConnectResult = connection_.TryConnect(st.BaudRate);
    if (st.ConnectResult != 0) {
        failure_ = connection_.failure();
        failureReason_ = connection_.failureReason();
        // A port that never opened has nothing to close, and its log ends with the failure.
        if (s_.MSComm1.isOpen()) {
            connection_.CloseChannel();
        }
        return;
    }
    s_.log.LogPrint("send firmware update request");
    io_.Flush();
    outcome_ = Outcome::TransferStarted;
    failure_.clear();
    failureReason_.reset();
    // The image is moved out, so `converted` must not be read after this call.
    step_.startUpdate(std::move(converted->image), hexPath, kImageFileName);
}

}  // namespace kelvarin
