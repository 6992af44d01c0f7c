#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/PortScan.h"
#include "fleet/Station.h"
#include "platform/SystemPorts.h"
#include "platform/qt/QtSerialControl.h"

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

  private:
    std::vector<ListedPort> matchedPorts() const;

    std::vector<std::string> patterns_;
    PortLister lister_;
};

// Greets a port whose board was updated, now and then, without reopening it, to tell when that
// board has gone: its device stops answering for a while. Answers on the event loop; the
// greeting is the one a command makes.
class BoardWatch : public QObject {
    Q_OBJECT
  public:
    // Silent this long, the board is taken to have gone.
    static constexpr std::chrono::milliseconds kGoneAfter{3000};
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr std::chrono::milliseconds kAnswerWindow{300};

    // `from`: a board answers there now (a board updated), or none does yet.
    BoardWatch(std::string device, StationHands::WatchFrom from);

  signals:
    // The board stopped answering for kGoneAfter.
    void boardLeft();
    // A device answered after the board had left: another board is there.
    void boardArrived();

  private:
    void greet();
    void listen();

    std::string device_;
    QtSerialControl port_;
    QTimer period_;
    std::chrono::steady_clock::time_point lastAnswer_;
    bool left_ = false;
    bool opened_ = false;  // the port was open at the last greeting
};

}  // namespace kelvarin
