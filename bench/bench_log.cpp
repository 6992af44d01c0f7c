// Cost of one LogPrint on an empty log and on a log of 1 MB, in the real
// log view. An append must not grow with the log's length.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/LogConsole.h"
#include "window/QtLogView.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeasuredAppends = 2000;
constexpr size_t kLongLogBytes = 1'000'000;
const std::string kLine = "read & convert file.../home/tech/fw/board-17.hex";

// Mean microseconds per LogPrint over kMeasuredAppends appends, each put into
// the document at once (the view would otherwise gather them for a frame).
double microsecondsPerLogPrint(kelvarin::LogConsole& log, kelvarin::QtLogView& view) {
    const auto start = Clock::now();
    for (int i = 0; i < kMeasuredAppends; ++i) {
        log.LogPrint(kLine);
        view.flushPending();
    }
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / kMeasuredAppends;
}

double measure(size_t prefillBytes) {
    kelvarin::QtLogView view;
    view.resize(321, 232);
    view.show();
    int32_t caret = 0;
    kelvarin::LogConsole log(view, caret);
    std::string block;
    while (block.size() < 64 * 1024) {
        block += kLine + "\r\n";
    }
    while (static_cast<size_t>(view.length()) < prefillBytes) {
        view.append(block);
    }
    view.flushPending();
    QApplication::processEvents();
    return microsecondsPerLogPrint(log, view);
}

// The progress marks of a 992-block transfer, one block a millisecond, as the
// window shows them: how far the log makes the run overshoot 992 ms.
double millisecondsForTransferMarks() {
    constexpr int kBlocks = 992;
    kelvarin::QtLogView view;
    view.resize(321, 232);
    view.show();
    int32_t caret = 0;
    kelvarin::LogConsole log(view, caret);
    log.LogPrint(" ");
    const auto start = Clock::now();
    for (int block = 0; block < kBlocks; ++block) {
        log.LogPrintCont(".");
        log.LogPrintCont("k");
        const auto blockEnd = start + std::chrono::milliseconds(block + 1);
        do {
            QApplication::processEvents();
        } while (Clock::now() < blockEnd);
    }
    view.flushPending();
    const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
    return spent.count() - kBlocks;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication app(argc, argv);
    measure(0);  // warm-up
    const double empty = measure(0);
    const double long1MB = measure(kLongLogBytes);
    std::printf("log: LogPrint on an empty log: %.2f us\n", empty);
    std::printf("log: LogPrint on a 1 MB log:   %.2f us\n", long1MB);
    std::printf("log: ratio 1 MB / empty:       %.2f (goal: under 2)\n", long1MB / empty);
    std::printf("log: marks of a 992-block transfer (one block a ms) overshoot it by %.1f ms\n",
                millisecondsForTransferMarks());
    return 0;
}
