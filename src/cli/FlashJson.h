#pragma once

#include <optional>
#include <string>

#include "app/Controller.h"

namespace kelvarin {

// An update's events as JSON lines on stdout, for scripts: started, progress at most every
// 100 ms, result. Every line names the command and the port, so that the lines of several
// updates can be told apart.
class FlashJson {
  public:
    FlashJson(std::string port, std::string hexFile)
        : port_(std::move(port)), hexFile_(std::move(hexFile)) {}

    void started();
    // The device answered the greeting; its update starts.
    void greeted(const CoreStatus& core);
    // Times come from the report, the core's own clock.
    void progress(const TransferReport& report);
    // `reason`: why the update did not end done, nothing when it did.
    void result(int exitStatus, const CoreStatus& core, std::optional<FailureReason> reason);

    static constexpr double kProgressIntervalSeconds = 0.1;

  private:
    std::string port_;
    std::string hexFile_;
    std::optional<double> lastProgress_;  // seconds of the last progress line
};

}  // namespace kelvarin
