/*
 * Pins the words scripts read for each FailureReason, and keeps the documents in step with them.
 * The first test compares each word with a table written out here, reads it back into its reason,
 * and wants a short phrase that no other reason shares. The second reads the guide and the manual
 * from the source tree and checks both ways: each word the program gives is documented, and each
 * word in the guide's table is one the program gives.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/FailureReason.h"

namespace kelvarin::testing {
namespace {

// Scripts read the words: they are a documented set and must not drift.
TEST(FailureReasonTest, EachReasonHasItsDocumentedWordAndAPhraseOfItsOwn) {
    // Written out by hand, since a word need not follow the name of its reason: UnexpectedImage is
    // "wrong-image".
    const struct {
        FailureReason reason;
        const char* word;
    } cases[] = {
        {FailureReason::NoAnswer, "no-answer"},
        {FailureReason::BadAnswer, "bad-answer"},
        {FailureReason::CannotOpen, "cannot-open"},
        {FailureReason::Permission, "permission"},
        {FailureReason::PortLost, "port-lost"},
        {FailureReason::OutOfStep, "out-of-step"},
        {FailureReason::Rejected, "rejected"},
        {FailureReason::ReplyTimeout, "reply-timeout"},
        {FailureReason::HexRefused, "hex-refused"},
        {FailureReason::CodeOutside, "code-outside"},
        {FailureReason::NothingToProgram, "nothing-to-program"},
        {FailureReason::UnexpectedImage, "wrong-image"},
        {FailureReason::ImageFile, "image-file"},
        {FailureReason::LogFile, "log-file"},
        {FailureReason::RecordFile, "record-file"},
        {FailureReason::SeveralDevices, "several-devices"},
        {FailureReason::WorkerKilled, "worker-killed"},
        {FailureReason::NoResult, "no-result"},
        {FailureReason::PortHeld, "port-held"},
        {FailureReason::WorkerNotStarted, "worker-not-started"},
        {FailureReason::Interrupted, "interrupted"},
    };
    std::set<std::string_view> phrases;
    for (const auto& c : cases) {
        EXPECT_EQ(reasonWord(c.reason), c.word);
        EXPECT_EQ(reasonWordOrNothing(c.reason), c.word);
        EXPECT_EQ(reasonOfWord(c.word), c.reason) << "read back from another process's line";
        const std::string_view phrase = reasonPhrase(c.reason);
        EXPECT_FALSE(phrase.empty()) << c.word;
        // A status line has room for a few words, not a sentence.
        EXPECT_LE(phrase.size(), 30u) << phrase;
        // insert() reports false in second when the phrase is already in the set, which is how a
        // shared phrase is found.
        EXPECT_TRUE(phrases.insert(phrase).second) << "shared phrase: " << phrase;
    }
    // No reason gives no word, and an unknown word gives no reason rather than some default.
    EXPECT_EQ(reasonWordOrNothing(std::nullopt), std::nullopt);
    EXPECT_EQ(reasonOfWord("no-such-reason"), std::nullopt);
}

// A file that cannot be read gives an empty string; the searches for a heading then find nothing
// and end the test.
std::string sourceText(const std::string& path) {
    std::ifstream in(std::string(KELVARIN_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A script writer finds every word on the guide's page of exit statuses and reasons and in the
// manual's REASONS, and the page names no word the program does not give.
TEST(FailureReasonTest, EveryWordIsOnTheGuidesPageAndInTheManualAndNoOther) {
    const std::string guide = sourceText("docs/guide/exit-statuses.md");
    const std::string page = sourceText("packaging/kelvarin.1");
    const size_t reasons = page.find("\n.SH REASONS\n");
    ASSERT_NE(reasons, std::string::npos);
    // Searching from reasons + 1 skips the section's own heading. If REASONS is the last section,
    // find gives npos and substr simply takes the rest of the page.
    const std::string listed = page.substr(reasons, page.find("\n.SH ", reasons + 1) - reasons);
    // Relies on the reasons being numbered from 0 without gaps and on Interrupted being the last;
    // a reason placed after it would not be visited.
    for (int each = 0; each <= static_cast<int>(FailureReason::Interrupted); ++each) {
        const std::string word(reasonWord(static_cast<FailureReason>(each)));
        EXPECT_NE(guide.find("`" + word + "`"), std::string::npos) << word << " in the guide";
        // The manual writes a hyphen as "\-", so "port-lost" is looked for as "port\-lost", alone
        // on its .B line.
        EXPECT_NE(listed.find("\n.B " + std::regex_replace(word, std::regex("-"), "\\-") + "\n"),
                  std::string::npos)
            << word << " in the manual";
    }
    // The words of the reason table's first column, each a word the program gives.
    const size_t table = guide.find("| `reason` |");
    ASSERT_NE(table, std::string::npos);
    std::istringstream rows(guide.substr(table));
    size_t words = 0;
    // The table ends at the first line that does not begin with '|'.
    for (std::string row; std::getline(rows, row) && row.rfind('|', 0) == 0;) {
        // The text between the first two bars: "| `port-lost` | ..." gives " `port-lost` ". A cell
        // may hold several words in backquotes, and each one counts.
        const std::string first = row.substr(1, row.find('|', 1) - 1);
        const std::regex span("`([a-z-]+)`");
        for (std::sregex_iterator it(first.begin(), first.end(), span), end; it != end; ++it) {
            // The heading row holds `reason` itself, which is not one of the words.
            if ((*it)[1] != "reason") {
                ++words;
                EXPECT_TRUE(reasonOfWord((*it)[1].str())) << (*it)[1] << " is no reason of ours";
            }
        }
    }
    // The search above covers the whole guide, so a word could be found outside the table; the
    // count shows one that is missing from it.
    EXPECT_EQ(words, static_cast<size_t>(FailureReason::Interrupted) + 1);
}

}  // namespace
}  // namespace kelvarin::testing
