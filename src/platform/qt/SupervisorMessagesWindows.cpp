#include <io.h>

#include <QCoreApplication>
#include <QPointer>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/qt/SupervisorMessages.h"

namespace kelvarin {

namespace {

constexpr unsigned kChunk = 256;

}  // namespace

// What the reading thread has read and no one has taken yet (an empty chunk is the end),
// shared with that thread, which may outlive its reader.
struct SupervisorMessages::Reader {
    struct Chunks {
        std::mutex lock;
        std::deque<std::string> read;
    };
    std::shared_ptr<Chunks> chunks = std::make_shared<Chunks>();
};

// The thread stays blocked in its read until the process ends: a pipe's read cannot be
// cancelled from outside. What it reads is there at once for asked(), and the event loop is
// woken to take it.
SupervisorMessages::SupervisorMessages() : reader_(std::make_unique<Reader>()) {
    std::thread([self = QPointer<SupervisorMessages>(this), chunks = reader_->chunks] {
        char bytes[kChunk];
        for (;;) {
            const int count = ::_read(0, bytes, sizeof bytes);
            {
                std::lock_guard<std::mutex> hold(chunks->lock);
                chunks->read.emplace_back(bytes, count > 0 ? static_cast<size_t>(count) : 0);
            }
            QMetaObject::invokeMethod(qApp, [self] {
                if (self) {
                    self->asked();
                }
            });
            if (count <= 0) {
                return;
            }
        }
    }).detach();
}

SupervisorMessages::~SupervisorMessages() = default;

SupervisorMessages::Stop SupervisorMessages::asked() {
    std::deque<std::string> chunks;
    {
        std::lock_guard<std::mutex> hold(reader_->chunks->lock);
        chunks.swap(reader_->chunks->read);
    }
    for (const std::string& chunk : chunks) {
        take(chunk);
    }
    return asked_;
}

}  // namespace kelvarin
