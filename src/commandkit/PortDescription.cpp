/*
 * Finds the listed port that `path` names, by equal text or by both resolving to the same device,
 * and otherwise builds a bare entry.
 */
#include "commandkit/PortDescription.h"

#include <filesystem>

#include "platform/qt/QtPortList.h"

namespace kelvarin {

SystemPort describePort(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    for (SystemPort& port : listSystemPorts()) {
        std::error_code unreadable;
        // Without a resolved `path`, only equal text can match.
        if (port.path == path || (!error && fs::canonical(port.path, unreadable) == device)) {
            return port;
        }
    }
    return {.path = path, .byId = linkToDevice(path)};
}

}  // namespace kelvarin
