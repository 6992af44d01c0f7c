#pragma once

#include "core/Session.h"

namespace kelvarin {

// The "Communication" menu: COM1 to COM4, remembered between runs.
class PortSelection {
  public:
    explicit PortSelection(Session& session) : s_(session) {}

    // Click of Comm_1 .. Comm_4.
    void clickComm(int portNumber);
    // Last step of start-up: selects the stored choice, if it names a menu item.
    void restore();

  private:
    MenuItem& item(int portNumber);

    Session& s_;
};

}  // namespace kelvarin
