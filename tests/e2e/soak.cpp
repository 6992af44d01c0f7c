// A random-fault soak: the real binary updates random images on a simulated device that plays a
// random mix of faults, and each run is judged by what the device holds afterwards, never by what
// the tool says. Run i uses seed SEED+i, so "kelvarin_soak 1 S" replays the run whose seed is S.
#include <signal.h>
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "SimProcess.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kBinary = KELVARIN_BINARY;
const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;
// Each run gets its own settings folder through env: setenv is no option with runs on threads.
const std::string kEnv = "/usr/bin/env";

// 0xF800 is 63488 bytes, which makes 992 blocks of 64. Images, dumps and the judging all rely on
// this exact size.
constexpr size_t kFlashSize = 0xF800;
constexpr size_t kBlock = 64;
constexpr size_t kBlockCount = kFlashSize / kBlock;
// Erased flash reads as FF, so comparing a block with this tells whether it holds anything.
const std::string kErasedBlock(kBlock, '\xFF');

// Measured: about 0.5 ms per block unpaced and 11 ms paced at 115200 baud; doubled here.
constexpr double kBlockMs = 1.0;
// Added to kBlockMs, not used in its place, when a run paces the line.
constexpr double kPacedBlockMs = 22.0;
constexpr double kHandshakeMs = 1500.0;
// Added to a run's estimate for faults that can leave the tool waiting for a reply that does not
// come.
constexpr double kDeviceTimeoutMs = 5000.0;
// How long execute waits for the end frame's dump after the tool has ended.
constexpr milliseconds kEndFrameGrace{500};
constexpr milliseconds kDeviceExitLimit{10000};

// Every draw goes through here, so a seed gives the same run with any standard library.
class Dice {
  public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    // Takes the remainder directly because the standard fixes the output of mt19937_64 but not the
    // algorithms of its distributions. The count must not be 0.
    uint64_t below(uint64_t count) { return engine_() % count; }
    // Both ends are included, so high must be at least low: between(1, 8) is 1 + below(8).
    uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
    // result is at least 0 and less than 1.
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    bool chance(double probability) { return unit() < probability; }

  private:
    std::mt19937_64 engine_;
};

// ---- HEX files, read and written here without the tool's own code

int hexValue(const std::string& text, size_t at, size_t digits) {
    int value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + at, text.data() + at + digits, value, 16);
    // Both checks are needed: from_chars stops at the first character it can't use without
    // reporting an error, so "1G" gives 1 with the end one character short.
    if (error != std::errc{} || end != text.data() + at + digits) {
        throw std::runtime_error("not a hex number: " + text.substr(at, digits));
    }
    return value;
}

// The flash image a HEX file gives: bytes below kFlashSize, erased elsewhere.
std::string imageFromHex(const std::string& text) {
    std::string image(kFlashSize, '\xFF');
    // The address set by the latest extended address record, added to the offset of each data
    // record that follows.
    uint32_t base = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // The shortest record, ":00000001FF", has 11 characters, and a colon followed by digit
        // pairs has an odd length.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            throw std::runtime_error("bad record: " + line);
        }
        std::vector<uint8_t> bytes;
        uint8_t sum = 0;
        for (size_t at = 1; at < line.size(); at += 2) {
            bytes.push_back(static_cast<uint8_t>(hexValue(line, at, 2)));
            sum = static_cast<uint8_t>(sum + bytes.back());
        }
        // A record's bytes, checksum included, add up to 0 modulo 256. The 5 counts the length,
        // two offset bytes, type and checksum: in ":00000001FF" the sum is 01 + FF = 0x100, cut to
        // 0, and the size is 0 + 5.
        if (sum != 0 || bytes.size() != bytes[0] + 5u) {
            throw std::runtime_error("bad checksum or length: " + line);
        }
        const uint32_t offset = (bytes[1] << 8) | bytes[2];
        const auto data = [&](size_t index) { return static_cast<uint32_t>(bytes[4 + index]); };
        switch (bytes[3]) {
            case 0x00:
                for (size_t index = 0; index < bytes[0]; ++index) {
                    // Data above the flash is dropped without an error, and the test also keeps
                    // the write inside the image.
                    if (base + offset + index < kFlashSize) {
                        image[base + offset + index] = static_cast<char>(data(index));
                    }
                }
                break;
            case 0x01:
                // Lines after the end record are not read. Running out of lines without meeting
                // one is an error, so a cut-off file is not taken for a shorter image.
                return image;
            case 0x02:
                // A segment address counts in units of 16 bytes: data 10 00 gives 0x1000 << 4 =
                // 0x10000.
                base = ((data(0) << 8) | data(1)) << 4;
                break;
            case 0x04:
                // The data are the upper 16 bits of the address, so 00 01 gives a base of 0x10000.
                base = ((data(0) << 8) | data(1)) << 16;
                break;
            default:  // start addresses
                break;
        }
    }
    throw std::runtime_error("no end-of-file record");
}

