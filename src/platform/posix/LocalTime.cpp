/*
 * Breaks a moment into local calendar fields and its offset from UTC, positive east of Greenwich.
 */
#include "platform/LocalTime.h"

namespace kelvarin {

LocalTime localTimeOf(std::time_t moment) {
    LocalTime time;
    localtime_r(&moment, &time.fields);
    time.utcOffsetSeconds = time.fields.tm_gmtoff;
    return time;
}

}  // namespace kelvarin
