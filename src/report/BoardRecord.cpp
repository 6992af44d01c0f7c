#include "report/BoardRecord.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/Hex.h"
#include "core/LogFile.h"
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

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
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

RecordFile::~RecordFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

MaybeError RecordFile::open() {
    if (path_.empty() || file_ != nullptr) {
        return std::nullopt;
    }
    file_ = std::fopen(path_.c_str(), "ae");
    if (file_ == nullptr) {
        return PlatformError{errno, "cannot open record file " + path_ + ": " + osReason(errno)};
    }
    return std::nullopt;
}

MaybeError RecordFile::append(const BoardRecord& record) {
    if (file_ == nullptr) {
        return std::nullopt;
    }
    const std::string line =
        boardRecordLine(record, localTimestamp(std::chrono::system_clock::now()), hostName());
    const bool written =
        std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
    const int error = errno;
    if (!written || (::fsync(::fileno(file_)) != 0 && errno != EINVAL)) {
        return PlatformError{written ? errno : error, "cannot write record file " + path_ + ": " +
                                                          osReason(written ? errno : error)};
    }
    return std::nullopt;
}

}  // namespace kelvarin