std::string hexRecord(uint8_t type, uint16_t offset, const std::string& data) {
    // The length goes into one byte, so data may hold at most 255 bytes; the soak's records stop
    // at 64.
    std::string bytes{static_cast<char>(data.size()), static_cast<char>(offset >> 8),
                      static_cast<char>(offset & 0xFF), static_cast<char>(type)};
    bytes += data;
    uint8_t sum = 0;
    for (const char byte : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
    }
    // The negated sum brings the total back to 0 modulo 256. For the end record the sum is 1, so
    // the checksum is FF, as imageFromHex expects.
    bytes += static_cast<char>(-sum);
    std::string record = ":";
    char digits[3];
    for (const char byte : bytes) {
        // The cast matters where char is signed: without it FF would print as FFFFFFFF and be cut
        // to fit digits.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(byte));
        record += digits;
    }
    return record;
}

// Records of up to recordSize bytes, each trimmed to its non-erased bytes.
std::string hexFromImage(const std::string& image, size_t recordSize, bool linearRecord,
                         const char* newline) {
    std::string text;
    if (linearRecord) {
        // Sets the upper address to 0, which is also where a reader starts, so the image is the
        // same with or without this record.
        text += hexRecord(0x04, 0, std::string(2, '\0')) + newline;
    }
    for (size_t at = 0; at < image.size(); at += recordSize) {
        const std::string chunk = image.substr(at, recordSize);
        const size_t first = chunk.find_first_not_of('\xFF');
        if (first != std::string::npos) {
            // Erased bytes between two written ones stay in the record; just the ends are trimmed.
            // A chunk at 0x40 holding FF FF 12 FF 34 FF FF FF becomes three bytes at offset 0x42.
            const size_t last = chunk.find_last_not_of('\xFF');
            text += hexRecord(0x00, static_cast<uint16_t>(at + first),
                              chunk.substr(first, last - first + 1)) +
                    newline;
        }
    }
    return text + hexRecord(0x01, 0, "") + newline;
}

size_t blocksIn(const std::string& image) {
    size_t count = 0;
    for (size_t at = 0; at < image.size(); at += kBlock) {
        // The comparison adds 1 for a block with at least one byte other than FF, so a partly
        // written block counts in full.
        count += image.compare(at, kBlock, kErasedBlock) != 0;
    }
    return count;
}

// ---- what one run does

struct Image {
    std::string name;
    std::string hexPath;  // a fixture, or empty: hexText is written for the run
    std::string hexText;
    std::string bytes;
    size_t blocks = 0;
};

// Filled once before the workers start and then just read, so the threads share it without a lock.
struct KnownImages {
    Image sample, full;
};

struct Plan {
    uint64_t seed = 0;
    Image image;
    std::vector<std::vector<std::string>> faults;  // one option group each
    double estimateMs = kHandshakeMs;              // what the faults add to a plain update
    double blockMs = kBlockMs;                     // per reply
    // How many times a block is sent on average; makePlan multiplies the transfer time by it.
    double resendFactor = 1.0;
    // Set once a fault group carries --seed, so the option is not given twice.
    bool seeded = false;
    // The time after which the tool is killed and the run judged as hung.
    milliseconds limit{0};
};

