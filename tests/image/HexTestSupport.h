/*
 * Builds Intel HEX text, compares images and moves raw bytes between strings and files for the
 * image tests. A test joins record() calls, closes them with eof(), and either converts the text
 * directly or stores it in a TempDir with writeBytes(). Images are plain strings, so
 * firstDifference() can put the first differing offset into a failure message.
 */
#pragma once

#include "TempFolder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::testing {

// One well-formed record with its checksum, ended by LF.
inline std::string record(int type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    // The checksum is the two's complement of the sum, so that all bytes of the record add up to 0
    // modulo 256. For type 0, address 0x0010 and data {1, 2} the sum is 0x15, the checksum 0xEB
    // and the line :020010000102EB.
    bytes.push_back(static_cast<uint8_t>(-sum & 0xFF));
    std::string line = ":";
    for (uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

inline std::string eof() {
    return ":00000001FF\n";
}

// "" when equal, else where and how two images first differ.
inline std::string firstDifference(std::string_view actual, std::string_view expected) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "at 0x%04zX: %02X instead of %02X", i,
                          static_cast<unsigned char>(actual[i]),
                          static_cast<unsigned char>(expected[i]));
            return text;
        }
    }
    return "";
}

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(KELVARIN_IMAGE_FIXTURES) / name;
}

// A file that cannot be opened reads as an empty string, so a caller that needs the content has to
// check for that.
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder, removed with everything in it.
class TempDir : public TempFolder {
  public:
    TempDir() : TempFolder("kelvarin-image") {}
};

}  // namespace kelvarin::testing
