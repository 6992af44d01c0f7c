/*
 * Does nothing, so callers need no platform check of their own.
 */
#include "sim/TimerSlack.h"

namespace kelvarin::sim {

void reduceTimerSlack() {}

}  // namespace kelvarin::sim
