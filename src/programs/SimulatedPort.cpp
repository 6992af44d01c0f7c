#include "programs/SimulatedPort.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "sim/PtyRunner.h"  // its line time: both demos pace alike

namespace kelvarin {

namespace {
// The error number of the classic communications control for an opening of an open port.
constexpr int kPortAlreadyOpen = 8005;
}  // namespace

LineClock LineClock::steady() {
    return {[] { return std::chrono::steady_clock::now().time_since_epoch(); },
            [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }};
}

SimulatedPort::SimulatedPort(sim::DeviceOptions device, LineClock clock)
    : device_(std::move(device)), clock_(std::move(clock)) {}

MaybeError SimulatedPort::open(const std::string& device, const LineSettings&) {
    if (open_) {
        return PlatformError{kPortAlreadyOpen, device + ": the port is already open"};
    }
    open_ = true;
    return std::nullopt;
}

void SimulatedPort::close() {
    if (!open_) {
        return;
    }
    deviceCatchesUp(std::chrono::nanoseconds::max());
    device_.reset();
    toHost_.clear();
    toDeviceFree_ = toHostFree_ = std::chrono::nanoseconds{0};
    open_ = false;
}

// A burst leaves back to back, behind whatever is still on its way.
void SimulatedPort::write(std::string_view bytes) {
    if (!open_) {
        return;
    }
    auto arrival = std::max(toDeviceFree_, clock_.now());
    for (const char byte : bytes) {
        arrival += sim::kByteTime;
        toDevice_.push_back({arrival, byte});
    }
    toDeviceFree_ = arrival;
}

std::string SimulatedPort::read() {
    if (!open_) {
        return {};
    }
    const auto now = clock_.now();
    deviceCatchesUp(now);
    std::string arrived;
    while (readableBy(now)) {
        arrived += toHost_.front().byte;
        toHost_.pop_front();
    }
    return arrived;
}

int64_t SimulatedPort::waitForBytes(int64_t emptyPolls) {
    if (!open_) {
        return std::max<int64_t>(emptyPolls, 1);  // nothing can come: the wait is over
    }
    const int64_t polls = std::clamp<int64_t>(emptyPolls, 1, kLongestWait / kEmptyPoll);
    const auto start = clock_.now();
    const auto deadline = start + polls * kEmptyPoll;
    auto now = start;
    deviceCatchesUp(now);
    while (!readableBy(now) && now < deadline) {
        clock_.sleep(std::min(deadline, nextArrival()) - now);
        now = clock_.now();
        deviceCatchesUp(now);
    }
    return std::max<int64_t>((now - start) / kEmptyPoll, 1);
}

// One byte at a time, so that each output is ready when the byte that drew it arrived, however
// late this call comes.
void SimulatedPort::deviceCatchesUp(std::chrono::nanoseconds now) {
    while (!toDevice_.empty() && toDevice_.front().arrival <= now) {
        const TimedByte taken = toDevice_.front();
        toDevice_.pop_front();
        for (const auto& output : device_.feed(std::string_view(&taken.byte, 1)).outputs) {
            deviceSends(output.bytes, taken.arrival);
        }
    }
}

void SimulatedPort::deviceSends(const std::string& bytes, std::chrono::nanoseconds ready) {
    auto arrival = std::max(toHostFree_, ready);
    for (const char byte : bytes) {
        arrival += sim::kByteTime;
        toHost_.push_back({arrival, byte});
    }
    toHostFree_ = arrival;
}

bool SimulatedPort::readableBy(std::chrono::nanoseconds now) const {
    return !toHost_.empty() && toHost_.front().arrival <= now;
}

std::chrono::nanoseconds SimulatedPort::nextArrival() const {
    auto next = std::chrono::nanoseconds::max();
    if (!toHost_.empty()) {
        next = toHost_.front().arrival;
    }
    if (!toDevice_.empty()) {
        next = std::min(next, toDevice_.front().arrival);
    }
    return next;
}

}  // namespace kelvarin
