#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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
// goes on. A file that cannot be opened stops the command before any device is touched. A line
// is whole or absent, a full disk included: a line that cannot be written whole is cut away.
// Each line lands at the path given, the file moved or deleted since (rotation) included.
class RecordFile : public BoardRecords {
  public:
    // How a line reaches the file: write(2), unless a test stands a failing disk in its place.
    using WriteCall = std::function<ssize_t(int fd, const void* data, size_t size)>;

    explicit RecordFile(WriteCall write = {});
    ~RecordFile() override;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // The file --record named; "" for none.
    void setPath(std::string path) { path_ = std::move(path); }
    bool wanted() const { return !path_.empty(); }
    // Opens the file --record named, if any; the error names the file and the reason.
    MaybeError open();
    // Appends the board's line and syncs it to the disk; the error names the file and the reason.
    MaybeError append(const BoardRecord& record) override;

  private:
    MaybeError followPath();
    MaybeError appendLine(std::string line);
    PlatformError writeError(int error) const;

    std::string path_;
    int fd_ = -1;
    bool readable_ = false;  // its last byte can be read, to mend a line another writer tore
    WriteCall write_;
};

}  // namespace kelvarin
