#pragma once

#include <ctime>

namespace kelvarin {

// A moment as the local clock reads it, with how far that reading lies ahead of UTC.
struct LocalTime {
    std::tm fields{};
    long utcOffsetSeconds = 0;
};
LocalTime localTimeOf(std::time_t moment);

// The offset from the local and the UTC readings of one moment, which lie a day apart at
// most: for a C library that does not say it (msvcrt has no tm_gmtoff, no _get_timezone).
long utcOffsetBetween(const std::tm& local, const std::tm& utc);

}  // namespace kelvarin
