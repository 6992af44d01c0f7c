/*
 * Reads the supervisor's messages from stdin without waiting for them. The notifier on the event
 * loop and a wait away from it both call asked(), which drains stdin into take().
 */
#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/qt/SupervisorMessages.h"

namespace kelvarin {

namespace {

constexpr size_t kChunk = 256;

}  // namespace

struct SupervisorMessages::Reader {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    bool closed = false;
};

SupervisorMessages::SupervisorMessages() : reader_(std::make_unique<Reader>()) {
    connect(&reader_->notifier, &QSocketNotifier::activated, this, [this] { asked(); });
}

SupervisorMessages::~SupervisorMessages() = default;

// Reads only what waits, so that a wait away from the event loop can ask too.
SupervisorMessages::Stop SupervisorMessages::asked() {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    // A timeout of 0 makes poll() return at once when nothing waits.
    while (!reader_->closed && ::poll(&input, 1, 0) > 0) {
        char bytes[kChunk];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        // Neither error means the end, so poll() is asked again.
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // 0 is the end of the input; other read errors are treated alike.
        if (count <= 0) {
            reader_->closed = true;
            // A closed stdin stays readable and would keep waking the loop.
            reader_->notifier.setEnabled(false);
            take({});
            break;
        }
        take(std::string(bytes, static_cast<size_t>(count)));
    }
    return asked_;
}

}  // namespace kelvarin
