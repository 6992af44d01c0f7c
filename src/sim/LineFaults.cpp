#include "sim/LineFaults.h"

namespace kelvarin::sim {

namespace {

constexpr double kRandomRange = 4294967296.0;  // 2^32, the span of std::mt19937
constexpr std::uint32_t kDropStream = 1;
constexpr std::uint32_t kSplitStream = 2;

// std::seed_seq and std::mt19937 are fully specified, unlike the standard distributions, so a
// seed gives the same faults with every standard library.
std::mt19937 streamFor(std::uint32_t seed, std::uint32_t stream) {
    std::seed_seq sequence{seed, stream};
    return std::mt19937(sequence);
}

double draw(std::mt19937& rng) {
    return rng() / kRandomRange;
}

}  // namespace

LineFaults::LineFaults(double dropRate, double splitRate, std::uint32_t seed)
    : dropRate_(dropRate),
      splitRate_(splitRate),
      dropRng_(streamFor(seed, kDropStream)),
      splitRng_(streamFor(seed, kSplitStream)) {}

bool LineFaults::loseByte() {
    return draw(dropRng_) < dropRate_;
}

std::size_t LineFaults::cutPoint(std::size_t size) {
    if (size < 2 || !(draw(splitRng_) < splitRate_)) {
        return 0;
    }
    return 1 + static_cast<std::size_t>(draw(splitRng_) * static_cast<double>(size - 1));
}

}  // namespace kelvarin::sim
