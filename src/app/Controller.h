#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/NewFirmware.h"
#include "app/PortScan.h"
#include "app/PortSelection.h"
#include "app/StartUpAboutExit.h"
#include "core/FailureReason.h"
#include "core/Session.h"
#include "link/ByteIo.h"
#include "link/Connection.h"
#include "monitor/SerialMonitor.h"
#include "platform/PortNames.h"
#include "transfer/ReceivePump.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

// What a front end may read of the core, as it stands; reading it changes nothing.
struct CoreStatus {
    int16_t portNumber = 0;               // COMn of the next opening, unless a device is chosen
    const std::string& devicePath;        // the device chosen in place of COMn, or empty
    std::string device;                   // what the next opening opens, either way
    const std::string& storedPortChoice;  // the stored ComPort text, as read at start-up
    bool monitorRunning = false;          // the log view is a terminal on the port
    bool updateRunning = false;           // a transfer runs on the timer's ticks
    bool lastConnectionFailed = false;    // the last query, update or monitor start
    NewFirmware::Outcome firmwareOutcome =
        NewFirmware::Outcome::Cancelled;   // how the last "new firmware" click ended
    const TransferReport& transfer;        // the running update, or the last one
    const std::string& firmwareVersion;    // what the device said at the last greeting, if anything
    const std::string& connectionFailure;  // why the last greeting failed, if it did
    std::optional<FailureReason> connectionReason;  // its class
    const std::string& firmwareFailure;             // why the last "new firmware" started no update
    std::optional<FailureReason> firmwareReason;    // its class, when it is one
    int imageBlocks = 0;  // the blocks its converted image would send; 0 when not converted

    // Why the last "new firmware" did not end done: why it started no update, else why its
    // transfer failed; nothing while it runs, once it is done, or after a cancelled dialog.
    std::optional<FailureReason> updateReason() const {
        return firmwareOutcome == NewFirmware::Outcome::TransferStarted ? transfer.reason
                                                                        : firmwareReason;
    }
};

// Owns the shared record and wires the front ends' events to the units: the
// workflows, the timer's dispatch and the refusals while an update runs.
// Front ends call these handlers, read status(), and nothing else.
class Controller {
  public:
    Controller(SerialControl& serial, WindowParts window, SettingsStore& settings,
               Clock& clock = steadyClock());

    void load() { startUpAboutExit_.load(); }
    // Start-up for a run on a port of its own (the command line's --port): the stored choice is
    // read but not selected, and the log names the port used (--port auto: once settled).
    void loadForThisRun(const PortChoice& port);
    void clickAbout() { startUpAboutExit_.clickAbout(); }
    void clickExit() { startUpAboutExit_.clickExit(); }
    void clickComm(int portNumber) { ports_.clickComm(portNumber); }
    void clickCommDevice(const std::string& path) { ports_.clickCommDevice(path); }
    void clickQuery() { queryFirmware(); }
    void clickFirmware(FileDialog& CommonDialog1);
    void clickSerMonitor();
    void keyPressRich(int keyCode) { monitor_.keyPressRich(keyCode); }

    // The jobs themselves, as every front end starts them.
    void queryFirmware();
    // An update from the request's file, up to the start of its transfer; the rest runs on the
    // ticks.
    void updateFirmware(const UpdateRequest& request) { newFirmware_.updateFrom(request); }
    // The window's question box, as the answer about code outside the image.
    CodeOutsideAnswer askWithQuestionBox() { return newFirmware_.askWithQuestionBox(); }
    void startMonitor();
    void stopMonitor();
    void tickTimer1();
    // A front end's own report (its log file's failures), as a line of the log.
    void reportLine(const std::string& line) { session_.log.LogPrint(line); }

    // A port chosen for this run only (the command line's --port, the demo's simulated
    // device); nothing is logged or stored. It replaces the restored choice.
    void usePortForThisRun(const PortChoice& port);
    // The port's line, as the menu logs a choice, for the port this run opens: "communication on
    // /dev/ttyUSB3:", or "communication on COM2 (/dev/ttyS1):" where COMn stands for a device.
    void logPortInUse();
    // How long a greeting keeps trying until the device answers (the command line's --wait);
    // zero: one greeting.
    void waitForDeviceFor(std::chrono::milliseconds window) {
        connection_.waitForDeviceFor(window);
    }
    void setGreetingObserver(GreetingObserver* observer) {
        connection_.setGreetingObserver(observer);
    }
    // Asked while a greeting waits for the device: true gives the wait up.
    void setStopRequest(std::function<bool()> stopRequested) {
        connection_.setStopRequest(std::move(stopRequested));
    }
    // Stops a running update as a lost port would: nothing more is sent, no end frame, the
    // port closes, and the update fails with `why`.
    void interruptUpdate(const std::string& why) {
        transfer_.fail(FailureReason::Interrupted, why);
    }
    // The USB serial ports whose device answers the greeting (the command line's --port auto).
    // Within the greeting window, until `wanted` devices answer.
    PortScanResult scanUsbPorts(const PortLister& listPorts, size_t wanted = 1);
    void setTransferObserver(TransferObserver* observer) { transfer_.setObserver(observer); }
    CoreStatus status() const;

    static Clock& steadyClock();

  private:
    Session session_;
    PortSelection ports_;
    StartUpAboutExit startUpAboutExit_;
    ByteIo io_;
    Connection connection_;
    TransferStep transfer_;
    ReceivePump pump_;
    NewFirmware newFirmware_;
    SerialMonitor monitor_;
    PortScan portScan_;
};

}  // namespace kelvarin
