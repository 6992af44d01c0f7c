#include "sim/PtyRunner.h"
#include "sim/TimerSlack.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvarin::sim {

namespace {

using namespace std::chrono_literals;
using Clock = PtyRunner::Clock;

constexpr auto kMaxPollWait = 5ms;  // bounds the reaction to the stop flag
constexpr auto kIdleSleep = 1ms;    // while no host has the slave open
constexpr auto kInputBatch = 1ms;   // the longest a due byte from the host waits
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxStreamChunk = 4096;  // stream bytes queued at once; more is dropped
constexpr auto kStreamTick = 1ms;              // a fast stream goes out in batches this far apart
constexpr std::string_view kStreamText =
    " ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789\r\n";
constexpr int kStreamNumberWidth = 8;
constexpr std::size_t kAdapterBuffer = 4096;  // held bytes beyond which the device waits
constexpr int kTempNameAttempts = 16;

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void makeRaw(termios& settings) {
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
}

timespec toTimespec(Clock::duration wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    constexpr long long kNanosPerSecond = 1'000'000'000;
    return timespec{static_cast<time_t>(ns / kNanosPerSecond),
                    static_cast<long>(ns % kNanosPerSecond)};
}

// Exclusive creation: a name that exists, a planted link included, is never written through.
int createUniqueTemp(const std::string& path, std::string& temporary) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08X.tmp", static_cast<unsigned>(random()));
        temporary = path + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Returns 0 or the errno of the first failure; closes fd in any case.
int writeAndClose(int fd, std::string_view data) {
    int error = 0;
    std::size_t done = 0;
    while (done < data.size() && error == 0) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0) {
            error = EIO;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

}  // namespace

std::optional<std::string> writeFileReplacing(const std::string& path, std::string_view data) {
    const auto failure = [&path](int error) { return path + ": " + std::strerror(error); };
    std::string temporary;
    const int fd = createUniqueTemp(path, temporary);
    if (fd < 0) {
        return failure(errno);
    }
    int error = writeAndClose(fd, data);
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure(error);
    }
    return std::nullopt;
}

PtyRunner::PtyRunner(RunnerOptions options, Reporter report)
    : options_(std::move(options)),
      report_(std::move(report)),
      model_(options_.device),
      faults_(options_.dropRate, options_.splitRate, options_.device.seed) {}

PtyRunner::~PtyRunner() {
    closeLine();
}

std::optional<std::string> PtyRunner::open() {
    return options_.ttyPath.empty() ? openPseudoTerminal() : openTerminal();
}

