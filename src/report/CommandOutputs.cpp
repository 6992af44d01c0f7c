#include "report/CommandOutputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

// One command a process: these last as long as it.
int stdoutError = 0;
bool stdoutFailed = false;
bool logFailed = false;
bool closedStdoutIsStop = false;

}  // namespace

void noteStdoutFailure(int error) {
    if (!stdoutFailed) {
        stdoutError = error;
    }
    stdoutFailed = true;
}

void flushNotingFailure(std::FILE* stream) {
    errno = 0;
    if (std::fflush(stream) != 0 && stream == stdout) {
        noteStdoutFailure(errno);
    }
}

void noteLogWriteFailure() {
    logFailed = true;
}

bool logWriteFailed() {
    return logFailed;
}

void takeClosedStdoutAsStop() {
    closedStdoutIsStop = true;
}

int statusAfterOutputs(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        noteStdoutFailure(errno);
    }
    // The C library forgets the data of a failed write but keeps its mark.
    if (std::ferror(stdout)) {
        noteStdoutFailure(0);
    }
    if (stdoutFailed && stdoutError != EPIPE) {
        const std::string reason = stdoutError != 0 ? std::strerror(stdoutError) : "write error";
        std::fprintf(stderr, "kelvarin: cannot write the standard output: %s\n", reason.c_str());
    }
    const bool outputFailed = stdoutFailed && !(closedStdoutIsStop && stdoutError == EPIPE);
    return status == kExitDone && (outputFailed || logFailed) ? kExitFailed : status;
}

}  // namespace kelvarin
