/*
 * Turns a job away, with a line in the log, while TimerMode shows that a transfer is running.
 */
#include "app/DuringTransfer.h"

#include <string>

namespace kelvarin {

bool refuseDuringTransfer(Session& session, std::string_view job) {
    if (session.state.TimerMode != kTimerModeTransfer) {
        return false;
    }
    session.log.LogPrint("an update is running: " + std::string(job) +
                         " is not available until it ends");
    return true;
}

}  // namespace kelvarin
