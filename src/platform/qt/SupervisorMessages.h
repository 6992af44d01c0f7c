#pragma once

#include <QObject>
#include <memory>
#include <string>

namespace kelvarin {

// What a supervisor (a station, or `flash` on several ports) tells its worker, a line at a time
// on the worker's stdin. A stop is a message rather than a signal: the worker, which alone knows
// whether its update has begun, decides what it means, and a message reaches a worker the same
// way on every system (a console event does not reach one process alone under Wine).
namespace supervisor_message {
// Stop if no update has begun; an update that has begun runs on.
inline constexpr const char* kStopBeforeUpdate = "stop-before-update\n";
// Stop now, a running update too: it ends as a lost port would (no end frame).
inline constexpr const char* kStop = "stop\n";
}  // namespace supervisor_message

// The worker's end: reads its supervisor's messages from stdin. A stdin that closes (the
// supervisor has gone) is taken as kStop. One per process, made only in a worker.
class SupervisorMessages : public QObject {
    Q_OBJECT
  public:
    enum class Stop { None, BeforeUpdate, Now };

    SupervisorMessages();
    ~SupervisorMessages() override;
    SupervisorMessages(const SupervisorMessages&) = delete;
    SupervisorMessages& operator=(const SupervisorMessages&) = delete;

    // The strongest stop asked so far, whatever the event loop has seen: a wait that does not
    // return to the loop asks this.
    Stop asked();

  signals:
    // On the event loop, once for each stronger stop than before.
    void stopAsked(kelvarin::SupervisorMessages::Stop how);

  protected:
    // Takes the bytes read; an empty string: stdin has closed. Each system's reader calls it.
    void take(const std::string& bytes);

  private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
    std::string pending_;
    Stop asked_ = Stop::None;
};

// Whether this process is a worker of a supervisor (kSupervisorVariable set).
bool startedBySupervisor();

}  // namespace kelvarin