std::optional<std::string> PtyRunner::openPseudoTerminal() {
    line_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (line_ < 0) {
        return systemError("posix_openpt");
    }
    termios settings{};
    const char* name = nullptr;
    if (grantpt(line_) != 0 || unlockpt(line_) != 0 || (name = ptsname(line_)) == nullptr ||
        tcgetattr(line_, &settings) != 0) {
        const std::string error = systemError("pseudo-terminal set-up");
        closeLine();
        return error;
    }
    hostPath_ = name;
    makeRaw(settings);
    if (tcsetattr(line_, TCSANOW, &settings) != 0 ||
        fcntl(line_, F_SETFL, fcntl(line_, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(line_, F_SETFD, FD_CLOEXEC) != 0) {
        const std::string error = systemError("pseudo-terminal raw mode");
        closeLine();
        return error;
    }
    return std::nullopt;
}

// A terminal's other end gives no sign of being opened or closed, so the host counts as there.
// What was waiting in it from before is not for this device.
std::optional<std::string> PtyRunner::openTerminal() {
    const std::string& path = options_.ttyPath;
    line_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line_ < 0) {
        return systemError(path.c_str());
    }
    termios settings{};
    if (tcgetattr(line_, &settings) != 0) {
        const std::string error =
            errno == ENOTTY ? path + ": not a terminal" : systemError(path.c_str());
        closeLine();
        return error;
    }
    makeRaw(settings);
    if (tcsetattr(line_, TCSANOW, &settings) != 0 || tcflush(line_, TCIOFLUSH) != 0) {
        const std::string error = systemError(path.c_str());
        closeLine();
        return error;
    }
    hostPath_ = path;
    hostOpened();
    return std::nullopt;
}

RunSummary PtyRunner::run(const std::atomic<bool>& stop) {
    reduceTimerSlack();
    timerStart_ = Clock::now();
    while (!stop.load() && !done_ && line_ >= 0) {
        waitForEvent();
        if (done_) {
            break;
        }
        processInput(false);
        produceTimedOutput();
        writeDueOutput();
    }
    return summary_;
}

// While no host has the slave open the master reports POLLHUP at once, so that state is
// polled without waiting and followed by a short sleep instead.
void PtyRunner::waitForEvent() {
    pollfd entry{line_, POLLIN, 0};
    if (waitingForRoom_) {
        entry.events |= POLLOUT;
    }
    const timespec timeout =
        toTimespec(hostOpen_ ? timeUntilNextEvent(Clock::now()) : Clock::duration::zero());
    if (ppoll(&entry, 1, &timeout, nullptr) < 0) {
        return;  // interrupted: the caller looks at the stop flag
    }
    if (entry.revents & POLLIN) {
        readInput();
    }
    if ((entry.revents & POLLHUP) && !options_.ttyPath.empty()) {
        processInput(true);
        report_(options_.ttyPath + " hung up");
        done_ = true;
        return;
    }
    if (entry.revents & POLLHUP) {
        if (!hostOpen_ && !input_.empty()) {
            hostOpened();  // opened, written and closed between two looks
        }
        if (hostOpen_) {
            hostClosed();
        }
        std::this_thread::sleep_for(kIdleSleep);
        return;
    }
    if (!hostOpen_) {
        hostOpened();
    }
}

Clock::duration PtyRunner::timeUntilNextEvent(Clock::time_point now) const {
    Clock::time_point next = now + kMaxPollWait;
    if (!input_.empty()) {
        // Paced bytes are taken in batches: a wake-up a byte costs a loaded machine more than
        // the answers need. The last byte queued is taken at its own time, so a reply still
        // starts when the last bit of what the host sent has arrived.
        next = std::min(next, std::min(input_.back().due, input_.front().due + kInputBatch));
    }
    if (!output_.empty() && deviceCanSend()) {
        next = std::min(next, releaseTime(output_.front()));
    }
    if (!held_.empty()) {
        next = std::min(next, deliveryTick_);
    }
    if (talking_ && !options_.chatterText.empty()) {
        next = std::min(next, chatterNext_);
    }
    if (talking_ && options_.streamRate > 0 && output_.empty()) {
        const double rate = static_cast<double>(options_.streamRate);
        const double batch =
            std::max(1.0, rate * std::chrono::duration<double>(kStreamTick).count());
        const std::chrono::duration<double> offset{(static_cast<double>(streamSent_) + batch) /
                                                   rate};
        next = std::min(next, streamStart_ + std::chrono::duration_cast<Clock::duration>(offset));
    }
    return std::max(next - now, Clock::duration::zero());
}

// With pacing each byte is due when its last bit would have arrived on a 115200 baud line.
void PtyRunner::readInput() {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t count = ::read(line_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;  // EAGAIN: drained; EIO: the host left, which poll reports as POLLHUP
        }
        const auto now = Clock::now();
        for (ssize_t i = 0; i < count; ++i) {
            auto due = now;
            if (options_.baudPace) {
                inputWireTime_ = std::max(inputWireTime_, now) + kByteTime;
                due = inputWireTime_;
            }
            input_.push_back({buffer[i], due});
        }
    }
}

void PtyRunner::processInput(bool all) {
    const auto now = Clock::now();
    bool arrived = false;
    std::string kept;
    while (!input_.empty() && (all || input_.front().due <= now)) {
        arrived = true;
        if (!faults_.loseByte()) {
            kept += input_.front().byte;
        }
        input_.pop_front();
    }
    if (!arrived) {
        return;
    }
    if (hangupPending_) {
        return hangUp();  // the host sent, even if the line lost it
    }
    handleFeed(model_.feed(kept));
}

