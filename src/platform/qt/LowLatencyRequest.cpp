#include "platform/qt/LowLatencyRequest.h"

#ifdef __linux__
#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#endif

namespace kelvarin {

#ifdef __linux__
namespace {

// The port whose flags a signal handler puts back: one open port a process at a time.
volatile sig_atomic_t armedDescriptor = -1;
volatile sig_atomic_t armedFlags = 0;

}  // namespace

LowLatencyRequest::LowLatencyRequest()
    : readSettings([](int descriptor, serial_struct& settings) {
          return ::ioctl(descriptor, TIOCGSERIAL, &settings) == 0;
      }),
      writeSettings([](int descriptor, const serial_struct& settings) {
          return ::ioctl(descriptor, TIOCSSERIAL, &settings) == 0;
      }) {}

std::optional<int> LowLatencyRequest::operator()(int descriptor) const {
    serial_struct settings{};
    if (!readSettings(descriptor, settings) || (settings.flags & ASYNC_LOW_LATENCY) != 0) {
        return std::nullopt;
    }
    const int found = settings.flags;
    settings.flags |= ASYNC_LOW_LATENCY;
    // Pseudo-terminals and some drivers refuse (ENOTTY, EINVAL): the port
    // still works, only with the driver's own timing, and nothing changed.
    if (!writeSettings(descriptor, settings)) {
        return std::nullopt;
    }
    armedFlags = found;
    armedDescriptor = descriptor;
    return found;
}

void LowLatencyRequest::restore(int descriptor, int flags) const {
    armedDescriptor = -1;
    serial_struct settings{};
    if (readSettings(descriptor, settings) && settings.flags != flags) {
        settings.flags = flags;
        writeSettings(descriptor, settings);
    }
}

void LowLatencyRequest::restoreAfterSignal() {
    const int descriptor = armedDescriptor;
    if (descriptor < 0) {
        return;
    }
    serial_struct settings{};
    if (::ioctl(descriptor, TIOCGSERIAL, &settings) == 0) {
        settings.flags = armedFlags;
        ::ioctl(descriptor, TIOCSSERIAL, &settings);
    }
}
#else
LowLatencyRequest::LowLatencyRequest() = default;

std::optional<int> LowLatencyRequest::operator()(int) const {
    return std::nullopt;
}

void LowLatencyRequest::restore(int, int) const {}

void LowLatencyRequest::restoreAfterSignal() {}
#endif

}  // namespace kelvarin
