#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/LogFile.h"

namespace kelvarin {

// The --log FILE every command takes: the command's log, appended to FILE with
// a time on every line. A write that fails later is told once on stderr and the
// job goes on; the command then ends with 1 (statusAfterOutputs).
class CommandLog {
  public:
    CommandLog();
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // The file --log named; "" for none.
    void setPath(std::string path) { path_ = std::move(path); }
    // Opens the file --log named, if any. False, after saying why on stderr,
    // when it cannot be opened: nothing is done without the record asked for.
    bool open() { return open(path_); }
    // The same for a file named otherwise; "" asks for no log file.
    bool open(const std::string& path);
    // Why the file could not be opened; empty when it could.
    const std::string& openFailure() const { return openFailure_; }
    // Whether a write to the file failed (it is closed then).
    bool writeFailed() const { return writeFailed_; }
    // The open log file, or nullptr without --log.
    LogFile* file() { return file_.isOpen() ? &file_ : nullptr; }

    // Prints `text` (whole lines) on `stream` and records it.
    void print(std::FILE* stream, std::string_view text);
    // Records `text` (whole lines) without printing it.
    void record(std::string_view text) { file_.record(text); }

  private:
    std::string path_;
    std::string openFailure_;
    bool writeFailed_ = false;
    LogFile file_;
};

}  // namespace kelvarin
