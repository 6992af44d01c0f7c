#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvarin {

// Tells when serial ports may have appeared, gone or changed, without looking at them on a
// timer: udev's events for ttys, and a watch on folders where names of ports live (links,
// device nodes). Where udev is not running (a container), it can compare the names of the
// USB serial ports in /dev every second instead: a few directory reads, no walk of sysfs.
// A folder may show a node or link before udev has published the port's names and identity;
// udev's own event, sent once it has, tells again. Where udev does not run, a change is told
// again a moment later, twice, for whatever else comes late. Not with udev: each telling lists
// every port, and in the QEMU guest two more listings per plug doubled the time to the first
// block.
class PortEvents : public QObject {
    Q_OBJECT
  public:
    // What tells of the system's own ports.
    enum class SystemSource { Udev, Poll, None };

    // A change is told after kGather (one telling for a burst of events), then, without udev,
    // again after each of kAgainAfter.
    static constexpr std::chrono::milliseconds kGather{20};
    static constexpr std::chrono::milliseconds kAgainAfter[] = {std::chrono::milliseconds{300},
                                                                std::chrono::milliseconds{1000}};
    static constexpr std::chrono::milliseconds kPollEvery{1000};

    struct Setup {
        // The folders to watch, asked again after every change: one may appear or go.
        std::function<std::vector<std::string>()> folders = [] {
            return std::vector<std::string>{};
        };
        // Listen to udev when it runs.
        bool udev = true;
        // Where udev does not run, compare the names these wildcards match (in the folder
        // before the last '/') every kPollEvery; on Windows, the names of the port list.
        std::vector<std::string> polledNames = {"/dev/serial/by-id/*", "/dev/ttyUSB*",
                                                "/dev/ttyACM*"};
        bool pollWithoutUdev = true;
    };

    explicit PortEvents(Setup setup, QObject* parent = nullptr);
    ~PortEvents() override;

    SystemSource systemSource() const { return source_; }
    // Watches the folders the setup names now; done after every change too.
    void watchFolders();
    // The folders watched now, sorted.
    std::vector<std::string> watchedFolders() const;

  signals:
    void changed();

  private:
    class Udev;

    void somethingChanged();
    void tell();
    void poll();
    std::vector<std::string> polledNamesNow() const;

    Setup setup_;
    SystemSource source_ = SystemSource::None;
    std::unique_ptr<Udev> udev_;
    std::unique_ptr<QSocketNotifier> udevNotifier_;
    QFileSystemWatcher folders_;
    QTimer gather_;
    std::array<QTimer, std::size(kAgainAfter)> again_;
    QTimer poll_;
    std::vector<std::string> lastPolled_;
};

}  // namespace kelvarin
