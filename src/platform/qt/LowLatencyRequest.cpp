#include "platform/qt/LowLatencyRequest.h"

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace kelvarin {

#ifdef __linux__
LowLatencyRequest::LowLatencyRequest()
    : readSettings([](int descriptor, serial_struct& settings) {
          return ::ioctl(descriptor, TIOCGSERIAL, &settings) == 0;
      }),
      writeSettings([](int descriptor, const serial_struct& settings) {
          return ::ioctl(descriptor, TIOCSSERIAL, &settings) == 0;
      }) {}

void LowLatencyRequest::operator()(int descriptor) const {
    serial_struct settings{};
    if (!readSettings(descriptor, settings) || (settings.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    settings.flags |= ASYNC_LOW_LATENCY;
    // Pseudo-terminals and some drivers refuse (ENOTTY, EINVAL): the port
    // still works, only with the driver's own timing.
    writeSettings(descriptor, settings);
}
#else
LowLatencyRequest::LowLatencyRequest() = default;

void LowLatencyRequest::operator()(int) const {}
#endif

}  // namespace kelvarin
