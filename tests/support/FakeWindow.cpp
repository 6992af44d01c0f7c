/*
 * Turns the fake log's text into lines a test can compare.
 */
#include "FakeWindow.h"

namespace kelvarin::testing {

std::vector<std::string> FakeLogView::lines() const {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text_.find("\r\n", start)) != std::string::npos; start = end + 2) {
        result.push_back(text_.substr(start, end - start));
    }
    // "a\r\n" gives one line, with no empty one after it.
    if (start < text_.size()) {
        result.push_back(text_.substr(start));
    }
    return result;
}

}  // namespace kelvarin::testing
