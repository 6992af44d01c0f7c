#pragma once

#include <cstdio>

namespace kelvarin {

// What became of the outputs a command writes besides its devices: stdout (its results, its JSON
// lines, its summary) and its --log file. A command that did its job but lost some of them fails:
// a script must not take an empty or cut report for a done one.

// A write to stdout that failed, with its errno; the first one is the one told.
void noteStdoutFailure(int error);
// Flushes `stream`; a failure of stdout is noted, with its reason.
void flushNotingFailure(std::FILE* stream);
// The --log file could not be written; told on stderr already.
void noteLogWriteFailure();
bool logWriteFailed();

// For a command that takes its reader going away as a request to stop (the station): a closed
// pipe on stdout is then no failure of its own.
void takeClosedStdoutAsStop();

// The status a command ends with once its outputs are settled: stdout is flushed, and a write of
// it that failed is told once on stderr (a reader that went away, quietly, as a pipe's writer
// should); either failure, or the log's, turns a success into 1.
int statusAfterOutputs(int status);

}  // namespace kelvarin
