#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BootLoader.h"

namespace kelvarin {

// Anything larger is not a firmware file for this device.
inline constexpr size_t kMaxHexFileBytes = 16u << 20;

// Value of two hex digits (either case), or -1 when the text is not exactly that.
int DecByte(std::string_view twoDigits);
// Value of four hex digits (either case), or -1 when the text is not exactly that.
int DecWord(std::string_view fourDigits);

// Why a HEX file was refused. Line 0 stands for the file as a whole.
struct HexRefusal {
    int line = 0;
    std::string reason;

    // "line 12: checksum mismatch (expected 3C, found 3D)", or the bare reason for line 0.
    std::string message() const;
};

// Inclusive on both ends.
struct AddressRange {
    uint64_t first = 0;
    uint64_t last = 0;

    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct HexSummary {
    int records = 0;                          // records read, the end-of-file record included
    int64_t bytesPlaced = 0;                  // distinct image addresses written
    std::optional<uint32_t> lowest, highest;  // image addresses written
    int nonBlankBlocks = 0;                   // image blocks holding a byte other than 0xFF
    int64_t bytesOutside = 0;                 // distinct addresses of data that is not sent
    std::vector<AddressRange> outsideRanges;  // ascending, merged when adjacent
    // Program code that is not sent: bytes other than 0xFF at 0xF800-0x1FFFFF.
    int64_t codeBytesOutside = 0;
    std::vector<AddressRange> codeOutsideRanges;
    int64_t bytesNotProgrammed = 0;  // ID locations, configuration words, EEPROM data
};

struct HexConversion {
    std::string image;  // kFlashSize bytes, 0xFF where nothing was written; empty when refused
    std::optional<HexRefusal> refusal;
    HexSummary summary;  // all zero when refused
};

// Checks every record up to the end-of-file record before building anything;
// the first bad one refuses the whole file.
HexConversion convertIntelHex(std::string_view fileText);

// The lines `kelvarin convert` prints for a converted file.
std::vector<std::string> describeSummary(const HexSummary& summary);
// Program code the device would run without, or nothing.
std::optional<std::string> describeCodeOutside(const HexSummary& summary);
// What the boot loader does not program, or nothing.
std::optional<std::string> describeNotProgrammed(const HexSummary& summary);

}  // namespace kelvarin
