// Figures of the Win32 port under Wine against the simulated device (tests/windows/port-test
// --bench starts the device and links it as KELVARIN_TEST_COM). Prints, never judges:
//   - how WaitCommEvent ends on this port,
//   - a greeting's round trip, through waitForBytes and through reads alone (the difference
//     is what waiting costs in latency),
//   - the processor a process idling in waitForBytes takes,
//   - a block's round trip (101 bytes out, 4 back) against its time on the wire.
//   bench_win_serial_port.exe [--greetings N] [--idle-seconds S] [--blocks N]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceBytes.h"
#include "platform/win/WinSerialPort.h"

namespace kelvarin::testing {
namespace {

using Clock = std::chrono::steady_clock;
// The length of one wait, counted in empty polls: the longest block's time divided by the time of
// one poll. idle() multiplies by kEmptyPollNs to turn polls back into time.
constexpr int64_t kSlice = WinSerialPort::kLongestBlockNs / WinSerialPort::kEmptyPollNs;
// Limits a whole reply, not the gap between two bytes.
constexpr auto kAnswerLimit = std::chrono::seconds(5);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Kernel and user time of all the process's threads together. FILETIME counts units of 100 ns in
// two 32-bit halves, hence the shift and the division by 1e7: a high half of 1 with a low half of
// 0 is about 429.5 s.
double processorSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Sorts its own copy; for an even count the median is the upper of the two middle values. The
// empty check protects front() and back().
void printSpread(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: min %.2f ms, median %.2f ms, max %.2f ms over %zu\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), ms.size());
}

// Reads until `count` bytes came; by waits, or by reads alone when `spin`.
bool receive(WinSerialPort& port, size_t count, bool spin) {
    std::string received;
    // Ends when enough bytes came, the port closed or the limit passed; the size test after the
    // loop tells success from the other two. Bytes beyond `count` also count as success and are
    // dropped with the string.
    for (const auto deadline = Clock::now() + kAnswerLimit;
         received.size() < count && port.isOpen() && Clock::now() < deadline;) {
        if (!spin) {
            port.waitForBytes(kSlice);
        }
        received += port.read();
    }
    return received.size() >= count;
}

// Issues overlapped waits directly on the port's handle and sorts the outcomes: refused at once,
// ended within 100 ms, or still pending. The first wait that stays pending ends the probe, since
// it shows that waits really block here.
void probeCommWait(HANDLE port) {
    constexpr int kTries = 20;
    // Manual-reset, and reused by each try without a ResetEvent: WaitCommEvent itself clears the
    // event when the operation goes pending.
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int atOnce = 0, withEvents = 0;
    DWORD lastError = 0;
    double slowestMs = 0;
    for (int i = 0; i < kTries; ++i) {
        OVERLAPPED io{};
        io.hEvent = ended;
        DWORD events = 0, ignored = 0;
        const auto start = Clock::now();
        // FALSE with ERROR_IO_PENDING means the wait is under way and not that it failed. Any
        // other error leaves no operation to wait for, so the try only records its code.
        if (!WaitCommEvent(port, &events, &io) && GetLastError() != ERROR_IO_PENDING) {
            lastError = GetLastError();
            continue;
        }
        if (WaitForSingleObject(ended, 100) != WAIT_OBJECT_0) {
            // A new mask ends the wait, which must be over before `io` goes.
            SetCommMask(port, EV_RXCHAR | EV_ERR);
            WaitForSingleObject(ended, 1000);
            std::printf("WaitCommEvent with nothing to come: still waiting after 100 ms\n");
            break;
        }
        slowestMs = std::max(slowestMs, msSince(start));
        ++atOnce;
        // The operation is already over, so this need not wait. A wait can end successfully with
        // an empty mask, which is why `events` is tested separately from the result.
        if (!GetOverlappedResult(port, &io, &ignored, FALSE)) {
            lastError = GetLastError();
        } else if (events != 0) {
            ++withEvents;
        }
    }
    CloseHandle(ended);
    std::printf(
        "WaitCommEvent with nothing to come: %d of %d ended within %.2f ms, %d with an "
        "event; last error %lu\n",
        atOnce, kTries, slowestMs, withEvents, lastError);
}

