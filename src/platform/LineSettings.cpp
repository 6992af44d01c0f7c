/*
 * Turns line settings between text and LineSettings. Parsing cuts the text at its commas, reads
 * each field on its own and then checks them together, so one bad field refuses the whole text.
 * Describing goes the other way but in another order and form, so its result cannot be parsed
 * back.
 */
#include <vector>

#include "platform/NumberText.h"
#include "platform/SerialControl.h"

namespace kelvarin {

namespace {

// Keeps empty fields, so "9600,,8,1" still gives four and a trailing comma adds a fifth. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is npos less start, which substr cuts to the end of
        // the text.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

std::optional<Parity> parityFrom(std::string_view letter) {
    constexpr std::pair<char, Parity> kLetters[] = {{'n', Parity::None},
                                                    {'e', Parity::Even},
                                                    {'o', Parity::Odd},
                                                    {'m', Parity::Mark},
                                                    {'s', Parity::Space}};
    for (const auto& [lower, parity] : kLetters) {
        // The capital is derived from the small letter: 'n' - 'a' + 'A' is 'N'.
        if (letter.size() == 1 && (letter[0] == lower || letter[0] == lower - 'a' + 'A')) {
            return parity;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<LineSettings> parseLineSettings(std::string_view text) {
    const std::vector<std::string_view> fields = splitFields(text);
    if (fields.size() != 4) {
        return std::nullopt;
    }
    const auto baud = wholeNumber<int>(fields[0]);
    const auto parity = parityFrom(fields[1]);
    const auto dataBits = wholeNumber<int>(fields[2]);
    const auto stopBits = wholeNumber<int>(fields[3]);
    if (!baud || *baud <= 0 || !parity || !dataBits || *dataBits < 5 || *dataBits > 8 ||
        !stopBits || (*stopBits != 1 && *stopBits != 2)) {
        return std::nullopt;
    }
    return LineSettings{*baud, *parity, *dataBits, *stopBits};
}

std::string describeLine(const LineSettings& line) {
    // Indexed by the value of Parity, so the letters must stay in the order of its enumerators.
    constexpr char kParityLetters[] = {'N', 'E', 'O', 'M', 'S'};
    return std::to_string(line.baud) + " " + std::to_string(line.dataBits) +
           kParityLetters[static_cast<int>(line.parity)] + std::to_string(line.stopBits);
}

}  // namespace kelvarin
