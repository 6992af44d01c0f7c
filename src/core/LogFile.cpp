#include "core/LogFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/FileCalls.h"
#include "platform/LocalTime.h"

namespace kelvarin {

namespace {

std::string osReason(int error) {
    return std::strerror(error);
}

// Appending, so that a file cut in place (copytruncate) is written at its new end; readable too,
// to look at its last byte.
int openForAppending(const std::string& path) {
    const int fd = files::openAppending(path, true);
    return fd < 0 && errno == EACCES ? files::openAppending(path, false) : fd;
}

// A file that ends inside a line, as one cut off by a crash, gets its line ended first.
bool endsInsideALine(int fd) {
    const int64_t size = files::regularSize(fd);
    char last = '\n';
    return size > 0 && files::byteAt(fd, size - 1, last) && last != '\n';
}

}  // namespace

std::string isoTimestamp(const std::tm& local, int milliseconds, long utcOffsetSeconds) {
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    const long offsetMinutes = std::labs(utcOffsetSeconds) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, milliseconds, sign, offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}

std::string localTimestamp(std::chrono::system_clock::time_point when) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch());
    auto seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    auto millis = static_cast<int>(sinceEpoch.count() % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const LocalTime local = localTimeOf(seconds);
    return isoTimestamp(local.fields, millis, local.utcOffsetSeconds);
}

LogFile::~LogFile() {
    failureReport_ = nullptr;
    close();
}

MaybeError LogFile::open(const std::string& path) {
    close();
    errno = 0;
    const int fd = openForAppending(path);
    if (fd < 0) {
        const int reason = errno != 0 ? errno : EIO;
        return PlatformError{reason, "cannot open log file " + path + ": " + osReason(reason)};
    }
    fd_ = fd;
    path_ = path;
    atLineStart_ = true;
    shown_ = DeviceText();
    if (endsInsideALine(fd_) && write("\n")) {
        syncLines();
    }
    return std::nullopt;
}

void LogFile::record(std::string_view text) {
    if (fd_ < 0) {
        return;
    }
    const std::string shown = shown_.show(text);
    // One write a line: a line begun stays in its file, and the next one goes where the path
    // leads now.
    std::string line;
    bool ended = false;
    for (const char character : shown) {
        if (atLineStart_) {
            if (!line.empty() && !write(std::exchange(line, {}))) {
                return;
            }
            if (!followPath()) {
                return;
            }
            line = stamp_() + ' ';
            atLineStart_ = false;
        }
        line += character;
        atLineStart_ = character == '\n';
        ended = ended || atLineStart_;
    }
    if (write(line) && ended) {
        syncLines();
    }
}

void LogFile::close() {
    if (fd_ < 0) {
        return;
    }
    std::string rest = shown_.finish();
    if (!rest.empty() && atLineStart_) {
        rest.insert(0, stamp_() + " ");
        atLineStart_ = false;
    }
    if (!atLineStart_) {
        rest += '\n';
    }
    if (write(rest) && !rest.empty()) {
        syncLines();
    }
    if (fd_ >= 0) {
        files::closeDescriptor(std::exchange(fd_, -1));
    }
}

// A file rotated away (moved, or deleted) would take the rest of the shift out of sight: the
// path given is opened again, created when gone.
bool LogFile::followPath() {
    const files::PathNow now = files::whatPathNames(path_, fd_);
    if (now == files::PathNow::TheOpenFile || now == files::PathNow::CannotTell) {
        return true;
    }
    files::closeDescriptor(std::exchange(fd_, -1));
    errno = 0;
    fd_ = openForAppending(path_);
    if (fd_ < 0) {
        fail(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

// A full disk takes a piece whole or not at all (a short write is cut back), and nothing follows
// a failure, so the file never holds half a line with more after it.
bool LogFile::write(const std::string& text) {
    for (size_t written = 0; written < text.size();) {
        const int64_t count = files::writeSome(fd_, text.data() + written, text.size() - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        const int error = count < 0 ? errno : EIO;
        cutBack(written);
        fail(error);
        return false;
    }
    return true;
}

void LogFile::syncLines() {
    if (const int error = files::syncToDisk(fd_); error != 0) {
        fail(error);
    }
}

void LogFile::cutBack(size_t written) {
    const int64_t size = files::regularSize(fd_);
    if (written > 0 && size >= static_cast<int64_t>(written)) {
        files::truncateTo(fd_, size - static_cast<int64_t>(written));
    }
}

void LogFile::fail(int error) {
    if (fd_ >= 0) {
        files::closeDescriptor(std::exchange(fd_, -1));
    }
    if (failureReport_) {
        failureReport_(PlatformError{error, "cannot write log file " + path_ + ": " +
                                                osReason(error) +
                                                "; nothing more is written to it"});
    }
}

void RecordingLogView::append(std::string_view text) {
    shown_.append(text);
    if (file_ != nullptr) {
        file_->record(text);
    }
}

WindowParts withLogView(const WindowParts& parts, LogView& logView) {
    return {parts.frmMain,    logView,      parts.firmware,  parts.query,
            parts.SerMonitor, parts.Comm_1, parts.Comm_2,    parts.Comm_3,
            parts.Comm_4,     parts.Timer1, parts.messageBox};
}

}  // namespace kelvarin
