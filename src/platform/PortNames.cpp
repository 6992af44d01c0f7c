/*
 * Sorts a port argument into a device path or a port number. Any slash or backslash makes it a
 * path, taken unchecked; the rest must be a whole number, bare or after COM.
 */
#include "platform/PortNames.h"

#include "platform/NumberText.h"

namespace kelvarin {

namespace {
constexpr int kMaxComNumber = 255;

// Checked as an int before narrowing, so an oversized number is refused and not wrapped.
std::optional<int16_t> parseNumber(const std::string& digits) {
    const std::optional<int> value = wholeNumber<int>(digits);
    if (!value || *value < 1 || *value > kMaxComNumber) {
        return std::nullopt;
    }
    return static_cast<int16_t>(*value);
}
}  // namespace

std::optional<PortChoice> parsePortArgument(const std::string& text) {
    constexpr int kMenuPortsAndDefault = 5;
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) {
        return PortChoice{std::nullopt, text};
    }
    const bool comName =
        text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0);
    const std::optional<int16_t> number = parseNumber(comName ? text.substr(3) : text);
    // "COM7" gives 7, while a bare "7" is refused: without the prefix only 1 to 5 count.
    if (!number || (!comName && *number > kMenuPortsAndDefault)) {
        return std::nullopt;
    }
    return PortChoice{number, {}};
}

}  // namespace kelvarin