// Measures the same exchange twice, first with waits and then with bare reads, so the two spreads
// differ only in how the answer is awaited. A missing answer ends both measurements and drops the
// unfinished spread.
void greetings(WinSerialPort& port, int count) {
    for (const bool spin : {false, true}) {
        std::vector<double> ms;
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            port.write(kQueryRequest);
            // Sending falls inside the timed span, which runs from before the write until the
            // fifth byte of the answer.
            port.sendPending();
            if (!receive(port, 5, spin)) {
                std::printf("greeting %d: no answer\n", i);
                return;
            }
            ms.push_back(msSince(start));
        }
        printSpread(spin ? "greeting round trip, reads alone" : "greeting round trip, waits", ms);
    }
}

void idle(WinSerialPort& port, double seconds) {
    const auto start = Clock::now();
    const double processorBefore = processorSeconds();
    int64_t calls = 0, polls = 0;
    // The time is checked only between calls, so the last wait can overrun `seconds`; the figures
    // below use the time measured afterwards.
    while (msSince(start) < seconds * 1000) {
        polls += port.waitForBytes(kSlice);
        ++calls;
    }
    const double wallMs = msSince(start);
    // Processor seconds become a share of the wall time: 0.05 s over 5000 ms is 1.0%. The last
    // figure shows how much of the real time the returned poll counts account for.
    std::printf(
        "idle in waitForBytes for %.1f s: processor %.1f%% of one core, %lld calls, "
        "polls counted for %.1f%% of the time\n",
        wallMs / 1000, 100 * (processorSeconds() - processorBefore) * 1000 / wallMs,
        static_cast<long long>(calls), 100.0 * polls * WinSerialPort::kEmptyPollNs / 1e6 / wallMs);
}

// The update request must be answered before the first block goes out. Each block then waits for
// its own reply, so the samples are full round trips with no overlap.
void blocks(WinSerialPort& port, int count) {
    port.write(kUpdateRequest);
    if (!receive(port, 4, false)) {
        std::printf("update request: no answer\n");
        return;
    }
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        // Blocks lie 64 bytes apart: block 1 goes to 0x0840, and block 991 to 0xFFC0, the last
        // such address that fits in 16 bits.
        const auto address = static_cast<uint16_t>(0x0800 + 64 * i);
        const auto start = Clock::now();
        port.write(blockFrames(address, static_cast<uint8_t>(i)));
        if (!receive(port, 4, false)) {
            std::printf("block %d: no reply\n", i);
            return;
        }
        ms.push_back(msSince(start));
    }
    printSpread("block round trip (101 bytes out, 4 back)", ms);
    // 8N1 puts ten bits on the wire for each byte, so 105 bytes are 1050 bits, or 9.11 ms.
    std::printf("  the wire alone at 115200 8N1: %.2f ms\n", 105 * 10 * 1000.0 / 115200);
}

int run(int argc, char** argv) {
    int greetingCount = 50, blockCount = 0;
    double idleSeconds = 5;
    // Takes arguments in pairs: a last option without a value is ignored, and an unknown one is
    // skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--greetings") {
            greetingCount = std::atoi(argv[i + 1]);
        } else if (option == "--blocks") {
            blockCount = std::atoi(argv[i + 1]);
        } else if (option == "--idle-seconds") {
            idleSeconds = std::atof(argv[i + 1]);
        }
    }
    const char* com = std::getenv("KELVARIN_TEST_COM");
    if (com == nullptr) {
        std::fprintf(stderr, "KELVARIN_TEST_COM names no port\n");
        return 2;
    }
    WinSerialPort port;
    if (const MaybeError failure = port.open(com, LineSettings{})) {
        std::fprintf(stderr, "%s\n", failure->description.c_str());
        return 1;
    }
    // Runs before anything is sent, so that no answer from the device is due while it waits.
    probeCommWait(static_cast<HANDLE>(port.nativeHandle()));
    greetings(port, greetingCount);
    if (idleSeconds > 0) {
        idle(port, idleSeconds);
    }
    if (blockCount > 0) {
        blocks(port, blockCount);
    }
    return 0;
}

}  // namespace
}  // namespace kelvarin::testing

int main(int argc, char** argv) {
    return kelvarin::testing::run(argc, argv);
}
