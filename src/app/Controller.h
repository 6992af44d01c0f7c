#pragma once

#include <cstdint>

#include "app/PortSelection.h"
#include "app/Session.h"
#include "app/Shell.h"
#include "link/ByteIo.h"
#include "link/Connection.h"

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
    void clickQuery() { connection_.clickQuery(); }

    AppState& state() { return session_.state; }
    Session& session() { return session_; }
    ByteIo& io() { return io_; }
    Connection& connection() { return connection_; }

  private:
    Session session_;
    PortSelection ports_;
    Shell shell_;
    ByteIo io_;
    Connection connection_;
};

}  // namespace kelvarin
