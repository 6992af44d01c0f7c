/*
 * Reads stdin when Qt's notifier says it is readable and passes the bytes on as a signal. It all
 * runs on the event loop, with no thread of its own.
 */
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/qt/KeyboardInput.h"

namespace kelvarin {

namespace {

constexpr size_t kInputChunk = 256;

}  // namespace

struct KeyboardInput::Reader {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
};

KeyboardInput::KeyboardInput() : reader_(std::make_unique<Reader>()) {
    connect(&reader_->notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[kInputChunk];
        // One read for each activation: input beyond 256 bytes leaves stdin readable, and the
        // notifier fires again for it.
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the notifier comes back when there is something to read
        }
        // Both the end of input (0) and a lasting read error (-1) become an empty string, which
        // listeners take as the end.
        emit arrived(std::string(bytes, count > 0 ? static_cast<size_t>(count) : 0));
    });
}

KeyboardInput::~KeyboardInput() = default;

void KeyboardInput::stop() {
    reader_->notifier.setEnabled(false);
}

}  // namespace kelvarin
