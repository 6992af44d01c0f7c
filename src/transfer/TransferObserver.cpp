/*
 * Formats a transfer report as one line: the outcome first, then the counts, and the image's
 * CRC-32 when a file name is known.
 */
#include "transfer/TransferObserver.h"

#include <cstdio>

#include "core/Hex.h"

namespace kelvarin {

std::string describeResult(const TransferReport& report) {
    // The fixed words take 28 characters and three ints at most 33, which leaves 34 for the
    // seconds; snprintf would cut a longer text short.
    char counts[96];
    std::snprintf(counts, sizeof counts, "%d of %d blocks in %.2f s (%d resends)",
                  report.blocksSent, report.blocksToSend, report.seconds, report.resends);
    std::string figures = counts;
    // A transfer that fails before its image is opened has no hexFile, and its zero CRC is left
    // out.
    if (!report.hexFile.empty()) {
        figures += ", image CRC-32 " + HexString(report.imageCrc, 8) + " from " + report.hexFile;
    }
    switch (report.outcome) {
        case TransferReport::Outcome::Done:
            return "update done: " + figures;
        case TransferReport::Outcome::Failed:
            return "update failed: " + report.failure + "; " + figures;
        case TransferReport::Outcome::Running:
            break;
    }
    return "update running: " + figures;
}

}  // namespace kelvarin
