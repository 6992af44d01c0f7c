#pragma once

#include <string_view>

#include "core/Session.h"

namespace kelvarin {

// Taking the port from under a running transfer would stall it: while one runs, any other job
// says so in the log and does nothing. True when `job` was refused.
bool refuseDuringTransfer(Session& session, std::string_view job);

}  // namespace kelvarin
