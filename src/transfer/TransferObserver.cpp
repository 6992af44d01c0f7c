#include "transfer/TransferObserver.h"

#include <cstdio>

namespace kelvarin {

std::string describeResult(const TransferReport& report) {
    char figures[96];
    std::snprintf(figures, sizeof figures, "%d of %d blocks in %.2f s (%d resends)",
                  report.blocksSent, report.blocksToSend, report.seconds, report.resends);
    switch (report.outcome) {
        case TransferReport::Outcome::Done:
            return std::string("update done: ") + figures;
        case TransferReport::Outcome::Failed:
            return "update failed: " + report.failure + "; " + figures;
        case TransferReport::Outcome::Running:
            break;
    }
    return std::string("update running: ") + figures;
}

}  // namespace kelvarin
