#include "platform/GuidePlace.h"

namespace kelvarin {

// The Debian package installs the manual page and the guide's pages (packaging/CMakeLists.txt).
std::string_view guidePlace() {
    return "man kelvarin, and /usr/share/doc/kelvarin/guide/";
}

}  // namespace kelvarin
