/*
 * Turns Intel HEX text into a flash image and a summary of what was placed in it and what fell
 * outside. HexReader walks the lines; each must pass parseRecord before it may move the base
 * address or place data, and the end-of-file record triggers the final counts. A refusal carries a
 * line number and a reason but no image. The describe functions work from the summary alone, so
 * they can run after the image has been moved elsewhere.
 */
#include "image/IntelHex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Hex.h"

namespace kelvarin {

namespace {

// Byte count, two address bytes, record type and checksum.
constexpr int kRecordOverhead = 5;
// The count field is a single byte, so a record holds at most 255 data bytes and 260 bytes in all.
constexpr int kMaxRecordBytes = 255 + kRecordOverhead;
constexpr int kBlockCount = kFlashSize / kBlockSize;
constexpr uint64_t kSegmentSize = 0x10000;
// A segment word counts units of 16 bytes: 0x1000 becomes base 0x10000. A linear word is the upper
// half of a 32-bit address: 0x0030 becomes base 0x300000.
constexpr int kSegmentShift = 4;
constexpr int kLinearShift = 16;
// Real digits are 0 to 15, so this value cannot be mistaken for one.
constexpr uint8_t kNotHex = 0xFF;
// Program memory ends here; above lie ID locations, configuration words and
// EEPROM data, which the boot loader does not program.
constexpr uint64_t kProgramMemoryEnd = 0x200000;

enum RecordType : uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};
constexpr int kAnyCount = -1;
// Data bytes each known record type must carry, indexed by type.
constexpr std::array<int, 6> kRequiredCount = {kAnyCount, 0, 2, 4, 2, 4};

// Every entry starts as kNotHex, so a character that is not set below is refused without a test of
// its own.
constexpr std::array<uint8_t, 256> makeDigitTable() {
    std::array<uint8_t, 256> table{};
    for (auto& value : table) {
        value = kNotHex;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<uint8_t>(10 + i);
        table['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kDigit = makeDigitTable();

// The cast keeps characters from 0x80 up from becoming negative indexes where char is signed.
uint8_t digitOf(char c) {
    return kDigit[static_cast<unsigned char>(c)];
}

// Both characters must already be known hex digits, since a kNotHex would be blended into the
// result. "3C" gives 3 << 4 | 12, which is 0x3C.
uint8_t pairAt(const char* text) {
    return static_cast<uint8_t>(digitOf(text[0]) << 4 | digitOf(text[1]));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A record that passed every check; bytes holds count, address, type, data, checksum.
struct Record {
    // One Record is reused for all lines, so bytes past count + 5 may be left over from an earlier
    // record or never set.
    std::array<uint8_t, kMaxRecordBytes> bytes;

    int count() const { return bytes[0]; }
    uint32_t offset() const { return static_cast<uint32_t>(bytes[1] << 8 | bytes[2]); }
    uint8_t type() const { return bytes[3]; }
    const uint8_t* data() const { return bytes.data() + 4; }
    // Meaningful for the two address record types, whose data length checkContent has fixed at two
    // bytes.
    uint32_t word() const { return static_cast<uint32_t>(bytes[4] << 8 | bytes[5]); }
};

// The line must not be empty, because front() is read at once; run skips empty lines before it
// gets here.
std::optional<std::string> checkCharacters(std::string_view line) {
    if (line.front() != ':') {
        return "record does not start with ':'";
    }
    for (size_t i = 1; i < line.size(); ++i) {
        if (digitOf(line[i]) == kNotHex) {
            return "not a hex digit at column " + std::to_string(i + 1);
        }
    }
    // The colon is left out of the count. An even number of digits lets the later steps read whole
    // pairs.
    if ((line.size() - 1) % 2 != 0) {
        return "odd number of hex digits";
    }
    return std::nullopt;
}

// Relies on checkCharacters having passed. The minimum is tested first, so that the count pair
// exists and the subtraction in the mismatch message cannot go below zero. ":00000001FF" has 10
// digits, thus 5 bytes, and declares 0 data bytes: 5 equals 0 + 5 and it passes.
std::optional<std::string> checkLength(std::string_view line) {
    const size_t byteCount = (line.size() - 1) / 2;
    if (byteCount < kRecordOverhead) {
        return "record too short (" + std::to_string(byteCount) + " bytes, at least " +
               std::to_string(kRecordOverhead) + " needed)";
    }
    const size_t declared = pairAt(line.data() + 1);
    if (byteCount != declared + kRecordOverhead) {
        return "byte count mismatch (count says " + std::to_string(declared) +
               " data bytes, record holds " + std::to_string(byteCount - kRecordOverhead) + ")";
    }
    return std::nullopt;
}

// The type is checked first because it indexes kRequiredCount further down. The checksum comes
// before the required count, so a damaged record is reported as damaged rather than as having the
// wrong length.
std::optional<std::string> checkContent(const Record& record) {
    const int count = record.count();
    if (record.type() >= kRequiredCount.size()) {
        return "unknown record type " + HexString(record.type(), 2);
    }
    unsigned sum = 0;
    for (int i = 0; i < count + kRecordOverhead - 1; ++i) {
        sum += record.bytes[i];
    }
    // The checksum brings the sum of all bytes to 0 modulo 256. For 00 00 00 01 the sum is 1 and
    // 0xFF is expected. The outer mask turns 0x100 into 0 when the low byte of the sum is already
    // 0.
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    const unsigned found = record.bytes[count + kRecordOverhead - 1];
    if (expected != found) {
        return "checksum mismatch (expected " + HexString(expected, 2) + ", found " +
               HexString(found, 2) + ")";
    }
    const int required = kRequiredCount[record.type()];
    if (required != kAnyCount && count != required) {
        return "record type " + HexString(record.type(), 2) + " needs " + std::to_string(required) +
               " data bytes, found " + std::to_string(count);
    }
    return std::nullopt;
}

// Validates one non-blank line in a fixed order; fills `record` when it passes.
std::optional<std::string> parseRecord(std::string_view line, Record& record) {
    if (auto reason = checkCharacters(line)) {
        return reason;
    }
    if (auto reason = checkLength(line)) {
        return reason;
    }
    const size_t byteCount = (line.size() - 1) / 2;
    for (size_t i = 0; i < byteCount; ++i) {
        // Skips the colon and takes two characters per byte. checkLength has tied byteCount to a
        // one-byte count plus 5, so the index stays below kMaxRecordBytes.
        record.bytes[i] = pairAt(line.data() + 1 + 2 * i);
    }
    return checkContent(record);
}

// Splits text at CR LF, CR or LF, counting lines from 1.
class LineCursor {
  public:
    // The cursor and the lines it hands out point into the text, which must outlive them.
    explicit LineCursor(std::string_view text)
        : next_(text.data()), end_(text.data() + text.size()) {}

    // Blank lines are returned and counted too, so that the numbers match what an editor shows. A
    // line ending at the very end of the text does not produce a further empty line.
    bool next(std::string_view& line) {
        if (next_ == end_) {
            return false;
        }
        const char* eol = next_;
        while (eol != end_ && *eol != '\r' && *eol != '\n') {
            ++eol;
        }
        line = std::string_view(next_, static_cast<size_t>(eol - next_));
        ++number_;
        next_ = eol;
        if (next_ != end_) {
            // The end is tested before next_[1] is read. Taking CR LF as two endings would double
            // the line numbers.
            const bool crlf = *next_ == '\r' && next_ + 1 != end_ && next_[1] == '\n';
            next_ += crlf ? 2 : 1;
        }
        return true;
    }

    int number() const { return number_; }

  private:
    const char* next_;
    const char* end_;
    int number_ = 0;
};

// Only the end is trimmed: a blank before the colon makes checkCharacters refuse the line.
std::string_view trimTrailingBlanks(std::string_view line) {
    while (!line.empty() && isBlank(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// Good for one run: the base address, record count and outside ranges are not reset at the start,
// so a second run would add to the first.
class HexReader {
  public:
    HexConversion run(std::string_view text) {
        if (text.size() > kMaxHexFileBytes) {
            return refuse(0, "the file is larger than 16 MiB: not a firmware file");
        }
        image_.assign(kFlashSize, kErasedByte);
        // A separate map is needed because a record may place 0xFF, which in the image looks just
        // like a byte nobody wrote.
        written_.assign(kFlashSize, 0);
        LineCursor cursor(text);
        std::string_view line;
        Record record;
        while (cursor.next(line)) {
            line = trimTrailingBlanks(line);
            if (line.empty()) {
                continue;
            }
            if (auto reason = parseRecord(line, record)) {
                return refuse(cursor.number(), std::move(*reason));
            }
            // Counted before the type is looked at, so the end-of-file record is included.
            ++records_;
            if (record.type() == kEndOfFile) {
                // Reading stops here; text after the end-of-file record is neither checked nor
                // placed.
                return finish();
            }
            apply(record);
        }
        return refuse(0, records_ == 0 ? "no records: the file is empty"
                                       : "no end-of-file record: the file is truncated");
    }

  private:
    static HexConversion refuse(int line, std::string reason) {
        HexConversion result;
        result.refusal = HexRefusal{line, std::move(reason)};
        return result;
    }

    void apply(const Record& record) {
        switch (record.type()) {
            case kData:
                placeData(record.offset(), record.data(), static_cast<uint32_t>(record.count()));
                break;
            case kExtendedSegment:
                // The base holds for all following data records until another address record
                // replaces it, and the flag decides whether their addresses wrap.
                base_ = uint64_t{record.word()} << kSegmentShift;
                segmented_ = true;
                break;
            case kExtendedLinear:
                base_ = uint64_t{record.word()} << kLinearShift;
                segmented_ = false;
                break;
            default:  // start addresses mean nothing to a boot loader
                break;
        }
    }

    // Within a segment the offset wraps at 64 KiB, as the format defines; linear
    // addresses never wrap, so no byte past 4 GiB lands at 0x0000.
    void placeData(uint32_t offset, const uint8_t* data, uint32_t count) {
        // Before any address record the base is 0 and addressing is linear. The 64-bit sum leaves
        // room for a linear address beyond 0xFFFFFFFF.
        const uint64_t start = base_ + offset;
        if (!segmented_) {
            placeRun(start, data, count);
            return;
        }
        // Bytes that fit before the end of the segment go first and the rest continue at its base.
        // With base 0x10000, offset 0xFFFE and 4 bytes, start is 0x1FFFE: two bytes land there and
        // two at 0x10000. When nothing wraps, the second run has length 0 and does nothing.
        const auto first =
            static_cast<uint32_t>(std::min<uint64_t>(count, base_ + kSegmentSize - start));
        placeRun(start, data, first);
        placeRun(base_, data + first, count - first);
    }

    // Splits a run at kFlashSize: the front is copied into the image, the rest is noted address by
    // address. If kFlashSize is 0xF800, 16 bytes at 0xF7F8 divide into 8 and 8. A later record
    // overwrites an earlier one at the same address, and the address is still counted once.
    void placeRun(uint64_t address, const uint8_t* data, uint32_t length) {
        uint32_t inside = 0;
        if (address < static_cast<uint64_t>(kFlashSize)) {
            inside = static_cast<uint32_t>(std::min<uint64_t>(length, kFlashSize - address));
            std::memcpy(image_.data() + address, data, inside);
            std::memset(written_.data() + address, 1, inside);
        }
        for (uint32_t i = inside; i < length; ++i) {
            noteOutside(address + i, data[i]);
        }
    }

    // Every outside byte is noted, but one equal to kErasedByte is not counted as lost code, since
    // it asks for nothing beyond the erased state.
    void noteOutside(uint64_t address, uint8_t value) {
        appendAddress(outside_, address);
        if (address < kProgramMemoryEnd && static_cast<char>(value) != kErasedByte) {
            appendAddress(codeOutside_, address);
        }
    }

    // Extends only the newest range, which keeps ascending data compact. A jump, a step back or a
    // repeated address opens a new range, so the list can be unsorted and overlapping until merged
    // puts it in order.
    static void appendAddress(std::vector<AddressRange>& ranges, uint64_t address) {
        if (!ranges.empty() && ranges.back().last + 1 == address) {
            ranges.back().last = address;
        } else {
            ranges.push_back({address, address});
        }
    }

    HexConversion finish() {
        HexConversion result;
        HexSummary& summary = result.summary;
        summary.records = records_;
        summary.bytesPlaced = std::count(written_.begin(), written_.end(), 1);
        // When no byte was placed, find returns npos and both addresses stay empty, which
        // describeSummary prints as "none".
        const auto firstWritten = written_.find('\1');
        if (firstWritten != std::string::npos) {
            summary.lowest = static_cast<uint32_t>(firstWritten);
            summary.highest = static_cast<uint32_t>(written_.rfind('\1'));
        }
        summary.nonBlankBlocks = countNonBlankBlocks(image_);
        // Merging comes before counting, so an address that several records wrote counts once.
        summary.outsideRanges = merged(outside_);
        summary.bytesOutside = bytesIn(summary.outsideRanges);
        summary.codeOutsideRanges = merged(codeOutside_);
        summary.codeBytesOutside = bytesIn(summary.codeOutsideRanges);
        for (const auto& range : summary.outsideRanges) {
            if (range.last >= kProgramMemoryEnd) {
                // Only the part from kProgramMemoryEnd up counts: a range 0x1FFFFE-0x200003 adds
                // 0x200003 - 0x200000 + 1, which is 4 bytes.
                summary.bytesNotProgrammed +=
                    static_cast<int64_t>(range.last - std::max(range.first, kProgramMemoryEnd) + 1);
            }
        }
        // Moved out last, because the block count above still reads image_.
        result.image = std::move(image_);
        return result;
    }

    static std::vector<AddressRange> merged(std::vector<AddressRange> ranges) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
        std::vector<AddressRange> result;
        for (const auto& range : ranges) {
            // Sorted by start, a range need only be compared with the last result. The + 1 joins
            // neighbours, so 0-3 and 4-7 become 0-7, and the maximum keeps 0-9 whole when 2-5
            // follows.
            if (!result.empty() && range.first <= result.back().last + 1) {
                result.back().last = std::max(result.back().last, range.last);
            } else {
                result.push_back(range);
            }
        }
        return result;
    }

    static int64_t bytesIn(const std::vector<AddressRange>& ranges) {
        int64_t bytes = 0;
        for (const auto& range : ranges) {
            bytes += static_cast<int64_t>(range.last - range.first + 1);
        }
        return bytes;
    }

    std::string image_;
    std::string written_;  // 1 where some record wrote the image byte
    uint64_t base_ = 0;
    bool segmented_ = false;
    int records_ = 0;
    // Both lists are in file order and may repeat addresses; finish merges copies of them for the
    // summary.
    std::vector<AddressRange> outside_;
    std::vector<AddressRange> codeOutside_;  // bytes other than 0xFF in program memory
};

struct MemoryRegion {
    uint64_t first;
    uint64_t last;
    const char* name;
};

// Where PIC18 tools put what the boot loader does not program.
constexpr std::array<MemoryRegion, 4> kRegions = {{
    {static_cast<uint64_t>(kFlashSize), 0x1FFFFF, "program memory above the image"},
    {0x200000, 0x2FFFFF, "ID locations"},
    {0x300000, 0x3FFFFF, "configuration words"},
    {0xF00000, 0xF0FFFF, "EEPROM data"},
}};

// A region must contain the whole range. One that crosses a border, such as 0x2FFFFE-0x300001, is
// named "other memory".
const char* regionName(const AddressRange& range) {
    for (const auto& region : kRegions) {
        if (range.first >= region.first && range.last <= region.last) {
            return region.name;
        }
    }
    return "other memory";
}

constexpr int kImageAddressDigits = 4;
constexpr int kOutsideAddressDigits = 6;
// A stray file could scatter data widely; the summary stays readable.
constexpr size_t kMaxListedRanges = 32;

std::string byteCount(uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string optionalAddress(const std::optional<uint32_t>& address) {
    return address ? hexAddress(*address, kImageAddressDigits) : "none";
}

}  // namespace

// Returns int so that -1 stays distinct from the values 0 to 255. The digits are tested before
// pairAt, which does not check them.
int DecByte(std::string_view twoDigits) {
    if (twoDigits.size() != 2 || digitOf(twoDigits[0]) == kNotHex ||
        digitOf(twoDigits[1]) == kNotHex) {
        return -1;
    }
    return pairAt(twoDigits.data());
}

// The length test comes first so that each half has two characters. "12AB" gives 0x12 << 8 | 0xAB,
// which is 4779.
int DecWord(std::string_view fourDigits) {
    if (fourDigits.size() != 4) {
        return -1;
    }
    const int high = DecByte(fourDigits.substr(0, 2));
    const int low = DecByte(fourDigits.substr(2, 2));
    return high < 0 || low < 0 ? -1 : high << 8 | low;
}

std::string HexRefusal::message() const {
    return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

// Builds a new reader for each call, so no state carries over from one file to the next.
HexConversion convertIntelHex(std::string_view fileText) {
    return HexReader().run(fileText);
}

std::vector<std::string> describeSummary(const HexSummary& summary) {
    std::vector<std::string> lines = {
        "records read: " + std::to_string(summary.records),
        "bytes placed: " + std::to_string(summary.bytesPlaced),
        "lowest address placed: " + optionalAddress(summary.lowest),
        "highest address placed: " + optionalAddress(summary.highest),
        "blocks to send: " + std::to_string(summary.nonBlankBlocks) + " of " +
            std::to_string(kBlockCount) + " (" + std::to_string(kBlockSize) +
            "-byte blocks that are not blank)",
        "bytes not sent, outside the program flash " + hexAddress(0, kImageAddressDigits) + "-" +
            hexAddress(kFlashSize - 1, kImageAddressDigits) + ": " +
            std::to_string(summary.bytesOutside),
    };
    const auto& ranges = summary.outsideRanges;
    // With 40 ranges, the first 32 get a line each and a final line says "and 8 more ranges".
    for (size_t i = 0; i < ranges.size() && i < kMaxListedRanges; ++i) {
        const AddressRange& range = ranges[i];
        lines.push_back("  " + hexAddress(range.first, kOutsideAddressDigits) + "-" +
                        hexAddress(range.last, kOutsideAddressDigits) + " " + regionName(range) +
                        " (" + byteCount(range.last - range.first + 1) + ")");
    }
    if (ranges.size() > kMaxListedRanges) {
        lines.push_back("  and " + std::to_string(ranges.size() - kMaxListedRanges) +
                        " more ranges");
    }
    return lines;
}

std::optional<std::string> describeCodeOutside(const HexSummary& summary) {
    if (summary.codeBytesOutside == 0) {
        return std::nullopt;
    }
    // These ranges share a single line of text, so fewer are named than in describeSummary.
    constexpr size_t kNamedRanges = 4;
    const auto& ranges = summary.codeOutsideRanges;
    std::string where;
    for (size_t i = 0; i < ranges.size() && i < kNamedRanges; ++i) {
        where += (i == 0 ? "" : ", ") + hexAddress(ranges[i].first, kImageAddressDigits) + "-" +
                 hexAddress(ranges[i].last, kImageAddressDigits);
    }
    if (ranges.size() > kNamedRanges) {
        where += " and " + std::to_string(ranges.size() - kNamedRanges) + " more ranges";
    }
    return "program code outside the image is not sent: " +
           byteCount(static_cast<uint64_t>(summary.codeBytesOutside)) + " at " + where +
           " (the device would run without them; link the firmware clear of the boot loader's "
           "area, " +
           hexAddress(kFlashSize, kImageAddressDigits) + " and up)";
}

std::optional<std::string> describeNotProgrammed(const HexSummary& summary) {
    if (summary.bytesNotProgrammed == 0) {
        return std::nullopt;
    }
    // A vector rather than a map keeps the regions in the order they first appear, which is by
    // address because outsideRanges is ascending.
    std::vector<std::pair<const char*, uint64_t>> regions;
    for (const auto& range : summary.outsideRanges) {
        if (range.last < kProgramMemoryEnd) {
            continue;
        }
        // A range that begins in program memory is cut at the border, as in finish, so the sizes
        // listed add up to bytesNotProgrammed.
        const AddressRange part{std::max(range.first, kProgramMemoryEnd), range.last};
        const char* name = regionName(part);
        // This compares pointers, not text; it works because regionName returns the pointer stored
        // in kRegions each time.
        const auto known = std::find_if(regions.begin(), regions.end(), [name](const auto& region) {
            return region.first == name;
        });
        const uint64_t bytes = part.last - part.first + 1;
        if (known == regions.end()) {
            regions.emplace_back(name, bytes);
        } else {
            known->second += bytes;
        }
    }
    std::string text = "not programmed by this boot loader: ";
    for (size_t i = 0; i < regions.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::string(regions[i].first) + " (" +
                byteCount(regions[i].second) + ")";
    }
    return text;
}

}  // namespace kelvarin
