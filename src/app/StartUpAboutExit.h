#pragma once

#include <string>

#include "core/Session.h"

namespace kelvarin {

class PortSelection;

// Four lines, each ended by a lone carriage return.
inline const std::string kAboutText =
    "Versione 2.0\r"
    "\r"
    "Author: the Kelvarin developers\r"
    "Copyright (C) 2026 the Kelvarin developers. All rights reserved.\r";

// Start-up, About and Exit.
class StartUpAboutExit {
  public:
    StartUpAboutExit(Session& session, PortSelection& ports) : s_(session), ports_(ports) {}

    // Runs once, before the window is first shown. A run on a port of its own (the command
    // line's --port) reads the stored choice without selecting it: the log names the port used.
    enum class StoredPort { Selected, ReadOnly };
    void load(StoredPort stored = StoredPort::Selected);
    void clickAbout();
    void clickExit();

  private:
    Session& s_;
    PortSelection& ports_;
};

}  // namespace kelvarin
