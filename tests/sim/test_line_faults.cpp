/*
 * Checks that seeded LineFaults objects give repeatable byte losses and frame cuts. The tests draw
 * many times from objects built with a loss rate, a cut rate and a seed, then compare the outcomes
 * with fixed bounds or with a second object. Drawing moves an object on, so two of them are
 * compared after the same number of loss draws.
 */
#include "sim/LineFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace kelvarin::testing {
namespace {

using namespace kelvarin::sim;

constexpr int kDraws = 1000;

std::string lossPattern(LineFaults& faults, int count) {
    std::string pattern;
    for (int i = 0; i < count; ++i) {
        pattern += faults.loseByte() ? 'x' : '.';
    }
    return pattern;
}

TEST(LineFaults, RatesZeroAndOneMeanNeverAndAlways) {
    LineFaults never(0.0, 0.0, 3);
    LineFaults always(1.0, 1.0, 3);
    // Here lost counts wrong loss answers and whole counts right cut answers, so 1000 rounds over
    // two objects must end at 0 and 2000.
    int lost = 0;
    int whole = 0;
    for (int i = 0; i < kDraws; ++i) {
        lost += never.loseByte() ? 1 : 0;
        whole += never.cutPoint(4) == 0 ? 1 : 0;
        lost += always.loseByte() ? 0 : 1;
        whole += always.cutPoint(4) == 0 ? 0 : 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(whole, kDraws * 2);
}

// Both parts keep at least one byte, and every place inside the frame is used.
TEST(LineFaults, CutsFallInsideTheFrame) {
    for (const std::size_t size : {2u, 4u, 9u}) {
        LineFaults faults(0.0, 1.0, 5);
        std::set<std::size_t> cuts;
        for (int i = 0; i < kDraws; ++i) {
            cuts.insert(faults.cutPoint(size));
        }
        // For size 4, three distinct values running from 1 to 3 can be nothing but 1, 2 and 3.
        EXPECT_EQ(cuts.size(), size - 1) << size;
        EXPECT_EQ(*cuts.begin(), 1u) << size;
        EXPECT_EQ(*cuts.rbegin(), size - 1) << size;
    }
}

TEST(LineFaults, ASeedRepeatsItsFaults) {
    LineFaults first(0.5, 0.5, 7);
    LineFaults again(0.5, 0.5, 7);
    LineFaults other(0.5, 0.5, 8);
    const std::string pattern = lossPattern(first, kDraws);
    EXPECT_EQ(lossPattern(again, kDraws), pattern);
    EXPECT_NE(lossPattern(other, kDraws), pattern);
    const auto losses = std::count(pattern.begin(), pattern.end(), 'x');
    EXPECT_GT(losses, kDraws * 2 / 5) << pattern;
    EXPECT_LT(losses, kDraws * 3 / 5) << pattern;

    std::string cuts;
    std::string cutsAgain;
    for (int i = 0; i < kDraws; ++i) {
        cuts += std::to_string(first.cutPoint(4));
        cutsAgain += std::to_string(again.cutPoint(4));
    }
    EXPECT_EQ(cutsAgain, cuts);
    // Cut points of a 4-byte frame have one digit, so a '0' can come only from a frame left whole.
    EXPECT_NE(cuts.find('0'), std::string::npos);
}

// How many replies come between two host bytes depends on timing; the lost bytes must not.
TEST(LineFaults, LostBytesDoNotDependOnTheCutsDrawnBetweenThem) {
    LineFaults plain(0.3, 0.5, 9);
    LineFaults cutting(0.3, 0.5, 9);
    std::string pattern;
    std::string cutPattern;
    for (int i = 0; i < kDraws; ++i) {
        pattern += plain.loseByte() ? 'x' : '.';
        cutPattern += cutting.loseByte() ? 'x' : '.';
        // Draws 0, 1 and 2 cuts in turn, so a cut that used up a loss draw would shift cutPattern.
        for (int cut = 0; cut < i % 3; ++cut) {
            cutting.cutPoint(4);
        }
    }
    EXPECT_EQ(cutPattern, pattern);
}

}  // namespace
}  // namespace kelvarin::testing
