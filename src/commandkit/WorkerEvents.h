#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "report/UpdateOutcome.h"

namespace kelvarin {

// What a worker says of its update: `kelvarin flash FILE.hex --port P --json` prints these as
// JSON lines on stdout, in this order: started, greeted, progress (at most every 100 ms), result.
// They are written by one function and read by one, so that the worker and whoever reads it
// cannot spell a field two ways; the lines are a documented interface (man kelvarin).
namespace worker_event {

struct Started {
    std::string port{};
    std::string hexFile{};
    bool operator==(const Started&) const = default;
};

// The device answered the greeting; its update starts.
struct Greeted {
    std::string port{};
    std::string firmwareVersion{};  // empty when the device gave none (null)
    bool operator==(const Greeted&) const = default;
};

struct Progress {
    std::string port{};
    int blocksSent = 0;
    int blocksToSend = 0;
    int resends = 0;
    double seconds = 0;  // by the core's own clock; two decimals on the line
    bool operator==(const Progress&) const = default;
};

// The update's outcome as it ended, field for field; the line names outcome.port. Whether the
// device answered (outcome.greeted) is not on the line: the greeted event says it.
struct Result {
    std::string hexFile{};
    UpdateOutcome outcome{};
    bool operator==(const Result&) const = default;
};

}  // namespace worker_event

using WorkerEvent = std::variant<worker_event::Started, worker_event::Greeted,
                                 worker_event::Progress, worker_event::Result>;

// The writer: the event's JSON line, its line end included.
std::string workerEventLine(const WorkerEvent& event);
// The line printed on stdout at once, for the reader at the other end of the pipe; false when
// stdout cannot be written.
bool printWorkerEvent(const WorkerEvent& event);

// The reader: what a line the worker printed says; nothing when it is none of its events. A
// field a line lacks reads as nothing said: "", 0, or no value.
std::optional<WorkerEvent> readWorkerEvent(std::string_view line);

// The last line of flash on several ports, after its workers' events: the overall outcome and
// how many ports got done.
void printFlashSummary(int exitStatus, size_t ports, size_t portsDone,
                       std::optional<int> expectedBoards);

}  // namespace kelvarin
