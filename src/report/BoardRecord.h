#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/FailureReason.h"
#include "platform/Error.h"
#include "platform/SystemPorts.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

// What a quality record keeps of one board's update.
struct BoardRecord {
    std::string command;   // "flash" or "station"
    std::string port;      // the device as the command used it
    SystemPort adapter{};  // what the system says of that port: by-id link, serial number, USB id
    std::string firmwareVersion;  // what the device answered to the greeting; "" when nothing
    std::string hexFile;          // as given
    std::optional<uint32_t> imageCrc{};
    int blocksSent = 0;
    int blocksToSend = 0;
    int resends = 0;
    double seconds = 0;
    bool done = false;
    std::optional<FailureReason> reason{};  // why it failed
    std::string message;                    // the result line
};

// The record as one JSON line: time (local, with its offset), host, and every field above, with
// the HEX file's absolute path beside it as given.
std::string boardRecordLine(const BoardRecord& record, const std::string& time,
                            const std::string& host);

// A worker's board, as its outcome tells it, on the adapter as it was listed before the update
// (an adapter pulled out is listed no more).
BoardRecord boardRecordOf(const UpdateOutcome& outcome, const std::string& command,
                          const std::string& hexFile, const SystemPort& adapter);

// Where each board's record line goes; a write that fails says why.
class BoardRecords {
  public:
    virtual ~BoardRecords() = default;
    virtual MaybeError append(const BoardRecord& record) = 0;
};

// `--record FILE`: one JSON line per board, appended and on the disk (fsync) before the command
// goes on. A file that cannot be opened stops the command before any device is touched.
class RecordFile : public BoardRecords {
  public:
    RecordFile() = default;
    ~RecordFile() override;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // The file --record named; "" for none.
    void setPath(std::string path) { path_ = std::move(path); }
    bool wanted() const { return !path_.empty(); }
    // Opens the file --record named, if any; the error names the file and the reason.
    MaybeError open();
    // Appends the board's line and syncs it to the disk.
    MaybeError append(const BoardRecord& record) override;

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace kelvarin
