/*
 * Asks Linux for 1 ns timer slack on the calling thread.
 */
#include <sys/prctl.h>

#include "sim/TimerSlack.h"

namespace kelvarin::sim {

void reduceTimerSlack() {
    // The value is in nanoseconds; 0 would restore the default slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace kelvarin::sim
