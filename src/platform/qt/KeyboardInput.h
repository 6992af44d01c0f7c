#pragma once

#include <QObject>
#include <memory>
#include <string>

namespace kelvarin {

// What arrives on stdin (keys typed, or piped input), told on the event loop as it comes.
class KeyboardInput : public QObject {
    Q_OBJECT
  public:
    KeyboardInput();
    ~KeyboardInput() override;
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

    // Nothing more is told. On Windows the reader stays blocked in its read until the process
    // ends; what it reads then is dropped.
    void stop();

  signals:
    // Some bytes; none when the input has ended.
    void arrived(const std::string& bytes);

  private:
    // A notifier on stdin on POSIX; on Windows, where a console or a pipe has none, a thread.
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace kelvarin