Image generatedImage(Dice& dice) {
    size_t count = kBlockCount;
    if (!dice.chance(0.08)) {
        // Log-uniform from 1 to every block: most runs small, some large.
        count = std::min(kBlockCount, static_cast<size_t>(std::exp(dice.unit() * std::log(993.0))));
        // unit() stays below 1, so the exponential stays below 993 and is cut to at most 992,
        // every block. A draw of 0.5 gives the square root of 993, about 31.5, so 31 blocks.
        count = std::max<size_t>(count, 1);
    }
    std::vector<size_t> chosen;
    if (dice.chance(0.5)) {
        // The latest start still leaves room for all blocks; with all 992 chosen, below(1) can
        // give just 0.
        const size_t start = dice.below(kBlockCount - count + 1);
        for (size_t index = 0; index < count; ++index) {
            chosen.push_back(start + index);
        }
    } else {
        std::vector<size_t> all(kBlockCount);
        for (size_t index = 0; index < kBlockCount; ++index) {
            all[index] = index;
        }
        for (size_t index = 0; index < count; ++index) {
            // The first steps of a shuffle: each swap takes a block from the part not yet used, so
            // no block is chosen twice and the count holds.
            std::swap(all[index], all[index + dice.below(kBlockCount - index)]);
            chosen.push_back(all[index]);
        }
    }
    Image image{"generated", "", "", std::string(kFlashSize, '\xFF'), count};
    for (const size_t block : chosen) {
        // Some blocks are only partly written, so records stop short of their edges.
        size_t from = 0, to = kBlock;
        if (dice.chance(0.3)) {
            from = dice.below(kBlock);
            // At least one byte past from, so the range is not empty.
            to = dice.between(from + 1, kBlock);
        }
        for (size_t at = from; at < to; ++at) {
            image.bytes[block * kBlock + at] = static_cast<char>(dice.below(256));
        }
        // Random bytes can all come out as FF. Such a block would look erased and the image would
        // hold fewer blocks than count, so one byte is forced to 0.
        if (image.bytes.compare(block * kBlock, kBlock, kErasedBlock) == 0) {
            image.bytes[block * kBlock + from] = '\0';
        }
    }
    const size_t recordSizes[] = {8, 16, 32, 64};
    image.hexText = hexFromImage(image.bytes, recordSizes[dice.below(4)], dice.chance(0.5),
                                 dice.chance(0.5) ? "\r\n" : "\n");
    // Reads the text back through the soak's own reader, so a mistake in the writer stops here and
    // is not blamed on the tool.
    if (imageFromHex(image.hexText) != image.bytes || blocksIn(image.bytes) != count) {
        throw std::logic_error("the soak wrote a HEX file that does not hold its image");
    }
    return image;
}

