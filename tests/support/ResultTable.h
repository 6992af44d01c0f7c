#pragma once

// The table `kelvarin flash` prints after updating several ports, read back by its layout.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelvarin::testing {

// The characters of UTF-8 text, each as its bytes.
inline std::vector<std::string> utf8Characters(const std::string& text) {
    std::vector<std::string> characters;
    for (const char byte : text) {
        if (characters.empty() || (static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
            characters.emplace_back();
        }
        characters.back() += byte;
    }
    return characters;
}

// The `count` rows under the table's header in `text`, each cut into its six cells where the
// header's words start (in characters, as a terminal lines them up). Fails the test when the
// header is missing, a row is missing, or a cell does not start at its column.
inline std::vector<std::vector<std::string>> tableRows(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    size_t at = 0;
    while (at < lines.size() && !lines[at].starts_with("port  ")) {
        ++at;
    }
    if (at == lines.size()) {
        ADD_FAILURE() << "no table header in:\n" << text;
        return {};
    }
    const std::string& head = lines[at];
    std::vector<size_t> starts;
    for (const char* word : {"port", "version", "blocks", "resends", "seconds", "result"}) {
        const size_t start = head.find(word, starts.empty() ? 0 : starts.back() + 1);
        if (start == std::string::npos || (!starts.empty() && head[start - 1] != ' ')) {
            ADD_FAILURE() << "header without '" << word << "': " << head;
            return {};
        }
        starts.push_back(start);
    }
    EXPECT_TRUE(head.ends_with("result")) << head;

    std::vector<std::vector<std::string>> rows;
    for (size_t row = 1; row <= count; ++row) {
        if (at + row >= lines.size()) {
            ADD_FAILURE() << "the table has " << row - 1 << " rows, not " << count << ":\n" << text;
            break;
        }
        const std::vector<std::string> line = utf8Characters(lines[at + row]);
        std::vector<std::string> cells;
        for (size_t column = 0; column < starts.size(); ++column) {
            const size_t begin = starts[column];
            const size_t end = column + 1 < starts.size() ? starts[column + 1] : line.size();
            const bool aligned =
                begin < line.size() && line[begin] != " " && (begin == 0 || line[begin - 1] == " ");
            EXPECT_TRUE(aligned) << "column " << column << " of row " << row << " is out of line:\n"
                                 << lines[at] << "\n"
                                 << lines[at + row];
            std::string cell;
            for (size_t c = begin; c < end && c < line.size(); ++c) {
                cell += line[c];
            }
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace kelvarin::testing
