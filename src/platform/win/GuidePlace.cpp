#include "platform/GuidePlace.h"

namespace kelvarin {

// The zip and the installer put the guide beside the program (scripts/package-windows).
std::string_view guidePlace() {
    return "guide.txt beside kelvarin.exe";
}

}  // namespace kelvarin
