#pragma once

#include <string>
#include <string_view>

// UTF-8, the text of the whole program, to and from the UTF-16 Windows' wide calls take.
// Windows only.
namespace kelvarin {

std::wstring utf16Of(std::string_view utf8);
std::string utf8Of(std::wstring_view utf16);

}  // namespace kelvarin