void PtyRunner::handleFeed(const FeedResult& result) {
    for (const auto& error : result.errors) {
        ++summary_.protocolErrors;
        report_(error.message);
    }
    for (const auto& output : result.outputs) {
        switch (output.kind) {
            case OutputKind::QueryAnswer:
                enqueue(output.bytes, options_.answerDelay);
                startTalking();
                break;
            case OutputKind::ReplyFrame:
                enqueueReply(output.bytes);
                break;
            case OutputKind::StrayAfterAnswer:
                enqueueAfterGap(output.bytes, options_.strayDelay);
                break;
            case OutputKind::Echo:
            case OutputKind::ExtraAfterBlock:
                enqueue(output.bytes, std::chrono::milliseconds::zero());
                break;
        }
    }
    if (model_.mode() != Mode::Command) {
        talking_ = false;  // a boot loader in an update does not chatter
    }
    if (result.updateComplete) {
        writeDump();
    }
    if (options_.hangupAfter && model_.acceptedBlocks() >= *options_.hangupAfter) {
        hangupPending_ = true;
    }
}

// Each delay counts from the previous output's release, so that two reply frames in a row
// are each preceded by the delay.
void PtyRunner::enqueue(std::string bytes, std::chrono::milliseconds delay) {
    if (bytes.empty()) {
        return;
    }
    lastNotBefore_ = std::max(Clock::now(), lastNotBefore_) + delay;
    output_.push_back({std::move(bytes), lastNotBefore_});
}

// Counted from when the previous bytes really left, which pacing, trickling or a delay before
// them may have put off: the host sees the gap whatever came before.
void PtyRunner::enqueueAfterGap(std::string bytes, std::chrono::milliseconds gap) {
    if (bytes.empty()) {
        return;
    }
    enqueue(std::move(bytes), gap);
    output_.back().gap = gap;
}

void PtyRunner::enqueueReply(const std::string& bytes) {
    const std::size_t cut = faults_.cutPoint(bytes.size());
    if (cut == 0) {
        return enqueue(bytes, options_.replyDelay);
    }
    enqueue(bytes.substr(0, cut), options_.replyDelay);
    enqueueAfterGap(bytes.substr(cut), options_.splitGap);
}

void PtyRunner::startTalking() {
    if (talking_) {
        return;
    }
    talking_ = true;
    const auto now = Clock::now();
    chatterNext_ = now + options_.chatterPeriod;
    streamStart_ = now;
    streamSent_ = 0;
}

void PtyRunner::produceTimedOutput() {
    if (!talking_ || !hostOpen_) {
        return;
    }
    const auto now = Clock::now();
    produceChatter(now);
    produceStream(now);
}

void PtyRunner::produceChatter(Clock::time_point now) {
    if (options_.chatterText.empty() || now < chatterNext_) {
        return;
    }
    enqueue(options_.chatterText, std::chrono::milliseconds::zero());
    chatterNext_ += options_.chatterPeriod;
    if (chatterNext_ <= now) {
        chatterNext_ = now + options_.chatterPeriod;  // fell behind: no catch-up burst
    }
}

// Byte n of the stream is due at streamStart_ + n / rate: an absolute schedule, so late
// wake-ups do not lower the rate.
void PtyRunner::produceStream(Clock::time_point now) {
    if (options_.streamRate == 0 || !output_.empty()) {
        return;
    }
    const std::chrono::duration<double> elapsed = now - streamStart_;
    const auto due = static_cast<std::uint64_t>(elapsed.count() * options_.streamRate);
    if (due <= streamSent_) {
        return;
    }
    streamSent_ = std::max(streamSent_, due - std::min<std::uint64_t>(due, kMaxStreamChunk));
    std::string bytes;
    while (streamSent_ + bytes.size() < due) {
        if (streamLine_.empty()) {
            char number[kStreamNumberWidth + 8];
            std::snprintf(number, sizeof number, "stream %0*llu", kStreamNumberWidth,
                          static_cast<unsigned long long>(++streamLineNumber_));
            streamLine_ = std::string(number) + std::string(kStreamText);
        }
        const std::size_t take =
            std::min<std::size_t>(due - streamSent_ - bytes.size(), streamLine_.size());
        bytes += streamLine_.substr(0, take);
        streamLine_.erase(0, take);
    }
    streamSent_ = due;
    enqueue(std::move(bytes), std::chrono::milliseconds::zero());
}

