/*
 * Splits a worker's incoming bytes into lines and keeps the strongest stop they ask for, which
 * never weakens again.
 */
#include "platform/qt/SupervisorMessages.h"

#include <cstdlib>

#include "platform/BoardLock.h"

namespace kelvarin {

bool startedBySupervisor() {
    const char* supervisor = std::getenv(kSupervisorVariable);
    return supervisor != nullptr && *supervisor != '\0';
}

void SupervisorMessages::take(const std::string& bytes) {
    Stop strongest = bytes.empty() ? Stop::Now : asked_;
    pending_ += bytes;
    // "sto" waits in pending_ until "p\n" completes it; unknown lines are dropped.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        if (line == supervisor_message::kStop) {
            strongest = Stop::Now;
        } else if (line == supervisor_message::kStopBeforeUpdate && strongest == Stop::None) {
            strongest = Stop::BeforeUpdate;
        }
    }
    // Relies on the enum's order. Both stops in one chunk give a single signal, Now.
    if (strongest > asked_) {
        asked_ = strongest;
        emit stopAsked(strongest);
    }
}

}  // namespace kelvarin
