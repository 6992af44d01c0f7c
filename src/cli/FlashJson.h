#pragma once

#include <chrono>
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
    void transferStarted();
    void progress(const TransferReport& report);
    void result(int exitStatus, const CoreStatus& core);

    static constexpr std::chrono::milliseconds kProgressInterval{100};

  private:
    using Clock = std::chrono::steady_clock;
    double secondsSinceTransferStart() const;

    std::string port_;
    std::string hexFile_;
    Clock::time_point transferStart_ = Clock::now();
    Clock::time_point lastProgress_{};
};

}  // namespace kelvarin
