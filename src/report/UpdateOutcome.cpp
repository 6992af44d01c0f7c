#include "report/UpdateOutcome.h"

#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

std::string resultWords(const UpdateOutcome& outcome) {
    return outcome.exitStatus == kExitDone
               ? "done"
               : std::string(outcomeName(outcome.exitStatus)) + ": " + outcome.message;
}

}  // namespace kelvarin
