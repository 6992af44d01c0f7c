/*
 * Does the program's file work through the C runtime and Win32, turning paths to UTF-16 on the
 * way. Most functions take a C descriptor; openAppending() makes one from a Win32 handle, to
 * choose how the file is shared, and reports failures through errno as the runtime does.
 * whatPathNames() tells whether a path still leads to the file a descriptor has open, by comparing
 * the identities of both.
 */
#include "platform/FileCalls.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>

#include "platform/WideText.h"

namespace kelvarin::files {

std::FILE* open(const std::string& path, const char* mode) {
    return ::_wfopen(utf16Of(path).c_str(), utf16Of(mode).c_str());
}

// msvcrt's fopen knows no "x".
std::FILE* createExclusive(const std::string& path) {
    // _O_EXCL makes the call fail if the file exists. Test and creation are one step, so of two
    // processes only one succeeds.
    const int fd = ::_wopen(utf16Of(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    // No stream took the descriptor over, so it is closed here; the new, empty file stays.
    if (file == nullptr) {
        ::_close(fd);
    }
    return file;
}

namespace {

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

}  // namespace

// The C library's _wopen shares a file for reading and writing only: rotation could then neither
// move nor delete it while it is open. Shared for deleting too, it rotates as on POSIX.
int openAppending(const std::string& path, bool readable) {
    const DWORD access = readable ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    // OPEN_ALWAYS creates a missing file and keeps the content of an existing one.
    HANDLE handle = ::CreateFileW(utf16Of(path).c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. Only
    // after a failure is the handle still ours to close.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                     _O_APPEND | _O_BINARY | (readable ? _O_RDWR : _O_WRONLY));
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

void closeDescriptor(int fd) {
    ::_close(fd);
}

// Gives -1 for a pipe, a console or a failed call, so that 0 means an empty regular file.
int64_t regularSize(int fd) {
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
        return -1;
    }
    return status.st_size;
}

// False at or past the end, where the read gives 0 bytes, and for a descriptor opened for writing
// only.
bool byteAt(int fd, int64_t offset, char& byte) {
    // Appends go to the end whatever the position: moving it costs nothing.
    return ::_lseeki64(fd, offset, SEEK_SET) == offset && ::_read(fd, &byte, 1) == 1;
}

int64_t writeSome(int fd, const void* data, size_t size) {
    // _write() returns an int, so a larger size is cut to INT_MAX. Fewer bytes than asked may be
    // written: the caller goes on from the count returned, and -1 is a failure.
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

bool truncateTo(int fd, int64_t size) {
    // A size beyond the end lengthens the file with zeros.
    return ::_chsize_s(fd, size) == 0;
}

int syncToDisk(int fd) {
    // EBADF and EINVAL count as nothing to sync; any other error is returned as its errno value,
    // and 0 is success.
    if (::_commit(fd) != 0 && errno != EBADF && errno != EINVAL) {
        return errno;
    }
    return 0;
}

namespace {

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    // A descriptor without a handle comes here as INVALID_HANDLE_VALUE and has no identity.
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow};
}

}  // namespace

// The volume's serial number and the file's index are Windows' device and inode.
PathNow whatPathNames(const std::string& path, int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const std::optional<FileIdentity> open = identityOf(handle);
    if (!open) {
        return PathNow::CannotTell;
    }
    // A file deleted while open keeps its name until it is closed; nothing is there for others.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        return PathNow::Nothing;
    }
    // No access asked: a file another program holds open can still be looked at.
    HANDLE named = ::CreateFileW(utf16Of(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        // Only these two errors show that nothing is there. Any other, such as a refused access,
        // may hide a file.
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathNow::Nothing
                                                                              : PathNow::CannotTell;
    }
    const std::optional<FileIdentity> now = identityOf(named);
    ::CloseHandle(named);
    if (!now) {
        return PathNow::CannotTell;
    }
    // The open descriptor keeps its file in being, so its index is not given to a new file during
    // the comparison.
    return *now == *open ? PathNow::TheOpenFile : PathNow::AnotherFile;
}

std::string resolvedPath(const std::string& path) {
    // canonical() needs the path to exist; with an error code given it reports a missing one
    // there, and the result is empty.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(pathOf(path), error);
    if (error) {
        return {};
    }
    // u8string() gives UTF-8 whatever the code page; its characters are a type of their own, hence
    // the copy.
    const std::u8string text = resolved.u8string();
    return std::string(text.begin(), text.end());
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the room with the closing null and comes back as the length without it.
    DWORD size = sizeof name;
    return ::GetComputerNameA(name, &size) ? std::string(name, size) : "";
}

int descriptorOf(std::FILE* file) {
    return ::_fileno(file);
}

bool usesWindowsPaths() {
    return true;
}

}  // namespace kelvarin::files
