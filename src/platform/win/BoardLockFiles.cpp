/*
 * Keeps processes off each other's boards with one file per COM port in the temporary folder,
 * locked at a single byte. lockExclusive() tries once and gives either the open handle, which is
 * the lock, or the text its holder left at the start of the file. That text is put there by
 * writeHolder() through the same handle, which unlock() closes. The remaining functions tell about
 * this process itself: its id, parent, environment and command line.
 */
#include "platform/BoardLockFiles.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cctype>

#include "platform/WideText.h"

namespace kelvarin::board_lock_files {

namespace {

// Far past anything written: the holder's text at the start stays readable by the others.
constexpr DWORD kLockedByteOffset = 0x40000000;
constexpr DWORD kLongestHolderText = 256;

std::wstring lockFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // GetTempPathW gives 0 on failure and the needed size when the buffer is too short; both fall
    // back to the working folder.
    return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring(L".\\");
}

// LockFileEx takes the place to lock from this structure, not from the file pointer. Locking past
// the end is allowed and does not make the file longer.
OVERLAPPED lockedRange() {
    OVERLAPPED range{};
    range.Offset = kLockedByteOffset;
    return range;
}

std::string contentOf(HANDLE file) {
    std::string text(kLongestHolderText, '\0');
    OVERLAPPED start{};
    DWORD got = 0;
    if (!ReadFile(file, text.data(), kLongestHolderText, &got, &start)) {
        got = 0;
    }
    text.resize(got);
    return text;
}

}  // namespace

// Windows names a serial port by its COM name only: "\\.\COM12" and "com12" are one port.
std::optional<std::string> deviceKey(const std::string& port) {
    std::string name = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // At least one digit must follow: "COM" is too short and "COM1A" stops at the A, so neither
    // has a key.
    if (name.size() < 4 || name.rfind("COM", 0) != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

Attempt lockExclusive(const std::string& key) {
    const std::wstring path = lockFolder() + L"kelvarin-" + utf16Of(key) + L".lock";
    // Shared for everything, so that a second process can open the file too and read the holder's
    // text. Only the byte lock decides who has the board.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    OVERLAPPED range = lockedRange();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        return {.handle = reinterpret_cast<Handle>(file)};
    }
    // Read before contentOf() and CloseHandle(), which may change the last error.
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
    Attempt attempt{.heldElsewhere = held, .holderText = held ? contentOf(file) : std::string()};
    CloseHandle(file);
    return attempt;
}

void writeHolder(Handle handle, const std::string& text) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED start{};
    DWORD written = 0;
    // The old text is cut off first, or a shorter new one would leave its tail behind.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file)) {
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &start);
    }
}

// Closing the handle ends its lock; the file stays for the next holder.
void unlock(Handle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

long processId() {
    return static_cast<long>(GetCurrentProcessId());
}

// Looks up this process's own entry in a snapshot of all processes and compares the parent id
// noted there; false if the snapshot cannot be taken.
bool isParent(long pid) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    bool parent = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = static_cast<long>(entry.th32ParentProcessID) == pid;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

std::optional<std::string> environmentValue(const char* name) {
    const std::wstring wideName = utf16Of(name);
    // Asked without a buffer, the call counts the closing null, while the second call does not:
    // "abc" gives 4, then 3, and the resize drops the null. A missing variable gives 0.
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring value(length, L'\0');
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
    value.resize(got);
    return utf8Of(value);
}

std::vector<std::string> commandLine() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i) {
        arguments.push_back(utf8Of(wide[i]));
    }
    // One block holds the pointers and the texts, so one call frees both; a null is allowed.
    LocalFree(wide);
    return arguments;
}

}  // namespace kelvarin::board_lock_files
