#pragma once

#include <atomic>

// Requests to stop that reach the program from outside: Ctrl-C, SIGTERM and the like on POSIX,
// console events on Windows. (A command that stops its job on them and carries on uses
// Interrupts, in platform/qt, which tells the event loop.)
namespace kelvarin::stop_signals {

// Writing to a reader that has gone (`kelvarin monitor | head`) fails with an error instead of
// ending the process, so that the program can tidy up first. Windows has no such signal.
void ignoreBrokenPipe();

// Ctrl-C and a request to terminate set `flag` instead of ending the process; a blocking wait
// they interrupt returns early (no restart), so that a loop can look at the flag.
void raiseFlagOnStop(std::atomic<bool>& flag);

// A signal that would end the process first calls `undo` (which must be async-signal-safe),
// then ends it as it would have, with its usual status. On Windows nothing is installed: a
// console event ends the program through its console handler (see ProgramStart).
void undoBeforeEnding(void (*undo)());

}  // namespace kelvarin::stop_signals
