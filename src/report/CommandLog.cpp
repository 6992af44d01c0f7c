#include "report/CommandLog.h"

#include "report/CommandOutputs.h"
#include "report/Terminal.h"

namespace kelvarin {

CommandLog::CommandLog() {
    // The file is closed by then: the line goes to stderr only.
    file_.onWriteFailure([this](const PlatformError& error) {
        printAndRecord(stderr, "kelvarin: " + error.description + "\n", nullptr);
        writeFailed_ = true;
        noteLogWriteFailure();
    });
}

CommandLog::~CommandLog() {
    // Closed here, while a failure can still be told.
    file_.close();
}

bool CommandLog::open(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (const MaybeError error = file_.open(path)) {
        openFailure_ = error->description;
        printAndRecord(stderr, "kelvarin: " + error->description + "\n", nullptr);
        return false;
    }
    return true;
}

void CommandLog::print(std::FILE* stream, std::string_view text) {
    printAndRecord(stream, text, &file_);
}

}  // namespace kelvarin
