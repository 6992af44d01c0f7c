/*
 * Passes each front-end event to the unit that does the work, and gathers the state of those units
 * into one status record. The units share a single Session, whose state says which port is chosen
 * and whether the monitor or a transfer is running. Queries, port scans and monitor clicks are
 * first checked against a running transfer. A transfer advances only through tickTimer1, so a
 * front end has to keep calling it until the update is over.
 */
#include "app/Controller.h"

#include <string>

#include "app/DuringTransfer.h"
#include "app/StartUpAboutExit.h"
#include "core/DeviceText.h"

namespace kelvarin {

namespace {

// The menu's line for the port a run uses: a device by its path; COMn with the device it stands
// for, where that is another name (a Linux tty, a [PortNames] entry). 0: no COMn.
std::string communicationLine(int portNumber, const std::string& device) {
    const std::string com = "COM" + std::to_string(portNumber);
    const std::string name =
        portNumber == 0 ? device : com + (device == com ? "" : " (" + device + ")");
    return "communication on " + shownOnOneLine(name) + ":";
}

}  // namespace

// Members are built in the order the header declares them, and each unit is handed units built
// before it. A new unit must be declared after those it takes.
Controller::Controller(SerialControl& serial, WindowParts window, SettingsStore& settings,
                       Clock& clock)
    : session_(serial, window, settings, clock),
      ports_(session_),
      startUpAboutExit_(session_, ports_),
      io_(session_),
      connection_(session_, io_),
      transfer_(session_, io_, connection_),
      pump_(session_, io_, transfer_),
      newFirmware_(session_, io_, connection_, transfer_),
      monitor_(session_, io_, connection_),
      portScan_(connection_) {}

Clock& Controller::steadyClock() {
    // Built on the first call and shared by every Controller that uses the default argument.
    static SteadyClock clock;
    return clock;
}

CoreStatus Controller::status() const {
    // devicePath and storedPortChoice are references into this state, so a status must not outlive
    // its Controller, and those two follow later changes while copied fields such as portNumber do
    // not.
    const AppState& st = session_.state;
    return {.portNumber = st.PortNumber,
            .devicePath = st.PortDevicePath,
            .device = connection_.portToOpen().device,
            .storedPortChoice = st.ComPortSetting,
            .monitorRunning = st.MonitorOn == 1,
            .updateRunning = st.TimerMode == kTimerModeTransfer,
            .lastConnectionFailed = st.ConnectResult != 0,
            .firmwareOutcome = newFirmware_.lastOutcome(),
            .transfer = transfer_.report(),
            .firmwareVersion = connection_.firmwareVersion(),
            .connectionFailure = connection_.failure(),
            .connectionReason = connection_.failureReason(),
            .firmwareFailure = newFirmware_.lastFailure(),
            .firmwareReason = newFirmware_.lastFailureReason(),
            .imageBlocks = newFirmware_.lastImageBlocks()};
}

void Controller::loadForThisRun(const PortChoice& port) {
    // Must come before the port is set, because the run's own port replaces what loading restored.
    // An automatic choice stops here, with no port selected or logged yet.
    startUpAboutExit_.load(StartUpAboutExit::StoredPort::ReadOnly);
    if (!port.automatic) {
        usePortForThisRun(port);
        logPortInUse();
    }
}

void Controller::usePortForThisRun(const PortChoice& port) {
    // A missing number leaves the earlier COMn in place, but the path is always overwritten: an
    // empty one clears a chosen device, so that COMn counts again.
    if (port.number) {
        session_.state.PortNumber = *port.number;
    }
    session_.state.PortDevicePath = port.devicePath;
}

void Controller::logPortInUse() {
    const AppState& st = session_.state;
    // With a device chosen, 0 is passed so that the line names it alone and leaves out the unused
    // COMn.
    session_.log.LogPrint(communicationLine(st.PortDevicePath.empty() ? st.PortNumber : 0,
                                            connection_.portToOpen().device));
}

// The Timer event of Timer1: the monitor's branch first, then the transfer's.
void Controller::tickTimer1() {
    // The two branches are independent, and the transfer's state is read after the monitor's
    // branch has run.
    if (session_.state.MonitorOn == 1) {
        monitor_.showArrived();
    }
    if (session_.state.TimerMode == kTimerModeTransfer) {
        pump_.tick();
    }
}

void Controller::queryFirmware() {
    if (!refuseDuringTransfer(session_, "query firmware")) {
        connection_.clickQuery();
    }
}

void Controller::clickFirmware(FileDialog& CommonDialog1) {
    newFirmware_.clickFirmware(CommonDialog1);
}

PortScanResult Controller::scanUsbPorts(const PortLister& listPorts, size_t wanted) {
    // A refused scan returns an empty result without touching a port.
    if (refuseDuringTransfer(session_, "a port scan")) {
        return {};
    }
    return portScan_.scanUsbPorts(listPorts, wanted);
}

void Controller::clickSerMonitor() {
    if (!refuseDuringTransfer(session_, "serial monitor")) {
        monitor_.clickSerMonitor();
    }
}

void Controller::startMonitor() {
    // The click switches the monitor either way, so it is sent only when the monitor is off; a
    // second start would otherwise stop it. Going through the click also applies the refusal
    // during a transfer.
    if (session_.state.MonitorOn == 0) {
        clickSerMonitor();
    }
}

void Controller::stopMonitor() {
    if (session_.state.MonitorOn != 0) {
        clickSerMonitor();
    }
}

}  // namespace kelvarin
