#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Session.h"
#include "image/FirmwareImage.h"
#include "link/ByteIo.h"
#include "link/Connection.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

// The folder of a chosen file as it is stored in FirmDir: everything before
// the last separator; a file in a root folder keeps the root ("/", "C:\").
// Windows rules take '\' and '/' as separators.
std::string folderOfFile(const std::string& path, bool windowsRules);

// The answer to "the image lacks program code the file has: send it anyway?", given the
// question as the window would ask it. The window asks with its question box; the command
// line answers with its option.
using CodeOutsideAnswer = std::function<bool(const std::string& question)>;

// An update from a named HEX file, as a front end asks for it.
struct UpdateRequest {
    std::string hexPath;
    CodeOutsideAnswer sendWithoutOutside;
    // The CRC-32 the image must have (a production line's pinned firmware), if any.
    std::optional<uint32_t> expectedCrc{};
};

// "new firmware": choose a HEX file (the window), then update from it: convert, connect,
// start the transfer.
class NewFirmware {
  public:
    NewFirmware(Session& session, ByteIo& io, Connection& connection, TransferStep& step)
        : s_(session), io_(io), connection_(connection), step_(step) {}

    // Click of `firmware`: the file-open dialog, starting in FirmDir, then the update from
    // the chosen file, with the window's question box asking about code outside the image.
    void clickFirmware(FileDialog& CommonDialog1);
    // An update from the request's file, up to the start of the transfer.
    void updateFrom(const UpdateRequest& request);
    // The question box of the window, as a CodeOutsideAnswer.
    CodeOutsideAnswer askWithQuestionBox();

    // How the last update request ended, for the command line's exit status.
    enum class Outcome { Busy, Cancelled, FileNotUsable, ConnectionFailed, TransferStarted };
    Outcome lastOutcome() const { return outcome_; }
    // Why the last request started no update, on one line; empty when one started.
    const std::string& lastFailure() const { return failure_; }
    // Its class, when it is one: nothing after a cancelled dialog, a busy refusal or a start.
    std::optional<FailureReason> lastFailureReason() const { return failureReason_; }
    // The blocks the last converted image would send; 0 when the file was not converted.
    int lastImageBlocks() const { return imageBlocks_; }

  private:
    bool refuseWhileBusy();
    // The chosen file, or "" when the user cancelled.
    std::string chooseFile(FileDialog& dialog);
    // Whether the converted image should go to the device: an image with nothing
    // to program is refused; program code it cannot carry is left out only when
    // the answer says so. Says why in the log.
    bool confirmImageToSend(const ConvertedImage& converted, const UpdateRequest& request);

    Session& s_;
    ByteIo& io_;
    Connection& connection_;
    TransferStep& step_;
    Outcome outcome_ = Outcome::Cancelled;
    std::string failure_;
    std::optional<FailureReason> failureReason_;
    int imageBlocks_ = 0;
};

}  // namespace kelvarin
