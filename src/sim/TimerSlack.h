#pragma once

namespace kelvarin::sim {

// Paced waits need wake-ups far finer than the default 50 us timer slack (Linux); elsewhere
// nothing is asked.
void reduceTimerSlack();

}  // namespace kelvarin::sim
