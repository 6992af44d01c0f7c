#pragma once

#include <optional>
#include <string>

#include "app/Controller.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

// An update's events as JSON lines on stdout, for scripts and for the command that started this
// one as its worker: started, progress at most every 100 ms, result (the lines: the worker's
// events, commandkit/WorkerEvents.h). Every line names the command and the port, so that the
// lines of several updates can be told apart.
class FlashJson {
  public:
    FlashJson(std::string port, std::string hexFile)
        : port_(std::move(port)), hexFile_(std::move(hexFile)) {}

    void started();
    // The device answered the greeting; its update starts.
    void greeted(const CoreStatus& core);
    // Times come from the report, the core's own clock.
    void progress(const TransferReport& report);
    // The update's outcome as it ended, field for field.
    void result(const UpdateOutcome& outcome);

    static constexpr double kProgressIntervalSeconds = 0.1;

  private:
    std::string port_;
    std::string hexFile_;
    std::optional<double> lastProgress_;  // seconds of the last progress line
};

}  // namespace kelvarin
