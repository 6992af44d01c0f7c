/*
 * Prints a command's text to a stream and records the same text in the log file. The path comes
 * from parsing --log, the file is opened afterwards, and an empty path means no log, which counts
 * as success.
 */
#include "cli/CommandLog.h"

namespace kelvarin {

CommandLog::CommandLog() {
    file_.onWriteFailure([](const PlatformError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelvarin: %s\n", error.description.c_str());
    });
}

CommandLog::~CommandLog() {
    // Closed here, while a failure can still be told.
    file_.close();
}

Option CommandLog::option() {
    return {.name = "--log",
            .takesValue = true,
            .expected = "a file name",
            .apply = [this](const std::string& value) {
                path_ = value;
                return !value.empty();
            }};
}

bool CommandLog::open(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (const MaybeError error = file_.open(path)) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelvarin: %s\n", error->description.c_str());
        return false;
    }
    return true;
}

void CommandLog::print(std::FILE* stream, std::string_view text) {
    // Pending stdout text goes out first, so that both streams keep their order on a shared
    // terminal.
    if (stream == stderr) {
        std::fflush(stdout);
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    file_.record(text);
}

}  // namespace kelvarin
