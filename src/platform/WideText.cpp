/*
 * Converts text between UTF-8 and UTF-16 with two Windows calls each way: the first, given no
 * buffer, measures the result, and the second fills a string of that size.
 */
#include "platform/WideText.h"

#include <windows.h>

namespace kelvarin {

std::wstring utf16Of(std::string_view utf8) {
    // The Windows call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    std::wstring text(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(),
                          static_cast<int>(text.size()));
    return text;
}

std::string utf8Of(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    // With the length passed explicitly, the views need no closing null and none is counted in the
    // result.
    const int size = static_cast<int>(utf16.size());
    std::string text(
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(),
                          static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

}  // namespace kelvarin
