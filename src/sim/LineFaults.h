#pragma once

// Random faults of the line between host and device: lost host bytes and reply frames cut in
// two. Drawn from the seed, so a run can be repeated; no I/O and no clock.

#include <cstddef>
#include <cstdint>
#include <random>

namespace kelvarin::sim {

class LineFaults {
  public:
    LineFaults(double dropRate, double splitRate, std::uint32_t seed);

    // Whether the next byte from the host is lost; one draw per byte, in the order they came.
    bool loseByte();
    // Where to cut the next reply frame of `size` bytes: 0 to leave it whole, else the length
    // of its first part, 1 to size - 1.
    std::size_t cutPoint(std::size_t size);

  private:
    double dropRate_;
    double splitRate_;
    // One stream each, so that the lost bytes of a seed do not depend on how many replies
    // were drawn in between, which depends on timing.
    std::mt19937 dropRng_;
    std::mt19937 splitRng_;
};

}  // namespace kelvarin::sim
