/*
 * Turns the stages of one update into worker events and hands each to printWorkerEvent; the time
 * of the last progress line is the only state that changes.
 */
#include "cli/FlashJson.h"

#include "commandkit/WorkerEvents.h"

namespace kelvarin {

void FlashJson::started() {
    printWorkerEvent(worker_event::Started{.port = port_, .hexFile = hexFile_});
}

void FlashJson::greeted(const CoreStatus& core) {
    printWorkerEvent(worker_event::Greeted{.port = port_, .firmwareVersion = core.firmwareVersion});
}

void FlashJson::progress(const TransferReport& report) {
    // After a line at 2.00 s, a report at 2.05 is dropped and one at 2.15 printed; the first
    // always passes.
    if (lastProgress_ && report.seconds - *lastProgress_ < kProgressIntervalSeconds) {
        return;
    }
    lastProgress_ = report.seconds;
    printWorkerEvent(worker_event::Progress{.port = port_,
                                            .blocksSent = report.blocksSent,
                                            .blocksToSend = report.blocksToSend,
                                            .resends = report.resends,
                                            .seconds = report.seconds});
}

void FlashJson::result(const UpdateOutcome& outcome) {
    printWorkerEvent(worker_event::Result{.hexFile = hexFile_, .outcome = outcome});
}

}  // namespace kelvarin
