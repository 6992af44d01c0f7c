#pragma once

#include <string>

// What the platform itself names, where a test's expectation depends on it.
namespace kelvarin::testing {

// The device the core opens for COMn: the port's own name on Windows; elsewhere the entry
// [PortNames] maps it to, or /dev/ttyS(n-1).
inline std::string comDevice(int n, const std::string& mapped = "") {
#ifdef _WIN32
    (void)mapped;
    return "COM" + std::to_string(n);
#else
    return mapped.empty() ? "/dev/ttyS" + std::to_string(n - 1) : mapped;
#endif
}

// The C library's reason for opening a folder as a file.
inline std::string folderOpenReason() {
#ifdef _WIN32
    return "Permission denied";
#else
    return "Is a directory";
#endif
}

// The device that swallows what is written.
inline const char* nullDevice() {
#ifdef _WIN32
    return "NUL";
#else
    return "/dev/null";
#endif
}

}  // namespace kelvarin::testing
