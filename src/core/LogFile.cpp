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

// A file that ends inside a line, as one cut off by a crash, gets its line ended first.
bool endsInsideALine(std::FILE* file, const std::string& path) {
    if (files::regularSize(files::descriptorOf(file)) <= 0) {
        return false;
    }
    std::FILE* reader = files::open(path, "rb");
    if (reader == nullptr) {
        return false;
    }
    const bool inside = std::fseek(reader, -1, SEEK_END) == 0 && std::fgetc(reader) != '\n';
    std::fclose(reader);
    return inside;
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
    std::FILE* file = files::open(path, "ab");
    if (file == nullptr) {
        const int reason = errno != 0 ? errno : EIO;
        return PlatformError{reason, "cannot open log file " + path + ": " + osReason(reason)};
    }
    file_ = file;
    path_ = path;
    atLineStart_ = true;
    shown_ = DeviceText();
    if (endsInsideALine(file_, path_)) {
        write("\n");
    }
    return std::nullopt;
}

void LogFile::record(std::string_view text) {
    if (file_ == nullptr) {
        return;
    }
    const std::string shown = shown_.show(text);
    std::string stamped;
    stamped.reserve(shown.size() + 32);
    for (const char character : shown) {
        if (atLineStart_) {
            stamped += stamp_();
            stamped += ' ';
            atLineStart_ = false;
        }
        stamped += character;
        atLineStart_ = character == '\n';
    }
    write(stamped);
}

void LogFile::close() {
    if (file_ == nullptr) {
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
    write(rest);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void LogFile::write(const std::string& text) {
    if (text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        return fail(errno != 0 ? errno : EIO);
    }
    if (text.find('\n') != std::string::npos) {
        if (const int error = files::syncToDisk(::fileno(file_)); error != 0) {
            fail(error);
        }
    }
}

void LogFile::fail(int error) {
    std::fclose(std::exchange(file_, nullptr));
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
