#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PortScan.h"
#include "fleet/Station.h"
#include "platform/Clock.h"
#include "platform/SystemPorts.h"
#include "platform/qt/SystemSerialControl.h"

namespace kelvarin {

// The ports a station serves: the USB serial ports, or only what its --port patterns name
// (device paths or glob patterns such as /dev/serial/by-id/usb-FTDI_* or /dev/ttyUSB[0-3]),
// whether or not they are USB ports. Every name is listed with the device it resolves to: two
// names of one device are one board to the station.
class PortWatch : public StationPorts {
  public:
    PortWatch(std::vector<std::string> patterns, PortLister lister);

    // The ports there now, in the order listed or matched.
    std::vector<ListedPort> list() override;

    // Where a change to what the patterns name would show: their folders, and the folders of
    // the devices their names led to at the last listing (a link's device may go, the link
    // staying). Sorted; nothing without patterns: the system's events tell of USB ports.
    std::vector<std::string> foldersToWatch() const;

  private:
    std::vector<ListedPort> matchedPorts() const;

    std::vector<std::string> patterns_;
    PortLister lister_;
    std::vector<std::string> lastDevices_;
};

// "COM5", "com1?", "COM*": a name Windows gives its serial ports, wildcards allowed. On Windows
// the station matches such a pattern against the system's list of ports, which are no files.
bool isComPattern(const std::string& pattern);

// The folders in which a name matching one of `patterns` would appear or go, each the nearest
// that exists: a pattern's own folder, or the ancestor of a folder not made yet (re-asked once
// it is); for a pattern with wildcards in its folder part, every folder they match and those
// in which another could appear. Absolute, sorted, each once.
std::vector<std::string> patternFolders(const std::vector<std::string>& patterns);

// Greets a port whose board was updated, now and then, to tell when that board has gone: its
// device stops answering for a while. The port is open only while a greeting awaits its answer.
// Answers on the event loop; the greeting is the one a command makes. Its times are the clock's.
class BoardWatch : public QObject {
    Q_OBJECT
  public:
    // Silent this long, the board is taken to have gone.
    static constexpr std::chrono::milliseconds kGoneAfter{3000};
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr std::chrono::milliseconds kAnswerWindow{300};

    // `from`: a board answers there now (a board updated), or none does yet. The first
    // greeting is kPeriod after.
    BoardWatch(std::string device, StationHands::WatchFrom from, Clock& clock);

    // Greets or listens, whichever is due by the clock. The watch's timer calls it when one
    // is; an early or extra call does nothing.
    void catchUp();

  signals:
    // The board stopped answering for kGoneAfter.
    void boardLeft();
    // A device answered after the board had left: another board is there.
    void boardArrived();

  private:
    void greet(std::chrono::milliseconds now);
    void listen(std::chrono::milliseconds now);
    void waitForNextDue(std::chrono::milliseconds now);

    std::string device_;
    Clock& clock_;
    SystemSerialControl port_;
    QTimer nextDue_;
    std::chrono::milliseconds nextGreeting_;
    std::optional<std::chrono::milliseconds> listenAt_;  // while a greeting awaits its answer
    std::chrono::milliseconds lastAnswer_;
    bool left_ = false;
};

}  // namespace kelvarin
