#pragma once

#include <cstddef>
#include <string_view>

namespace kelvarin {

enum class Utf8Kind { Character, Invalid, Cut };

struct Utf8Sequence {
    Utf8Kind kind;
    char32_t code;  // for a Character
    size_t length;  // Invalid: 1; Cut: the bytes left in the text
};

// The UTF-8 sequence at `at` (its first byte is 0x80 or above), by the
// well-formed byte ranges: no overlong forms, no surrogates, nothing above
// U+10FFFF. Cut: the text ends before the sequence does.
Utf8Sequence utf8SequenceAt(std::string_view bytes, size_t at);

}  // namespace kelvarin
