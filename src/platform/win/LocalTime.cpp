/*
 * Breaks a moment into local calendar fields and gets the UTC offset by comparing them with the
 * same moment's UTC fields.
 */
#include "platform/LocalTime.h"

namespace kelvarin {

LocalTime localTimeOf(std::time_t moment) {
    LocalTime time;
    localtime_s(&time.fields, &moment);
    std::tm utc{};
    gmtime_s(&utc, &moment);
    time.utcOffsetSeconds = utcOffsetBetween(time.fields, utc);
    return time;
}

}  // namespace kelvarin
