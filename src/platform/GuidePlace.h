#pragma once

#include <string_view>

namespace kelvarin {

// Where an installed Kelvarin's user guide is, as the help names it: each platform's package puts
// it in its own place.
std::string_view guidePlace();

}  // namespace kelvarin