// The device hands its bytes to the line: straight to the host, or with a latency timer to the
// adapter, which holds them until its tick.
void PtyRunner::writeDueOutput() {
    waitingForRoom_ = false;
    const bool byteByByte = options_.baudPace || options_.trickle;
    while (!output_.empty() && line_ >= 0 && deviceCanSend()) {
        auto& front = output_.front();
        const auto release = releaseTime(front);
        const auto now = Clock::now();
        if (now < release) {
            break;
        }
        const std::size_t count = byteByByte ? 1 : front.bytes.size() - front.sent;
        std::size_t handed = count;
        if (options_.latency > std::chrono::milliseconds::zero()) {
            if (held_.empty()) {
                deliveryTick_ = tickAfter(now);
            }
            held_.append(front.bytes, front.sent, count);
        } else {
            const ssize_t written = ::write(line_, front.bytes.data() + front.sent, count);
            if (written <= 0) {
                waitingForRoom_ = errno == EAGAIN;
                break;  // EIO: the host left, which poll reports as POLLHUP
            }
            handed = static_cast<std::size_t>(written);
        }
        if (options_.baudPace) {
            lineFree_ = release;
        }
        lastByteLeft_ = Clock::now();  // a pause before the write must not shorten the next gap
        front.sent += handed;
        if (front.sent == front.bytes.size()) {
            output_.pop_front();
        }
    }
    deliverHeld();
}

bool PtyRunner::deviceCanSend() const {
    return !waitingForRoom_ && held_.size() < kAdapterBuffer;
}

// Everything held goes in one write; what a full pty does not take waits for the next tick.
void PtyRunner::deliverHeld() {
    if (held_.empty() || line_ < 0) {
        return;
    }
    const auto now = Clock::now();
    if (now < deliveryTick_) {
        return;
    }
    const ssize_t written = ::write(line_, held_.data(), held_.size());
    if (written > 0) {
        held_.erase(0, static_cast<std::size_t>(written));
    }
    if (!held_.empty()) {
        deliveryTick_ = tickAfter(now);
    }
}

// The first tick strictly after time, on the free-running grid.
Clock::time_point PtyRunner::tickAfter(Clock::time_point time) const {
    const auto periods = (time - timerStart_) / options_.latency;
    return timerStart_ + (periods + 1) * options_.latency;
}

// Paced, a byte is handed over when its last bit would arrive: it starts when the line is free
// and it is ready, and takes one byte time. A late wake-up does not move the schedule, except
// that trickling never hands two bytes over less than a byte time apart.
Clock::time_point PtyRunner::releaseTime(const PendingOutput& output) const {
    auto ready = output.notBefore;
    if (output.sent == 0 && output.gap > Clock::duration::zero()) {
        ready = std::max(ready, lastByteLeft_ + output.gap);
    }
    if (options_.baudPace) {
        ready = std::max(lineFree_, ready) + kByteTime;
    }
    if (options_.trickle) {
        ready = std::max(ready, lastByteLeft_ + kByteTime);
    }
    return ready;
}

void PtyRunner::hostOpened() {
    hostOpen_ = true;
    everOpened_ = true;
}

// Bytes that the host wrote before it closed still count, paced or not.
void PtyRunner::hostClosed() {
    processInput(true);
    model_.reset();
    input_.clear();
    output_.clear();
    held_.clear();
    talking_ = false;
    waitingForRoom_ = false;
    lastNotBefore_ = {};
    hostOpen_ = false;
    ++hostCloses_;
    if (options_.once && everOpened_) {
        done_ = true;
    }
}

// Closing the master discards what the host has not read yet, so the adapter goes away only
// when the host sends again: it has read the last accepted block's reply, and what it sends
// now (the next block, or the end frame) is lost.
void PtyRunner::hangUp() {
    closeLine();
    summary_.hungUp = true;
    done_ = true;
}

void PtyRunner::writeDump() {
    if (options_.dumpPath.empty()) {
        return;
    }
    if (const auto error = writeFileReplacing(options_.dumpPath, model_.flash())) {
        summary_.dumpFailed = true;
        report_("cannot write the dump: " + *error);
    }
}

bool PtyRunner::writeFlashAtExit() {
    if (options_.flashAtExitPath.empty()) {
        return true;
    }
    const auto error = writeFileReplacing(options_.flashAtExitPath, model_.flash());
    if (error) {
        report_("cannot write the flash at exit: " + *error);
    }
    return !error;
}

void PtyRunner::closeLine() {
    if (line_ >= 0) {
        ::close(line_);
        line_ = -1;
    }
}

}  // namespace kelvarin::sim
