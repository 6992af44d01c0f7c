// libFuzzer target for the Intel HEX reader. Besides crashes and sanitizer
// reports it traps on any broken promise of a conversion.
//
// Build and run (clang), from the repository:
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_hex_reader
//   mkdir -p build-fuzz/corpus-hex
//   build-fuzz/fuzz/fuzz_hex_reader -max_total_time=600 -max_len=4096 -dict=fuzz/hex.dict \
//       build-fuzz/corpus-hex tests/image/fixtures

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/IntelHex.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void checkSummary(const kelvarin::HexConversion& result) {
    const kelvarin::HexSummary& s = result.summary;
    require(result.image.size() == static_cast<size_t>(kelvarin::kFlashSize));
    require(s.records >= 1);
    require(s.bytesPlaced >= 0 && s.bytesPlaced <= kelvarin::kFlashSize);
    require(s.lowest.has_value() == (s.bytesPlaced > 0));
    require(s.highest.has_value() == (s.bytesPlaced > 0));
    if (s.lowest) {
        require(*s.lowest <= *s.highest &&
                *s.highest < static_cast<uint32_t>(kelvarin::kFlashSize));
        require(static_cast<int64_t>(*s.highest - *s.lowest) + 1 >= s.bytesPlaced);
    }
    int blocks = 0;
    for (int at = 0; at < kelvarin::kFlashSize; at += kelvarin::kBlockSize) {
        blocks += result.image.substr(at, kelvarin::kBlockSize).find_first_not_of('\xFF') !=
                  std::string::npos;
    }
    require(blocks == s.nonBlankBlocks);
    int64_t outside = 0;
    for (size_t i = 0; i < s.outsideRanges.size(); ++i) {
        const kelvarin::AddressRange& range = s.outsideRanges[i];
        require(range.first <= range.last);
        require(i == 0 || s.outsideRanges[i - 1].last + 1 < range.first);
        outside += static_cast<int64_t>(range.last - range.first + 1);
    }
    require(outside == s.bytesOutside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kelvarin::HexConversion result = kelvarin::convertIntelHex(text);
    if (result.refusal) {
        require(result.image.empty() && !result.refusal->reason.empty());
        require(result.refusal->line >= 0);
        require(!result.refusal->message().empty());
    } else {
        checkSummary(result);
        require(!kelvarin::describeSummary(result.summary).empty());
    }
    return 0;
}
