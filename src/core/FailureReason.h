#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

// Why a job ended without doing what it was asked, as a class: beside the failure's own words,
// never instead of them. Each has a stable word for scripts and a short phrase for people.
enum class FailureReason {
    NoAnswer,          // the device did not answer the greeting
    BadAnswer,         // it answered something other than "k"
    CannotOpen,        // the port could not be opened
    Permission,        // the system refused access to the port, or another program holds it
    PortLost,          // the port went away while in use
    OutOfStep,         // bytes came when no reply was due
    Rejected,          // a block was rejected too many times in a row
    ReplyTimeout,      // a reply did not come, or stopped part way
    HexRefused,        // the HEX file could not be read or is damaged
    CodeOutside,       // program code the image cannot carry, and sending without it declined
    NothingToProgram,  // the file places nothing in the program flash
    UnexpectedImage,   // the image's CRC-32 is not the one the line was set up for
    ImageFile,         // the image file could not be written or read back
    LogFile,           // the log file asked for could not be opened
    RecordFile,        // the record asked for could not be opened or written
    SeveralDevices,    // devices answer on several ports where one was to be found
    WorkerKilled,      // a signal ended the worker process that ran the update
    NoResult,          // the worker process ended without saying how its update went
    PortHeld,          // another Kelvarin process holds the board
    WorkerNotStarted,  // the worker process for the update could not be started
    Interrupted,       // a signal ended the job; stays the last
};

// "out-of-step": one of a documented set that does not change.
std::string_view reasonWord(FailureReason reason);
// "out of step": a few words that fit a status line.
std::string_view reasonPhrase(FailureReason reason);
// The word, or nothing when nothing failed (null in JSON).
std::optional<std::string> reasonWordOrNothing(std::optional<FailureReason> reason);
// The reason a word names, as another process's JSON line gave it; nothing for another word.
std::optional<FailureReason> reasonOfWord(std::string_view word);

}  // namespace kelvarin
