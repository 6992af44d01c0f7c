// Time to turn a HEX file that fills the whole image into temp.bin, against
// srecord's srec_cat doing the same conversion on the same file.
//
//   bench_hex_convert [FILE.hex]      (default: the full-image test fixture)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunFolder.h"
#include "image/ImageFile.h"
#include "image/IntelHex.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// All three run counts are above zero, which medianMs needs because it indexes the middle sample.
constexpr int kInMemoryRuns = 2000;
constexpr int kFileRuns = 200;
constexpr int kProcessRuns = 30;

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: 30 samples give index 15, the sixteenth smallest. An empty
// vector has no element to return.
double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median wall time of `runs` calls, in milliseconds; stops early on failure.
double timeRuns(int runs, const std::function<bool()>& once) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // One failed run discards the samples taken so far. The -1 cannot be mistaken for a time,
        // since a steady clock never runs backwards.
        if (!once()) {
            return -1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return medianMs(samples);
}

// A read error becomes an empty string, which cannot equal a full image, so an unreadable output
// file counts as a mismatch in the final comparison.
std::string readAll(const fs::path& path) {
    const kelvarin::FileRead read = kelvarin::readHexFile(path.string());
    return read.error ? std::string() : read.content;
}

// std::system goes through the shell, whose built-in `command -v` exits with 0 only when it finds
// the program.
bool srecCatPresent() {
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path hexFile = argc > 1 ? fs::path(argv[1]) : fs::path(KELVARIN_FULL_HEX);
    const kelvarin::FileRead input = kelvarin::readHexFile(hexFile.string());
    if (input.error) {
        std::fprintf(stderr, "%s\n", input.error->description.c_str());
        return 1;
    }
    // Converted once outside the timing: a refused file ends the run here, and this image is what
    // both output files are compared with.
    const kelvarin::HexConversion reference = kelvarin::convertIntelHex(input.content);
    if (reference.refusal) {
        std::fprintf(stderr, "%s\n", reference.refusal->message().c_str());
        return 1;
    }
    const kelvarin::bench::RunFolder runFolder("kelvarin-bench-hex");
    const fs::path& work = runFolder.path();
    const std::string ours = (work / "temp.bin").string();
    const std::string theirs = (work / "srec.bin").string();

    std::printf("HEX file: %s (%zu bytes, %d records, %d of %d blocks non-blank)\n",
                hexFile.string().c_str(), input.content.size(), reference.summary.records,
                reference.summary.nonBlankBlocks, kelvarin::kFlashSize / kelvarin::kBlockSize);

    // The text was loaded above, so these runs time the conversion alone, with no file access.
    const double inMemory = timeRuns(kInMemoryRuns, [&] {
        return !kelvarin::convertIntelHex(input.content).refusal.has_value();
    });
    std::printf("kelvarin, text in memory to image:    median %8.3f ms over %d runs\n", inMemory,
                kInMemoryRuns);
    // Each run repeats the whole path from reading to writing, and the file left under `ours` is
    // compared with the reference below.
    const double fileToFile = timeRuns(kFileRuns, [&] {
        const kelvarin::FileRead read = kelvarin::readHexFile(hexFile.string());
        const kelvarin::HexConversion result = kelvarin::convertIntelHex(read.content);
        return !read.error && !result.refusal &&
               !kelvarin::writeImageFile(ours, result.image).has_value();
    });
    std::printf(
        "kelvarin, HEX file to temp.bin:       median %8.3f ms over %d runs"
        " (temp file, fsync, rename)\n",
        fileToFile, kFileRuns);

    // Without srec_cat the run still succeeds, but it ends before the images are compared.
    if (!srecCatPresent()) {
        std::printf("srec_cat: not found (install Debian's srecord to compare)\n");
        return 0;
    }
    // The crop drops data at 0xF800 and above, then the fill puts 0xFF in the gaps below it. The
    // output is therefore always 63488 bytes, whatever addresses the HEX file leaves out.
    const std::string convert = "srec_cat '" + hexFile.string() +
                                "' -intel -crop 0 0xF800 -fill 0xFF 0 0xF800 -o '" + theirs +
                                "' -binary";
    // Each sample includes starting a shell and the program, which is why start-up is timed
    // separately next.
    const double srec = timeRuns(kProcessRuns, [&] { return std::system(convert.c_str()) == 0; });
    const double startup =
        timeRuns(kProcessRuns, [] { return std::system("srec_cat -version >/dev/null") == 0; });
    if (srec < 0 || startup < 0) {
        std::printf("srec_cat: failed to run\n");
        return 1;
    }
    // Reads what the last run of each converter left on disk, so this has to follow the timing.
    const bool same = readAll(theirs) == reference.image && readAll(ours) == reference.image;
    std::printf("srec_cat, HEX file to binary:         median %8.3f ms over %d runs\n", srec,
                kProcessRuns);
    std::printf("srec_cat, start-up alone (sh, -version): median %6.3f ms (included above)\n",
                startup);
    std::printf("images identical: %s\n", same ? "yes" : "NO");
    std::printf("ratio srec_cat / kelvarin, file to file: %.1f (kelvarin %s)\n", srec / fileToFile,
                srec > fileToFile ? "faster" : "slower");
    // Subtracts one median from another: 5 ms in all with 3 ms of start-up, against 1 ms here,
    // prints 2.0 where the line above prints 5.0.
    std::printf("ratio srec_cat without its start-up / kelvarin, file to file: %.1f\n",
                (srec - startup) / fileToFile);
    // Only differing images fail the run at this point; being slower does not.
    return same ? 0 : 1;
}
