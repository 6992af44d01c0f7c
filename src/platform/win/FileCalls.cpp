#include "platform/FileCalls.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/WideText.h"

namespace kelvarin::files {

std::FILE* open(const std::string& path, const char* mode) {
    return ::_wfopen(utf16Of(path).c_str(), utf16Of(mode).c_str());
}

// msvcrt's fopen knows no "x".
std::FILE* createExclusive(const std::string& path) {
    const int fd = ::_wopen(utf16Of(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) {
        ::_close(fd);
    }
    return file;
}

int openAppending(const std::string& path, bool readable) {
    const int access = readable ? _O_RDWR : _O_WRONLY;
    return ::_wopen(utf16Of(path).c_str(), access | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

void closeDescriptor(int fd) {
    ::_close(fd);
}

int64_t regularSize(int fd) {
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
        return -1;
    }
    return status.st_size;
}

bool byteAt(int fd, int64_t offset, char& byte) {
    // Appends go to the end whatever the position: moving it costs nothing.
    return ::_lseeki64(fd, offset, SEEK_SET) == offset && ::_read(fd, &byte, 1) == 1;
}

int64_t writeSome(int fd, const void* data, size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

bool truncateTo(int fd, int64_t size) {
    return ::_chsize_s(fd, size) == 0;
}

int syncToDisk(int fd) {
    if (::_commit(fd) != 0 && errno != EBADF && errno != EINVAL) {
        return errno;
    }
    return 0;
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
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
