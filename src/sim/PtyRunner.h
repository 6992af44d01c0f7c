#pragma once

// Serves the simulated boot loader on a pseudo-terminal: the host opens the slave side as
// its serial port, the runner reads and writes the master side. Or it serves a terminal that
// exists already (ttyPath), such as a USB gadget's, whose other end the host opens.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/DeviceModel.h"
#include "sim/LineFaults.h"

namespace kelvarin::sim {

inline constexpr long kBaudRate = 115200;
inline constexpr long kBitsPerByte = 10;  // 8N1: start bit, 8 data bits, stop bit
inline constexpr double kByteTimeUs = 1e6 * kBitsPerByte / kBaudRate;  // 86.8 us
inline constexpr std::chrono::nanoseconds kByteTime{
    (1'000'000'000LL * kBitsPerByte + kBaudRate / 2) / kBaudRate};

// Writes data under a unique temporary name beside path, then renames it over path: a reader
// never sees half a file, and two writers never share a temporary. Returns the reason it
// failed, or nothing; a failure leaves no temporary file behind.
std::optional<std::string> writeFileReplacing(const std::string& path, std::string_view data);

struct RunnerOptions {
    DeviceOptions device{};
    std::string dumpPath{};         // empty: no dump
    std::string flashAtExitPath{};  // the flash as it is when the simulator ends
    std::optional<std::uint64_t> hangupAfter{};
    std::chrono::milliseconds replyDelay{0};
    std::chrono::milliseconds answerDelay{0};
    bool baudPace = false;
    std::string chatterText{};  // empty: no chatter
    std::chrono::milliseconds chatterPeriod{1000};
    std::uint64_t streamRate = 0;  // bytes per second; 0: no stream
    bool once = false;
    std::chrono::milliseconds strayDelay{0};  // from the answer leaving to the stray bytes
    double splitRate = 0.0;                   // chance that a reply frame is cut in two
    std::chrono::milliseconds splitGap{200};  // from the first part leaving to the second
    bool trickle = false;                     // each byte written alone, a byte time apart
    std::chrono::milliseconds latency{0};     // adapter's latency timer; 0: none
    double dropRate = 0.0;                    // chance that a byte from the host is lost
    // Serve this terminal instead of a new pseudo-terminal. Its host is there from the start and
    // for good: once, and the hang-up, which wait for the host to close, do not apply.
    std::string ttyPath{};
};

struct RunSummary {
    std::uint64_t protocolErrors = 0;
    bool dumpFailed = false;
    bool hungUp = false;
};

class PtyRunner {
  public:
    using Clock = std::chrono::steady_clock;
    // Receives one line per protocol error, failed dump or hang-up of a served terminal,
    // without a prefix.
    using Reporter = std::function<void(const std::string&)>;

    PtyRunner(RunnerOptions options, Reporter report);
    ~PtyRunner();
    PtyRunner(const PtyRunner&) = delete;
    PtyRunner& operator=(const PtyRunner&) = delete;

    // Creates the pseudo-terminal, or opens ttyPath, in raw mode 8N1. Returns the reason it
    // failed, or nothing.
    std::optional<std::string> open();
    // What the host opens as its serial port: the pseudo-terminal's slave, or ttyPath.
    const std::string& hostPath() const { return hostPath_; }

    // Serves until stop is set, the host closes the port (with `once`), the hang-up, or a
    // served terminal hangs up (its other end went away).
    // hangupAfter N: once N blocks are accepted, the next byte from the host closes the master.
    RunSummary run(const std::atomic<bool>& stop);

    const DeviceModel& model() const { return model_; }
    // How many times the runner has seen the host close the port; safe from another thread,
    // for a host that must know its close was seen before it opens the port again.
    std::uint64_t hostClosesSeen() const { return hostCloses_.load(); }
    // Writes the flash, whatever it holds, to flashAtExitPath; false if that failed.
    bool writeFlashAtExit();

  private:
    struct PendingInput {
        char byte;
        Clock::time_point due;
    };
    struct PendingOutput {
        std::string bytes;
        Clock::time_point notBefore;
        Clock::duration gap{};  // at least this long after the previous output's last byte left
        std::size_t sent = 0;
    };

    std::optional<std::string> openPseudoTerminal();
    std::optional<std::string> openTerminal();
    void waitForEvent();
    Clock::duration timeUntilNextEvent(Clock::time_point now) const;
    void readInput();
    void processInput(bool all);
    void handleFeed(const FeedResult& result);
    void enqueue(std::string bytes, std::chrono::milliseconds delay);
    void enqueueAfterGap(std::string bytes, std::chrono::milliseconds gap);
    void enqueueReply(const std::string& bytes);
    void produceTimedOutput();
    void produceChatter(Clock::time_point now);
    void produceStream(Clock::time_point now);
    void writeDueOutput();
    bool deviceCanSend() const;
    void deliverHeld();
    Clock::time_point tickAfter(Clock::time_point time) const;
    Clock::time_point releaseTime(const PendingOutput& output) const;
    void hostOpened();
    void hostClosed();
    void startTalking();
    void hangUp();
    void writeDump();
    void closeLine();

    RunnerOptions options_;
    Reporter report_;
    DeviceModel model_;
    LineFaults faults_;
    int line_ = -1;  // the device's end: the pseudo-terminal's master, or the served terminal
    std::string hostPath_;
    bool hostOpen_ = false;
    bool everOpened_ = false;
    bool done_ = false;
    bool hangupPending_ = false;
    bool waitingForRoom_ = false;  // the pty buffer was full
    std::deque<PendingInput> input_;
    std::deque<PendingOutput> output_;
    Clock::time_point inputWireTime_{};
    Clock::time_point lineFree_{};  // when the last paced output byte left the line
    Clock::time_point lastNotBefore_{};
    Clock::time_point lastByteLeft_{};  // when the device last handed a byte to the line
    std::string held_;                  // bytes the adapter holds until its next tick
    Clock::time_point timerStart_{};    // the adapter's ticks are timerStart_ + k * latency
    Clock::time_point deliveryTick_{};
    bool talking_ = false;  // chatter and stream are on
    Clock::time_point chatterNext_{};
    Clock::time_point streamStart_{};
    std::uint64_t streamSent_ = 0;
    std::uint64_t streamLineNumber_ = 0;
    std::string streamLine_;
    RunSummary summary_;
    std::atomic<std::uint64_t> hostCloses_{0};
};

}  // namespace kelvarin::sim
