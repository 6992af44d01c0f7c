#include "report/BoardRecord.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/Hex.h"
#include "core/LogFile.h"
#include "platform/FileCalls.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace fs = std::filesystem;

namespace {

std::string absolutePath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string osReason(int error) {
    return std::strerror(error);
}

}  // namespace

std::string boardRecordLine(const BoardRecord& record, const std::string& time,
                            const std::string& host) {
    const SystemPort& adapter = record.adapter;
    return JsonObject()
        .text("time", time)
        .text("host", host)
        .text("command", record.command)
        .text("port", record.port)
        .textOrNull("byId", nonEmpty(adapter.byId))
        .textOrNull("serialNumber", nonEmpty(adapter.serialNumber))
        .textOrNull("vid", jsonId(adapter.vendorId))
        .textOrNull("pid", jsonId(adapter.productId))
        .textOrNull("firmwareVersion", nonEmpty(record.firmwareVersion))
        .text("hexFile", record.hexFile)
        .text("hexPath", absolutePath(record.hexFile))
        .textOrNull("imageCrc32",
                    record.imageCrc ? std::optional(HexString(*record.imageCrc, 8)) : std::nullopt)
        .number("blocksSent", record.blocksSent)
        .number("blocksToSend", record.blocksToSend)
        .number("resends", record.resends)
        .seconds("seconds", record.seconds)
        .text("outcome", record.done ? "done" : "failed")
        .reason(record.reason)
        .text("message", record.message)
        .line();
}

BoardRecord boardRecordOf(const UpdateOutcome& outcome, const std::string& command,
                          const std::string& hexFile, const SystemPort& adapter) {
    return {.command = command,
            .port = outcome.port,
            .adapter = adapter,
            .firmwareVersion = outcome.firmwareVersion,
            .hexFile = hexFile,
            .imageCrc = outcome.imageCrc,
            .blocksSent = outcome.blocksSent,
            .blocksToSend = outcome.blocksToSend,
            .resends = outcome.resends,
            .seconds = outcome.seconds,
            .done = outcome.exitStatus == kExitDone,
            .reason = outcome.reason,
            .message = outcome.message};
}

RecordFile::RecordFile(WriteCall write)
    : write_(write ? std::move(write) : [](int fd, const void* data, size_t size) {
          return static_cast<ssize_t>(files::writeSome(fd, data, size));
      }) {}

RecordFile::~RecordFile() {
    if (fd_ >= 0) {
        files::closeDescriptor(fd_);
    }
}

MaybeError RecordFile::open() {
    if (path_.empty() || fd_ >= 0) {
        return std::nullopt;
    }
    // Not stdio: its buffer may reach the disk in pieces, and a piece stays when the disk fills.
    fd_ = files::openAppending(path_, true);
    readable_ = fd_ >= 0;
    if (fd_ < 0 && errno == EACCES) {
        fd_ = files::openAppending(path_, false);
    }
    if (fd_ < 0) {
        const int error = errno;
        return PlatformError{error, "cannot open record file " + path_ + ": " + osReason(error)};
    }
    return std::nullopt;
}

MaybeError RecordFile::append(const BoardRecord& record) {
    if (!wanted()) {
        return std::nullopt;
    }
    if (const MaybeError error = followPath()) {
        return error;
    }
    return appendLine(boardRecordLine(record, localTimestamp(std::chrono::system_clock::now()),
                                      files::hostName()));
}

// A file rotated away (moved, or deleted) still takes what its descriptor writes: the record
// goes to the path given, created again when gone. One cut in place (copytruncate) is still the
// file at that path, and appending carries on at its new end.
MaybeError RecordFile::followPath() {
    if (fd_ >= 0) {
        const files::PathNow now = files::whatPathNames(path_, fd_);
        if (now == files::PathNow::TheOpenFile || now == files::PathNow::CannotTell) {
            return std::nullopt;
        }
        files::closeDescriptor(std::exchange(fd_, -1));
    }
    return open();
}

MaybeError RecordFile::appendLine(std::string line) {
    const int64_t before = files::regularSize(fd_);
    const bool regular = before >= 0;
    char last = '\n';
    if (regular && readable_ && before > 0 && files::byteAt(fd_, before - 1, last) &&
        last != '\n') {
        line.insert(line.begin(), '\n');  // a torn line left by someone else stays apart from ours
    }
    // One write carries the whole line; only a short one (a full disk, a signal) needs another.
    for (size_t written = 0; written < line.size();) {
        const ssize_t count = write_(fd_, line.data() + written, line.size() - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        const int error = count < 0 ? errno : EIO;
        // Should the cut fail, the next line's newline still keeps the boards apart.
        if (regular && written > 0) {
            files::truncateTo(fd_, before);
        }
        return writeError(error);
    }
    if (const int error = files::syncToDisk(fd_); error != 0) {
        return writeError(error);
    }
    return std::nullopt;
}

PlatformError RecordFile::writeError(int error) const {
    return {error, "cannot write record file " + path_ + ": " + osReason(error)};
}

}  // namespace kelvarin
