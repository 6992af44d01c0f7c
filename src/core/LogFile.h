#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/DeviceText.h"
#include "platform/Error.h"
#include "platform/Window.h"

namespace kelvarin {

// "2026-12-17T10:04:05.123+01:00": a local time with milliseconds and its UTC offset.
std::string isoTimestamp(const std::tm& local, int milliseconds, long utcOffsetSeconds);
// The local time of `when`, as isoTimestamp writes it.
std::string localTimestamp(std::chrono::system_clock::time_point when);

// The session's log kept in a file for the record: every line starts with the
// time its first character came, then a space. Text is written as DeviceText
// shows it, so that reading the file on a terminal can never drive the
// terminal. Every piece reaches the file at once, in one write, and a finished
// line reaches the disk, so that a crash or a power cut loses nothing already
// shown. Each line goes to the path given, the file rotated away or not.
class LogFile {
  public:
    using Stamp = std::function<std::string()>;
    using FailureReport = std::function<void(const PlatformError&)>;

    explicit LogFile(Stamp stamp = [] { return localTimestamp(std::chrono::system_clock::now()); })
        : stamp_(std::move(stamp)) {}
    // Closes without telling a failure: the one who would hear it may be gone.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` for appending, creating it when missing; the error names the file and the
    // reason.
    MaybeError open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Told once, on the first write that fails; nothing more is written after it.
    void onWriteFailure(FailureReport report) { failureReport_ = std::move(report); }

    // Text as the log view receives it: pieces of lines, CR LF line ends.
    void record(std::string_view text);
    // Ends a line left open, so that the next session starts on a line of its own.
    void close();

  private:
    bool followPath();
    // False, the failure told, when the text could not be written.
    bool write(const std::string& text);
    void syncLines();
    void cutBack(size_t written);
    void fail(int error);

    Stamp stamp_;
    FailureReport failureReport_;
    std::string path_;
    int fd_ = -1;
    bool atLineStart_ = true;
    DeviceText shown_;
};

// A log view that also gives everything it is given to a log file, if there is one.
class RecordingLogView : public LogView {
  public:
    explicit RecordingLogView(LogView& shown, LogFile* file = nullptr)
        : shown_(shown), file_(file) {}

    void recordTo(LogFile* file) { file_ = file; }

    std::string text() const override { return shown_.text(); }
    int32_t length() const override { return shown_.length(); }
    void append(std::string_view text) override;
    void setSelStart(int32_t position) override { shown_.setSelStart(position); }
    void refresh() override { shown_.refresh(); }

  private:
    LogView& shown_;
    LogFile* file_;
};

// The same parts, with `logView` as the log view `Rich`.
WindowParts withLogView(const WindowParts& parts, LogView& logView);

}  // namespace kelvarin
