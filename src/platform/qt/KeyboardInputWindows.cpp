#include <io.h>

#include <QCoreApplication>
#include <QPointer>
#include <thread>

#include "platform/qt/KeyboardInput.h"

namespace kelvarin {

namespace {

constexpr unsigned kInputChunk = 256;

}  // namespace

struct KeyboardInput::Reader {
    bool stopped = false;
};

// The thread stays blocked in its read when the input is no longer wanted, until the process
// ends: a console read cannot be cancelled from outside.
KeyboardInput::KeyboardInput() : reader_(std::make_unique<Reader>()) {
    std::thread([self = QPointer<KeyboardInput>(this)] {
        char bytes[kInputChunk];
        for (;;) {
            const int count = ::_read(0, bytes, sizeof bytes);
            const std::string chunk(bytes, count > 0 ? static_cast<size_t>(count) : 0);
            QMetaObject::invokeMethod(qApp, [self, chunk] {
                if (self && !self->reader_->stopped) {
                    emit self->arrived(chunk);
                }
            });
            if (count <= 0) {
                return;
            }
        }
    }).detach();
}

KeyboardInput::~KeyboardInput() = default;

void KeyboardInput::stop() {
    reader_->stopped = true;
}

}  // namespace kelvarin
