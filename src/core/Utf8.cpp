/*
 * Decodes one multi-byte UTF-8 sequence: the lead byte sets the length and the range of the second
 * byte, and each byte after the lead adds six bits.
 */
#include "core/Utf8.h"

namespace kelvarin {

Utf8Sequence utf8SequenceAt(std::string_view bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // After E0 a byte below A0 would make an overlong form; after ED one above 9F would make a
        // surrogate.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {Utf8Kind::Invalid, 0, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return {Utf8Kind::Cut, 0, i};
        }
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            // Only one byte is given up, so a reader can go on at the next, which may start a
            // character.
            return {Utf8Kind::Invalid, 0, 1};
        }
        code = (code << 6) | (next & 0x3F);
    }
    return {Utf8Kind::Character, code, length};
}

}  // namespace kelvarin
