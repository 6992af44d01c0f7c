#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/FailureReason.h"

namespace kelvarin {

// How a transfer went, for progress displays and exit statuses.
struct TransferReport {
    enum class Outcome { Running, Done, Failed };
    Outcome outcome = Outcome::Running;
    int blocksToSend = 0;  // non-blank blocks of the image
    int blocksSent = 0;    // distinct blocks sent so far
    int resends = 0;
    std::string failure;                  // why it failed
    std::optional<FailureReason> reason;  // the failure's class
    double seconds = 0;  // from the update request to the latest event, by the core's clock
    // Which firmware went to the device: the image's CRC-32 and the file it came from.
    uint32_t imageCrc = 0;
    std::string hexFile;
};

// One line for a person: "update done: 5 of 5 blocks in 0.20 s (0 resends), image
// CRC-32 28E627EF from firmware.hex".
std::string describeResult(const TransferReport& report);

class TransferObserver {
  public:
    virtual ~TransferObserver() = default;
    virtual void transferStarted(const TransferReport& report) = 0;
    virtual void transferProgress(const TransferReport& report) = 0;
    virtual void transferEnded(const TransferReport& report) = 0;
};

}  // namespace kelvarin
