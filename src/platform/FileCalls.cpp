/*
 * Turns UTF-8 text into a filesystem path by way of char8_t, the character type std::filesystem
 * reads as UTF-8 on every system.
 */
#include "platform/FileCalls.h"

namespace kelvarin::files {

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace kelvarin::files
