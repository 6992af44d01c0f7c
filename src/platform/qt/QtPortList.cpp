/*
 * Lists the system's serial ports and gathers for each its stable link, USB data, driver latency
 * timer and access. The lookups start from the path, which listSystemPorts() therefore sets first,
 * and one that fails leaves its result empty instead of dropping the port. The finished list is
 * sorted by name.
 */
#include "platform/qt/QtPortList.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <tuple>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kelvarin {

namespace fs = std::filesystem;

namespace {

// "ttyS10" as ("ttyS", 2, "10"): numbers compare by their value.
auto nameOrder(std::string_view path) {
    // With digits only, npos + 1 wraps to 0 and the whole path is the number. The shorter number
    // sorts first, so "2" comes before "10", which plain text order would reverse.
    const size_t digits = path.find_last_not_of("0123456789") + 1;
    const std::string_view number = path.substr(digits);
    return std::tuple(path.substr(0, digits), number.size(), number);
}

void checkAccess(SystemPort& port) {
#ifdef Q_OS_UNIX
    port.accessible = ::access(port.path.c_str(), R_OK | W_OK) == 0;
    if (port.accessible) {
        return;
    }
    // Copied before another call can change errno.
    const int error = errno;
#ifdef Q_OS_LINUX
    if (error == EACCES || error == EPERM) {
        port.hint = kDialoutHint;
        return;
    }
#endif
    port.hint = std::strerror(error);
#else
    // Only opening it would tell.
    port.accessible = true;
#endif
}

}  // namespace

std::optional<int> latencyTimerOf(const std::string& device, const fs::path& usbSerialFolder) {
    std::error_code error;
    // Links are resolved first, because the driver's folder is looked up by the name of the node
    // itself.
    const fs::path node = fs::canonical(device, error);
    if (error) {
        return std::nullopt;
    }
    std::ifstream timer(usbSerialFolder / node.filename() / "latency_timer");
    int milliseconds = -1;
    // A missing file, text that is no number and a negative value all give nullopt; 0 is accepted.
    if (!(timer >> milliseconds) || milliseconds < 0) {
        return std::nullopt;
    }
    return milliseconds;
}

std::string linkToDevice(const std::string& device, const fs::path& folder) {
    std::error_code error;
    const fs::path target = fs::canonical(device, error);
    if (error) {
        return {};
    }
    std::string found;
    // A folder that cannot be opened sets error, so the loop body never runs and the result is "".
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // Its own error code lets a dangling link be passed over without ending the walk.
        // Directory order is unspecified, so the smallest matching path is kept.
        std::error_code unreadable;
        if (entry->is_symlink(unreadable) && fs::canonical(entry->path(), unreadable) == target &&
            !unreadable && (found.empty() || entry->path().string() < found)) {
            found = entry->path().string();
        }
    }
    return found;
}

std::vector<SystemPort> listSystemPorts() {
    std::vector<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SystemPort port;
#ifdef Q_OS_WIN
        port.path = info.portName().toStdString();  // "COM5", as users name it
#else
        port.path = info.systemLocation().toStdString();
#endif
        port.byId = linkToDevice(port.path);
        port.description = info.description().toStdString();
        port.manufacturer = info.manufacturer().toStdString();
        if (info.hasVendorIdentifier()) {
            port.vendorId = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            port.productId = info.productIdentifier();
        }
        port.serialNumber = info.serialNumber().toStdString();
        port.latencyTimerMs = latencyTimerOf(port.path);
        checkAccess(port);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const SystemPort& a, const SystemPort& b) {
        return nameOrder(a.path) < nameOrder(b.path);
    });
    return ports;
}

}  // namespace kelvarin
