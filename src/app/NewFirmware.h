#pragma once

#include <string>

#include "core/Session.h"
#include "image/IntelHex.h"
#include "link/ByteIo.h"
#include "link/Connection.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

// The folder of a chosen file as it is stored in FirmDir: everything before
// the last separator; a file in a root folder keeps the root ("/", "C:\").
// Windows rules take '\' and '/' as separators.
std::string folderOfFile(const std::string& path, bool windowsRules);

// Click of `firmware`: choose a HEX file, convert it, connect, start the transfer.
class NewFirmware {
  public:
    NewFirmware(Session& session, ByteIo& io, Connection& connection, TransferStep& step)
        : s_(session), io_(io), connection_(connection), step_(step) {}

    void clickFirmware();

    // How the last click ended, for the command line's exit status.
    enum class Outcome { Busy, Cancelled, FileNotUsable, ConnectionFailed, TransferStarted };
    Outcome lastOutcome() const { return outcome_; }
    // Why the last click started no update, on one line; empty when one started.
    const std::string& lastFailure() const { return failure_; }

  private:
    bool chooseFile();
    // Whether the converted image should go to the device: an image with nothing
    // to program is refused; program code it cannot carry is left out only when
    // the user says so (the question's default is no). Says why in the log.
    bool confirmImageToSend(const HexSummary& summary);

    Session& s_;
    ByteIo& io_;
    Connection& connection_;
    TransferStep& step_;
    Outcome outcome_ = Outcome::Cancelled;
    std::string failure_;
};

}  // namespace kelvarin
