/*
 * Subtracts two readings of one moment, field by field, to get their distance in seconds.
 */
#include "platform/LocalTime.h"

namespace kelvarin {

long utcOffsetBetween(const std::tm& local, const std::tm& utc) {
    long days = local.tm_yday - utc.tm_yday;
    // Across New Year tm_yday jumps: 1 January (0) against 31 December (364) is one day ahead, not
    // 364 behind.
    if (local.tm_year != utc.tm_year) {
        days = local.tm_year > utc.tm_year ? 1 : -1;
    }
    return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 +
           local.tm_sec - utc.tm_sec;
}

}  // namespace kelvarin
