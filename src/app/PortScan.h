#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Connection.h"
#include "platform/SerialControl.h"
#include "platform/SystemPorts.h"

namespace kelvarin {

// A port whose device answered the greeting.
struct AnsweringPort {
    std::string path;
    std::string version;  // what followed the "k", as received
};

struct PortScanResult {
    std::vector<std::string> tried;  // the USB serial ports greeted, in the order listed
    std::vector<AnsweringPort> answering;
};

// Where the scan finds the ports the system has now.
using PortLister = std::function<std::vector<SystemPort>()>;

// Greets the USB serial ports one after another and gathers those whose device answers.
// A port without a USB id is never greeted: a plain serial port may hold
// something else, which the greeting could disturb.
class PortScan {
  public:
    explicit PortScan(Connection& connection) : connection_(connection) {}

    // Greets every USB serial port once, reporting nothing. Within the connection's
    // greeting window, the ports are listed and greeted again until `wanted` devices
    // answer or the time is up; the observer sees the wait as it sees a greeting's.
    PortScanResult scanUsbPorts(const PortLister& listPorts, size_t wanted = 1);

  private:
    PortScanResult scanOnce(const PortLister& listPorts);

    Connection& connection_;
};

// For a watch that keeps a port open between greetings (a station telling when its board has
// gone): the greeting a command makes, and whether what came back answers it.
void sendGreeting(SerialControl& port);
bool answersGreeting(std::string_view received);

}  // namespace kelvarin
