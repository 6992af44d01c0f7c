/*
 * Sets the start-up defaults, then lets the stored port choice override them, and handles the
 * About and Exit clicks.
 */
#include "app/Shell.h"

#include "app/PortSelection.h"

namespace kelvarin {

void Shell::load() {
    s_.state.BaudRate = 115200;
    s_.state.TimerMode = 0;
    s_.state.MonitorOn = 0;
    s_.state.PortNumber = 5;
    ports_.restore();
}

void Shell::clickAbout() {
    s_.window.messageBox.show(kAboutText, MessageStyle::OkCancelInformation);
}

void Shell::clickExit() {
    s_.window.frmMain.endProgram();
}

}  // namespace kelvarin
