#pragma once

#include <cstdint>

#include "app/PortSelection.h"
#include "app/Session.h"
#include "app/Shell.h"

namespace kelvarin {

// Owns the shared record and wires the front ends' events to the units.
// Front ends call these handlers and nothing else.
class Controller {
  public:
    Controller(SerialControl& serial, WindowParts window, SettingsStore& settings);

    void load() { shell_.load(); }
    void clickAbout() { shell_.clickAbout(); }
    void clickExit() { shell_.clickExit(); }
    void clickComm(int portNumber) { ports_.clickComm(portNumber); }

    AppState& state() { return session_.state; }
    Session& session() { return session_; }

  private:
    Session session_;
    PortSelection ports_;
    Shell shell_;
};

}  // namespace kelvarin
