/*
 * Reads a HEX file into memory under a size cap, and writes an image by filling a temporary file
 * beside the target and renaming it over the target. Failures come back as PlatformError values
 * carrying a number and one line of text. The folder check creates its temporary file through the
 * same helper as the real write, so both meet the same obstacles at that step.
 */
#include "image/ImageFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "image/IntelHex.h"
#include "platform/FileCalls.h"

namespace kelvarin {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kTempNameAttempts = 16;

// The result of fclose is dropped here, which suits a file opened for reading; writeAndClose
// closes by hand because a failed close can mean lost data.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string osReason(int error) {
    return std::strerror(error);
}

// Exclusive creation: an existing name, a planted link included, is never opened.
std::FILE* createUniqueTemp(const std::string& path, std::string& tempPath) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        // The suffix takes 13 characters, such as ".0012ABCD.tmp", and its terminator, so 16 bytes
        // hold it.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08X.tmp", static_cast<unsigned>(random()));
        tempPath = path + suffix;
        if (std::FILE* file = files::createExclusive(tempPath)) {
            return file;
        }
        // Only a name already in use is worth another draw; other errors go straight to the
        // caller, which reads errno.
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

// u8string yields char8_t text, which does not convert to std::string, so it is copied character
// by character.
std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Returns 0 or the errno of the first failure; closes the file in any case.
int writeAndClose(std::FILE* file, std::string_view bytes) {
    int error = 0;
    // The order matters: fflush hands the stdio buffer to the system before the sync pushes it to
    // disk. The chain stops at the first failure, so errno still belongs to that call.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0 || files::syncToDisk(files::descriptorOf(file)) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    return error;
}

}  // namespace

FileRead readHexFile(const std::string& path) {
    FileRead result;
    errno = 0;
    FilePtr file(files::open(path, "rb"));
    if (!file) {
        const int reason = errno;
        result.error =
            PlatformError{reason, "cannot open HEX file " + path + ": " + osReason(reason)};
        return result;
    }
    std::string chunk(kReadChunk, '\0');
    // A file of exactly 16 MiB fills 256 chunks and passes, since the 257th read brings nothing. A
    // larger one stops the loop at most one chunk past the limit.
    while (result.content.size() <= kMaxHexFileBytes) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        result.content.append(chunk.data(), got);
        // A short count means end of file or a read error; ferror tells them apart after the loop.
        if (got < chunk.size()) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        const int reason = errno;
        result.content.clear();
        result.error =
            PlatformError{reason, "cannot read HEX file " + path + ": " + osReason(reason)};
    } else if (result.content.size() > kMaxHexFileBytes) {
        result.content.clear();
        result.error =
            PlatformError{0, "HEX file " + path + " is larger than 16 MiB: not a firmware file"};
    }
    return result;
}

MaybeError writeImageFile(const std::string& path, std::string_view image) {
    const auto failure = [&path](int number, const std::string& reason) {
        return PlatformError{number, "cannot write image file " + path + ": " + reason};
    };
    std::string tempPath;
    errno = 0;
    std::FILE* file = createUniqueTemp(path, tempPath);
    if (!file) {
        const int reason = errno != 0 ? errno : EEXIST;
        return failure(reason, osReason(reason));
    }
    // Removal is best effort: its error is kept apart so that the caller hears of the failure that
    // came first.
    std::error_code ignored;
    if (const int error = writeAndClose(file, image); error != 0) {
        std::filesystem::remove(files::pathOf(tempPath), ignored);
        return failure(error, osReason(error));
    }
    std::error_code renameError;
    // The temporary file shares the target's folder, because a rename cannot move a file between
    // file systems. It is already closed here.
    std::filesystem::rename(files::pathOf(tempPath), files::pathOf(path), renameError);
    if (renameError) {
        std::filesystem::remove(files::pathOf(tempPath), ignored);
        return failure(renameError.value(), renameError.message());
    }
    return std::nullopt;
}

MaybeError checkImageFolder(const std::string& path) {
    std::string tempPath;
    errno = 0;
    std::FILE* file = createUniqueTemp(path, tempPath);
    if (file != nullptr) {
        std::fclose(file);
        std::error_code ignored;
        std::filesystem::remove(files::pathOf(tempPath), ignored);
        return std::nullopt;
    }
    const int reason = errno != 0 ? errno : EEXIST;
    // A working folder deleted under the program has no name left to give.
    std::error_code unnamed;
    // Making a relative path absolute needs the working folder, so this can fail when that folder
    // is gone.
    const std::filesystem::path image = std::filesystem::absolute(files::pathOf(path), unnamed);
    const std::string where =
        unnamed ? "the working folder" : "the folder " + utf8Of(image.parent_path());
    return PlatformError{reason, "cannot write " + utf8Of(files::pathOf(path).filename()) + " in " +
                                     where + ": " + osReason(reason)};
}

}  // namespace kelvarin
