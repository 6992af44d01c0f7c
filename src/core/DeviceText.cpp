/*
 * Turns raw device bytes into displayable UTF-8, one piece at a time. A piece first has its line
 * ends folded, then gets the bytes held from the piece before put in front, and a single scan
 * copies, replaces or marks each character. Two things are remembered between calls: a CR that
 * ended a piece, and an unfinished UTF-8 sequence. finish() belongs after the last piece, or that
 * sequence is never shown; shownOnOneLine runs the whole cycle for one string.
 */
#include "core/DeviceText.h"

#include <cstdint>
#include <utility>

#include "core/Hex.h"
#include "core/Utf8.h"

namespace kelvarin {

namespace {

constexpr char32_t kControlPictures = 0x2400;
constexpr char32_t kDeletePicture = 0x2421;
// U+27E8 and U+27E9: printable, in the common fonts, and unlikely in a
// device's own text, so a mark does not pass for text the device sent.
constexpr std::string_view kMarkOpen = "\xE2\x9F\xA8";
constexpr std::string_view kMarkClose = "\xE2\x9F\xA9";

// Covers codes below 0x10000, enough for the control pictures passed here: 0x241B gives E2 90 9B.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void appendMark(std::string& out, char32_t code) {
    out += kMarkOpen;
    out += HexString(code, 2);
    out += kMarkClose;
}

// Characters that are valid but must not be shown as themselves: C1 controls
// drive terminals; separators and noncharacters start new lines or frames in
// the window's document.
bool needsMark(char32_t code) {
    // The last test catches the two final codes of every plane: 0x1FFFE & 0xFFFE is 0xFFFE, and so
    // is 0x1FFFF & 0xFFFE.
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string LineEndFolder::fold(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    size_t at = 0;
    // The LF for the earlier CR is already out, so an LF opening this piece is dropped: "a\r" then
    // "\nb" gives "a\n" and "b". An empty piece decides nothing and leaves the flag set.
    if (pendingCarriageReturn_ && !text.empty()) {
        pendingCarriageReturn_ = false;
        at = text.front() == '\n' ? 1 : 0;
    }
    // A monitor's stream passes here: copy the runs between CRs whole.
    while (at < text.size()) {
        const size_t carriageReturn = text.find('\r', at);
        if (carriageReturn == std::string_view::npos) {
            folded.append(text, at);
            break;
        }
        folded.append(text, at, carriageReturn - at);
        folded += '\n';
        at = carriageReturn + 1;
        if (at == text.size()) {
            pendingCarriageReturn_ = true;
        } else if (text[at] == '\n') {
            ++at;
        }
    }
    return folded;
}

std::string DeviceText::show(std::string_view piece) {
    std::string bytes = lineEnds_.fold(piece);
    // The held bytes were folded with their own piece, so they join only after this one is folded.
    bytes.insert(0, std::exchange(held_, {}));
    std::string shown;
    shown.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            if (byte == 0x7F) {
                appendUtf8(shown, kDeletePicture);
            } else if (byte < 0x20 && byte != '\n' && byte != '\t') {
                appendUtf8(shown, kControlPictures + byte);
            } else {
                shown += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        const Utf8Sequence sequence = utf8SequenceAt(bytes, at);
        // The rest of the character may come with the next piece: E2 82 is held, and a following
        // AC completes the euro sign.
        if (sequence.kind == Utf8Kind::Cut) {
            held_ = bytes.substr(at);
            break;
        }
        if (sequence.kind == Utf8Kind::Invalid) {
            appendMark(shown, byte);
        } else if (needsMark(sequence.code)) {
            appendMark(shown, sequence.code);
        } else {
            shown.append(bytes, at, sequence.length);
        }
        at += sequence.length;
    }
    return shown;
}

std::string DeviceText::finish() {
    std::string shown;
    // Each held byte gets a mark of its own, as the character it began never became whole.
    for (const char byte : std::exchange(held_, {})) {
        appendMark(shown, static_cast<unsigned char>(byte));
    }
    return shown;
}

std::string shownOnOneLine(std::string_view text) {
    std::string marked;
    // Line ends and tabs are replaced before show() sees them, since it would fold CR LF into one
    // LF and let LF and tab through. Here "a\r\nb" keeps both, as "a␍␊b".
    for (const char c : text) {
        switch (c) {
            case '\n':
                marked += "\u240A";
                break;
            case '\r':
                marked += "\u240D";
                break;
            case '\t':
                marked += "\u2409";
                break;
            default:
                marked += c;
        }
    }
    DeviceText device;
    const std::string shown = device.show(marked);
    return shown + device.finish();
}

}  // namespace kelvarin
