/*
 * Prepares the session at start-up and serves About and Exit. The defaults, including an empty
 * device path, must be set before restore, which may replace the port with the stored choice.
 */
#include "app/StartUpAboutExit.h"

#include "app/PortSelection.h"

namespace kelvarin {

void StartUpAboutExit::load(StoredPort stored) {
    s_.state.BaudRate = 115200;
    s_.state.TimerMode = 0;
    s_.state.MonitorOn = 0;
    s_.state.PortNumber = 5;
    s_.state.PortDevicePath.clear();
    if (stored == StoredPort::Selected) {
        ports_.restore();
    } else {
        ports_.readStoredChoice();
    }
}

void StartUpAboutExit::clickAbout() {
    s_.window.messageBox.show(kAboutText, MessageStyle::OkCancelInformation);
}

void StartUpAboutExit::clickExit() {
    s_.window.frmMain.endProgram();
}

}  // namespace kelvarin
