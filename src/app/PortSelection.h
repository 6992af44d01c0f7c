#pragma once

#include <string>

#include "core/Session.h"

namespace kelvarin {

// The "Communication" menu: COM1 to COM4, or a serial device by its path (the
// USB ports the window lists), remembered between runs.
class PortSelection {
  public:
    explicit PortSelection(Session& session) : s_(session) {}

    // Click of Comm_1 .. Comm_4.
    void clickComm(int portNumber);
    // Click of a device's item: /dev/ttyUSB0 in place of COMn.
    void clickCommDevice(const std::string& path);
    // Last step of start-up: selects the stored choice, if it names a menu item
    // or a device.
    void restore();
    // Start-up for a run on a port of its own: the stored choice is read, and left unselected.
    void readStoredChoice();

  private:
    MenuItem& item(int portNumber);
    void markComm(int portNumber);

    Session& s_;
};

}  // namespace kelvarin