// Small rates must not round to zero. The smallest drop rate, 0.1 / (110 * 992), gets ten decimals
// and prints as 0.0000009164.
std::string decimal(double value) {
    // Fixed notation with three significant digits, whatever the size.
    const int digits =
        value > 0 ? std::max(2, 3 - static_cast<int>(std::floor(std::log10(value)))) : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// A count near the image's end, where an update's last steps meet the fault.
uint64_t nearTheEnd(Dice& dice, uint64_t blocks, uint64_t lowest) {
    const double pick = dice.unit();
    // The draw gives exactly the block count 35% of the time, one less 15%, one more 5%, and
    // otherwise a number from 0 to the count.
    const uint64_t count = pick < 0.35   ? blocks
                           : pick < 0.5  ? (blocks > 0 ? blocks - 1 : 0)
                           : pick < 0.55 ? blocks + 1
                                         : dice.between(0, blocks);
    // Raises the result for an option that must not get 0, such as --hangup-after.
    return std::max(count, lowest);
}

// Rejections, splits and lost bytes share the simulator's one seed.
std::vector<std::string> withSeed(Dice& dice, Plan& plan, std::vector<std::string> args) {
    // Drawn before the test, so a call takes the same number of draws whether or not its group
    // ends up carrying the seed.
    const uint64_t seed = dice.below(1ull << 32);
    if (!plan.seeded) {
        plan.seeded = true;
        args.insert(args.end(), {"--seed", std::to_string(seed)});
    }
    return args;
}

// pick returns the option with its values and adds what the fault costs in time to the plan. The
// option name is also what usableFaultKinds looks for in the simulator's help.
struct FaultKind {
    const char* option;
    std::function<std::vector<std::string>(Dice&, Plan&)> pick;
};

const std::vector<FaultKind>& faultKinds() {
    using Args = std::vector<std::string>;
    // Plans refer to kinds by their index here, so adding, removing or moving an entry changes
    // what an earlier seed replays.
    static const std::vector<FaultKind> kinds{
        {"--reject-rate",
         [](Dice& dice, Plan& plan) {
             const double pick = dice.unit();
             const double rate = pick < 0.6    ? 0.02 + 0.38 * dice.unit()
                                 : pick < 0.85 ? 0.5 + 0.3 * dice.unit()
                                               : 1.0;
             // A block rejected with probability r is sent 1 / (1 - r) times on average: a rate of
             // 0.8 gives 5. The floor of 0.1 avoids dividing by zero at rate 1 and caps the factor
             // at 10.
             plan.resendFactor = 1.0 / std::max(0.1, 1.0 - rate);
             return withSeed(dice, plan, {"--reject-rate", decimal(rate)});
         }},
        {"--silent-after",
         [](Dice& dice, Plan& plan) {
             plan.estimateMs += kDeviceTimeoutMs;
             return Args{"--silent-after", std::to_string(nearTheEnd(dice, plan.image.blocks, 0))};
         }},
        {"--hangup-after",
         [](Dice& dice, Plan& plan) {
             return Args{"--hangup-after", std::to_string(nearTheEnd(dice, plan.image.blocks, 1))};
         }},
        {"--reply-delay-ms",
         [](Dice& dice, Plan& plan) {
             // Keeps the delays of a whole update to about four seconds: 992 blocks allow up to 4
             // ms each, 100 blocks or fewer the full 40. The image must hold at least one block,
             // which generatedImage and knownImages see to.
             const uint64_t most = std::min<uint64_t>(40, 4000 / plan.image.blocks);
             const uint64_t delay = dice.between(0, most);
             plan.blockMs += static_cast<double>(delay);
             return Args{"--reply-delay-ms", std::to_string(delay)};
         }},
        {"--answer-delay-ms",
         [](Dice& dice, Plan& plan) {
             const double pick = dice.unit();
             const uint64_t delay = pick < 0.6    ? dice.between(0, 400)
                                    : pick < 0.85 ? dice.between(400, 1200)
                                                  : dice.between(1200, 3000);
             plan.estimateMs += static_cast<double>(delay);
             return Args{"--answer-delay-ms", std::to_string(delay)};
         }},
        {"--echo", [](Dice&, Plan&) { return Args{"--echo"}; }},
        {"--chatter",
         [](Dice& dice, Plan&) {
             // The protocol's own letters are the likeliest to be taken for replies.
             const std::string letters = "kr@q.0123456789 abcdefxyzKRO!\r\n";
             std::string text;
             // The length is drawn once, before the first letter; the loop then counts it down.
             for (uint64_t length = dice.between(1, 12); length > 0; --length) {
                 text += letters[dice.below(letters.size())];
             }
             return Args{"--chatter", text, "--chatter-period-ms",
                         std::to_string(dice.between(5, 1000))};
         }},
        {"--baud-pace",
         [](Dice&, Plan& plan) {
             plan.blockMs += kPacedBlockMs;
             return Args{"--baud-pace"};
         }},
        {"--stray-after-answer",
         [](Dice& dice, Plan& plan) {
             Args args{"--stray-after-answer", std::to_string(dice.between(1, 8))};
             if (dice.chance(0.5)) {
                 const uint64_t delay = dice.between(0, 300);
                 plan.estimateMs += static_cast<double>(delay);
                 args.insert(args.end(), {"--stray-delay-ms", std::to_string(delay)});
             }
             return args;
         }},
        {"--extra-after-block",
         [](Dice& dice, Plan& plan) {
             // Half of the draws hit the last block, where the extra bytes arrive just as the
             // update is about to end.
             const uint64_t blocks = plan.image.blocks;
             Args args{"--extra-after-block",
                       std::to_string(dice.chance(0.5) ? blocks : dice.between(1, blocks))};
             if (dice.chance(0.5)) {
                 args.insert(args.end(), {"--extra-bytes", std::to_string(dice.between(1, 4))});
             }
             return args;
         }},
        {"--split-rate",
         [](Dice& dice, Plan& plan) {
             // A rate that keeps the gaps to about three seconds in all.
             const uint64_t gap = dice.between(1, 1000);
             // With 100 blocks and a gap of 1000 ms the highest rate is 3000 / 100000 = 0.03; with
             // one block the quotient is 3 and is held at 1. The rate used is then 20 to 100% of
             // that.
             const double most = std::min(
                 1.0, 3000.0 / (static_cast<double>(plan.image.blocks) * static_cast<double>(gap)));
             const double rate = most * (0.2 + 0.8 * dice.unit());
             // The average cost per reply: the chance of a split times the length of its gap.
             plan.blockMs += rate * static_cast<double>(gap);
             return withSeed(
                 dice, plan,
                 {"--split-rate", decimal(rate), "--split-gap-ms", std::to_string(gap)});
         }},
        {"--trickle",
         [](Dice&, Plan& plan) {
             plan.blockMs += 1.0;
             return Args{"--trickle"};
         }},
        {"--latency-ms",
         [](Dice& dice, Plan& plan) {
             // A large image gets a smaller limit, so the total stays near eight seconds: 992
             // blocks allow 8 ms, 500 or fewer the full 16.
             const uint64_t most = std::clamp<uint64_t>(8000 / plan.image.blocks, 1, 16);
             const uint64_t latency = dice.between(1, most);
             plan.blockMs += static_cast<double>(latency);
             return Args{"--latency-ms", std::to_string(latency)};
         }},
        {"--drop-rate",
         [](Dice& dice, Plan& plan) {
             // About 110 host bytes a block: zero to three bytes lost in a run.
             const double rate =
                 (0.1 + 2.9 * dice.unit()) / (110.0 * static_cast<double>(plan.image.blocks));
             plan.estimateMs += kDeviceTimeoutMs;
             return withSeed(dice, plan, {"--drop-rate", decimal(rate)});
         }},
    };
    return kinds;
}

Plan makePlan(uint64_t seed, const KnownImages& known, const std::vector<size_t>& usableKinds) {
    // All draws of a run come from this one generator, so the seed, the known images and the
    // usable kinds together settle the plan.
    Dice dice(seed);
    Plan plan;
    plan.seed = seed;
    const double pick = dice.unit();
    // The image has to be set before any fault is picked, because the pickers divide by its block
    // count. 15% of runs use the sample, 10% the full image and the rest a generated one.
    plan.image = pick < 0.15 ? known.sample : pick < 0.25 ? known.full : generatedImage(dice);

    const double countPick = dice.unit();
    // No fault in 10% of runs, one in 40%, two in 30% and three in 20%.
    const size_t faultCount = countPick < 0.1 ? 0 : countPick < 0.5 ? 1 : countPick < 0.8 ? 2 : 3;
    std::vector<size_t> kinds = usableKinds;
    for (size_t index = 0; index < faultCount && index < kinds.size(); ++index) {
        // Swaps the chosen kind to the front and draws the next one from the rest, so a run does
        // not get the same fault twice.
        std::swap(kinds[index], kinds[index + dice.below(kinds.size() - index)]);
        plan.faults.push_back(faultKinds()[kinds[index]].pick(dice, plan));
    }
    const double transferMs =
        static_cast<double>(plan.image.blocks) * plan.blockMs * plan.resendFactor;
    // Three times the estimate on top of 20 seconds, so that a slow machine does not pass for a
    // hang. The full image without faults gives 3 * (1500 + 992) = 7476 ms more, 27.476 s in all.
    plan.limit = milliseconds(20000 + static_cast<int64_t>(3 * (plan.estimateMs + transferMs)));
    return plan;
}

// The values index the counts in soak, so a new one needs a larger array there. Done and Failed
// are the acceptable ends; the others make the soak exit with 1.
enum class Verdict { Done, Failed, FalseSuccess, Hung, Corrupted, Other };

struct RunResult {
    Verdict verdict = Verdict::Other;
    bool endFrameMissing = false;  // done, but the device saw no end frame
    std::string line;
};

std::string hexAddress(size_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zX", address);
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The tool's result or failure line; a failed handshake has none, only its log line.
std::string resultLine(const ProcessEnd& run) {
    std::string found;
    for (const std::string& line : linesOf(run.err)) {
        // The loop runs on, so the last such line wins over earlier ones.
        if (line.starts_with("kelvarin: ")) {
            found = line;
        }
    }
    if (!found.empty()) {
        return found;
    }
    for (const std::string& line : linesOf(run.out)) {
        // The closing message says nothing about the cause, so the line before it is kept instead.
        if (line != "SERIAL CHANNEL CLOSED") {
            found = line;
        }
    }
    return "(no result line; last log line: " + found + ")";
}

// A folder of its own for each run, removed when the run is judged.
class RunFolder {
  public:
    RunFolder() {
        std::string pattern = (fs::temp_directory_path() / "kelvarin-soak-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and it creates a
        // folder under an unused name, so parallel runs do not meet.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
        fs::create_directories(path_ / "work");
        fs::create_directories(path_ / "config");
    }
    ~RunFolder() {
        std::error_code ignored;
        // The overload with an error code keeps the destructor from throwing when something can't
        // be removed.
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

std::string blocksText(size_t count) {
    return std::to_string(count) + (count == 1 ? " block" : " blocks");
}

struct Judged {
    Verdict verdict;
    std::string why;
    bool endFrameMissing = false;
};

Judged judge(const Plan& plan, const ProcessEnd& run, const std::string& flash, bool dumped) {
    // The order of the tests matters: a killed tool has no meaningful exit status, and the flash
    // is compared only once its size is known to be right.
    if (!run.finished) {
        return {Verdict::Hung, "HUNG: still running after " +
                                   std::to_string(plan.limit.count() / 1000) + " s, killed"};
    }
    // Statuses 0 and 1 are the tool's claims of success and failure, which the flash can confirm
    // or refute. Above 128 the rest is read as a signal number: 139 is signal 11.
    if (run.status != 0 && run.status != 1) {
        const std::string why = run.status == 3 ? "a valid HEX file was refused"
                                : run.status > 128
                                    ? "crashed on signal " + std::to_string(run.status - 128)
                                    : "unexpected exit status";
        return {Verdict::Other, "BAD EXIT " + std::to_string(run.status) + ": " + why};
    }
    // Also catches a simulator that did not stop in time, for which execute passes an empty flash.
    if (flash.size() != kFlashSize) {
        return {Verdict::Other, "NOT JUDGED: the device's flash at exit has " +
                                    std::to_string(flash.size()) + " bytes, not " +
                                    std::to_string(kFlashSize)};
    }
    const std::string& image = plan.image.bytes;
    if (run.status == 0) {
        // Success needs every byte to match, including erased ones outside the image, so leftovers
        // in the flash count as wrong too.
        if (flash == image) {
            return {Verdict::Done, dumped ? "ok" : "ok (but the device saw no end frame)", !dumped};
        }
        size_t wrong = 0, first = kFlashSize;
        for (size_t at = 0; at < kFlashSize; at += kBlock) {
            if (flash.compare(at, kBlock, image, at, kBlock) != 0) {
                ++wrong;
                first = std::min(first, at);
            }
        }
        return {Verdict::FalseSuccess, "FALSE SUCCESS: " + blocksText(wrong) +
                                           " not the image's, first at " + hexAddress(first)};
    }
    if (dumped) {
        return {Verdict::Other, "BAD: exit 1, yet the device received the end frame"};
    }
    size_t corrupted = 0, first = kFlashSize;
    for (size_t at = 0; at < kFlashSize; at += kBlock) {
        // After a failed update a block may be still erased or already written, so a partial image
        // is fine. A block that is neither holds wrong data.
        if (flash.compare(at, kBlock, kErasedBlock) != 0 &&
            flash.compare(at, kBlock, image, at, kBlock) != 0) {
            ++corrupted;
            first = std::min(first, at);
        }
    }
    if (corrupted > 0) {
        return {Verdict::Corrupted, "CORRUPTED BLOCK: " + blocksText(corrupted) +
                                        " neither erased nor the image's, first at " +
                                        hexAddress(first)};
    }
    return {Verdict::Failed, "ok"};
}

std::string describeFaults(const Plan& plan) {
    if (plan.faults.empty()) {
        return "no faults";
    }
    std::string text;
    for (const auto& group : plan.faults) {
        text += text.empty() ? "" : ", ";
        for (size_t index = 0; index < group.size(); ++index) {
            const std::string& word = group[index];
            // Words with spaces, line ends or quotes are put in quotes, with line ends shown as \r
            // and \n, so that a run's report stays on one line.
            const bool plain = word.find_first_of(" \r\n\"") == std::string::npos && !word.empty();
            std::string shown = word;
            if (!plain) {
                shown = "\"";
                for (const char c : word) {
                    shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
                }
                shown += "\"";
            }
            text += (index > 0 ? " " : "") + shown;
        }
    }
    return text;
}

RunResult execute(const Plan& plan, const std::string& index) {
    std::ostringstream line;
    line << "run " << index << " seed " << plan.seed << " | " << plan.image.name << " ("
         << blocksText(plan.image.blocks) << ") | " << describeFaults(plan) << " | ";
    // Completes the line begun above, so it is called once for each run. The device's message and
    // the replay command are added only for verdicts that count as bad.
    const auto finish = [&](Judged judged, const std::string& outcome, double seconds,
                            const std::string& deviceErrors) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        line << outcome << " | " << time << " | " << judged.why;
        if (judged.verdict != Verdict::Done && judged.verdict != Verdict::Failed) {
            if (!deviceErrors.empty()) {
                line << " | device: " << deviceErrors;
            }
            line << " | replay: scripts/soak 1 " << plan.seed;
        }
        return RunResult{judged.verdict, judged.endFrameMissing, line.str()};
    };

    // Declared before the device so that it is destroyed after it; the simulator's files are not
    // removed while its object still exists.
    RunFolder folder;
    std::string hexPath = plan.image.hexPath;
    if (hexPath.empty()) {
        hexPath = folder / "work/image.hex";
        // Binary mode keeps the line ends chosen for the image. The temporary stream closes at the
        // end of the statement, so the file is complete before the tool reads it.
        std::ofstream(hexPath, std::ios::binary) << plan.image.hexText;
    }
    const std::string dumpPath = folder / "end-frame-flash.bin";
    const std::string flashPath = folder / "flash-at-exit.bin";
    // Passed to env as its first argument, which sets the variable for that one process and leaves
    // the soak's own environment alone.
    const std::string config = "XDG_CONFIG_HOME=" + (folder / "config");
    std::vector<std::string> simArgs{config,   kBinary,           "simulate", "--dump",
                                     dumpPath, "--flash-at-exit", flashPath};
    for (const auto& group : plan.faults) {
        simArgs.insert(simArgs.end(), group.begin(), group.end());
    }

    // Optional so that a failed start can be caught here while the device itself outlives the try
    // block.
    std::optional<SimProcess> device;
    try {
        device.emplace(kEnv, simArgs);
    } catch (const std::exception& failure) {
        return finish({Verdict::Other, "NOT JUDGED: the simulator did not start"}, "-", 0,
                      failure.what());
    }
    const ProcessEnd run =
        runProgram(kEnv, {config, kBinary, "flash", hexPath, "--port", device->ptyPath()},
                   folder / "work", "", plan.limit);
    // Bytes still on their way (an end frame) reach the device before it is stopped.
    const auto graceEnd = std::chrono::steady_clock::now() + kEndFrameGrace;
    while (!fs::exists(dumpPath) && std::chrono::steady_clock::now() < graceEnd) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Stopped only after the grace period; the flash at exit is read once the process has ended,
    // not while it may still be writing.
    device->sendSignal(SIGTERM);
    const ProcessEnd deviceExit = device->waitForExit(kDeviceExitLimit);
    // Keeps the first line; without a line end find returns npos and substr takes the whole text.
    std::string deviceErrors = deviceExit.err.substr(0, deviceExit.err.find('\n'));
    if (!deviceExit.finished) {
        deviceErrors = "did not end on SIGTERM; " + deviceErrors;
    }
    // Asked again after the exit, so a dump that came after the grace period still counts as an
    // end frame.
    const bool dumped = fs::exists(dumpPath);
    const std::string flash = deviceExit.finished ? readWholeFile(flashPath) : std::string();

    const std::string outcome =
        !run.finished     ? "still running"
        : run.status == 0 ? "done: " + resultLine(run)
                          : "failed (exit " + std::to_string(run.status) + "): " + resultLine(run);
    return finish(judge(plan, run, flash, dumped), outcome, run.seconds, deviceErrors);
}

// ---- the whole soak

std::vector<size_t> usableFaultKinds(std::vector<std::string>& missing) {
    const ProcessEnd help = runProgram(kBinary, {"simulate", "--help"});
    const std::string text = help.out + help.err;
    std::vector<size_t> usable;
    for (size_t index = 0; index < faultKinds().size(); ++index) {
        const std::string option = faultKinds()[index].option;
        // The space or line end behind the name keeps --chatter from being found inside
        // --chatter-period-ms.
        if (text.find(option + " ") != std::string::npos ||
            text.find(option + "\n") != std::string::npos) {
            usable.push_back(index);
        } else {
            missing.push_back(option);
        }
    }
    return usable;
}

// The reader is checked against the fixtures' images, made by an independent converter.
KnownImages knownImages() {
    for (const std::string name : {"firmware", "full"}) {
        const std::string bin = readWholeFile(kFixtures + "/" + name + ".bin");
        // A mistake in the soak's reader would spoil every verdict, so the program gives up here
        // before any run starts.
        if (bin.size() != kFlashSize ||
            imageFromHex(readWholeFile(kFixtures + "/" + name + ".hex")) != bin) {
            throw std::runtime_error("the soak's HEX reader disagrees with " + name + ".bin");
        }
    }
    KnownImages known;
    const std::string samplePath = kFixtures + "/firmware.hex";
    const std::string sample = imageFromHex(readWholeFile(samplePath));
    known.sample = {"firmware.hex", samplePath, "", sample, blocksIn(sample)};
    const std::string full = readWholeFile(kFixtures + "/full.bin");
    known.full = {"full.hex", kFixtures + "/full.hex", "", full, blocksIn(full)};
    // Fault pickers divide by the block count, so an empty sample can't be used, and the full
    // image has to cover all 992 blocks.
    if (known.sample.blocks == 0 || known.full.blocks != kBlockCount) {
        throw std::runtime_error("unexpected block counts in the built images");
    }
    return known;
}

struct Arguments {
    uint64_t runs = 50;
    uint64_t seed = 0;
    bool seedGiven = false;
    unsigned jobs = 1;
};

std::optional<uint64_t> parseNumber(const std::string& text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or space for an unsigned number and reports one that is too large;
    // the end test refuses trailing characters, as in "12x".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    int positional = 0;
    for (int index = 1; index < argc; ++index) {
        const std::string word = argv[index];
        if (word.starts_with("-j")) {
            // Accepts "-j4" and "-j 4"; the second form also consumes the next word. A "-j" at the
            // very end gives an empty text, which parseNumber refuses.
            const auto jobs = parseNumber(word.size() > 2    ? word.substr(2)
                                          : index + 1 < argc ? argv[++index]
                                                             : "");
            if (!jobs || *jobs < 1 || *jobs > 16) {
                return std::nullopt;
            }
            arguments.jobs = static_cast<unsigned>(*jobs);
            continue;
        }
        const auto number = parseNumber(word);
        // Refuses a third number and a run count of 0; a seed of 0 is allowed.
        if (!number || positional == 2 || (positional == 0 && *number == 0)) {
            return std::nullopt;
        }
        if (positional++ == 0) {
            arguments.runs = *number;
        } else {
            arguments.seed = *number;
            arguments.seedGiven = true;
        }
    }
    if (!arguments.seedGiven) {
        arguments.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                               std::chrono::seconds(1));
    }
    return arguments;
}

int soak(const Arguments& arguments) {
    std::vector<std::string> missing;
    // Runs before the workers start, so the kinds are fixed for the whole soak and the first use
    // of the fault table is on this thread.
    const std::vector<size_t> usable = usableFaultKinds(missing);
    const KnownImages known = knownImages();
    std::cout << "soak: " << arguments.runs << " runs from seed " << arguments.seed << ", "
              << arguments.jobs << " at a time (run i uses seed " << arguments.seed
              << "+i; scripts/soak 1 S replays seed S)" << std::endl;
    if (!missing.empty()) {
        std::cout << "this simulator has no";
        for (const auto& option : missing) {
            std::cout << " " << option;
        }
        std::cout << ": those faults are left out" << std::endl;
    }

    // One slot for each run, made up front so the vector does not move while threads fill it. The
    // slots and next are used under the mutex.
    std::vector<std::optional<RunResult>> results(arguments.runs);
    std::mutex mutex;
    std::condition_variable ready;
    uint64_t next = 0;
    const auto work = [&] {
        for (;;) {
            uint64_t run;
            {
                std::lock_guard lock(mutex);
                if (next == arguments.runs) {
                    return;
                }
                // Taken and advanced under the lock, so no two workers get the same run.
                run = next++;
            }
            RunResult result;
            // An exception leaving a thread would end the whole program, and a slot left empty
            // would keep the printing loop waiting forever, so a failure becomes a result too.
            try {
                const Plan plan = makePlan(arguments.seed + run, known, usable);
                // Outside the lock, or the runs would go one after another.
                result = execute(plan, std::to_string(run));
            } catch (const std::exception& failure) {
                result = {Verdict::Other, false,
                          "run " + std::to_string(run) + " seed " +
                              std::to_string(arguments.seed + run) +
                              " | NOT JUDGED: " + failure.what()};
            }
            std::lock_guard lock(mutex);
            results[run] = std::move(result);
            ready.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned job = 0; job < arguments.jobs; ++job) {
        workers.emplace_back(work);
    }

    uint64_t counts[6] = {};
    uint64_t endFramesMissing = 0;
    for (uint64_t run = 0; run < arguments.runs; ++run) {
        std::unique_lock lock(mutex);
        // Waits for this run's slot in particular, so lines are printed in the order of the runs
        // whichever finishes first. If the result is already there, the wait returns at once.
        ready.wait(lock, [&] { return results[run].has_value(); });
        const RunResult& result = *results[run];
        ++counts[static_cast<int>(result.verdict)];
        endFramesMissing += result.endFrameMissing;
        std::cout << result.line << std::endl;
    }
    for (auto& worker : workers) {
        worker.join();
    }

    const auto count = [&](Verdict verdict) { return counts[static_cast<int>(verdict)]; };
    // Reported but not counted as bad, because the flash of these runs does hold the image.
    if (endFramesMissing > 0) {
        std::cout << endFramesMissing
                  << " done runs left the device without an end frame (its flash is the image)"
                  << std::endl;
    }
    if (count(Verdict::Other) > 0) {
        std::cout << count(Verdict::Other)
                  << " runs could not be judged or ended with a bad exit status" << std::endl;
    }
    std::cout << arguments.runs << " runs: done " << count(Verdict::Done) << ", failed "
              << count(Verdict::Failed) << ", false success " << count(Verdict::FalseSuccess)
              << ", hung " << count(Verdict::Hung) << ", corrupted blocks "
              << count(Verdict::Corrupted) << std::endl;
    // Failed updates do not count here: with faults in play they are expected, provided no block
    // was corrupted.
    const bool bad = count(Verdict::FalseSuccess) + count(Verdict::Hung) +
                         count(Verdict::Corrupted) + count(Verdict::Other) >
                     0;
    return bad ? 1 : 0;
}

}  // namespace
}  // namespace kelvarin::testing

int main(int argc, char** argv) {
    const auto arguments = kelvarin::testing::parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << "usage: kelvarin_soak [RUNS] [SEED] [-j JOBS]\n"
                     "  RUNS updates (default 50, at least 1); run i uses seed SEED+i (default:\n"
                     "  the clock), so RUNS=1 SEED=S replays the run whose seed was S.\n";
        // Status 2 stands for wrong arguments or a soak that could not be set up, apart from 1,
        // which means that a run went wrong.
        return 2;
    }
    try {
        return kelvarin::testing::soak(*arguments);
    } catch (const std::exception& failure) {
        std::cerr << "kelvarin_soak: " << failure.what() << "\n";
        return 2;
    }
}
