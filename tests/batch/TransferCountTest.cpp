// The number of files a batch run sends at once.
#include "batch/TransferCount.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ov;

namespace {

// Runs windows of one second in which the link carries rate(count) files per second; returns
// the counts seen after each.
std::vector<int> follow(TTransferCount &c, int windows, const std::function<double(int)> &rate)
{
    std::vector<int> seen;
    for (int i = 0; i < windows; ++i) {
        c.Window(int(rate(c.Current())), 1.0);
        seen.push_back(c.Current());
    }
    return seen;
}

} // namespace

// A distant link: every file waits 20 ms, so the rate grows with the count until the server's
// limit of 1,000 files per second. The count climbs to where the rate stops growing and stays
// within its bound.
TEST(TransferCount, GrowsWhileTheRateGrowsAndStaysInBounds)
{
    struct Case {
        int start, bound;
        double limit;        // files per second the server manages
        int lowest, highest; // where the count settles
    };
    for (const Case &k :
         {Case{4, 32, 1000, 20, 32}, Case{4, 64, 1000, 20, 42}, Case{4, 8, 1e9, 8, 8}, Case{1, 32, 120, 2, 4}}) {
        TTransferCount c(k.start, k.bound, false);
        const std::vector<int> seen = follow(c, 60, [&](int n) { return std::min(n / 0.020, k.limit); });
        for (int n : seen) {
            EXPECT_GE(n, 1);
            EXPECT_LE(n, k.bound);
        }
        EXPECT_GE(c.Current(), k.lowest) << k.start << " " << k.bound;
        EXPECT_LE(c.Current(), k.highest) << k.start << " " << k.bound;
    }
}

TEST(TransferCount, HalvesOnTroubleAndWaitsBeforeGrowingAgain)
{
    TTransferCount c(16, 32, false);
    c.Trouble();
    EXPECT_EQ(c.Current(), 8);
    c.Trouble();
    c.Trouble();
    c.Trouble();
    c.Trouble();
    EXPECT_EQ(c.Current(), 1); // never below one
    // Held for a few windows even on a link that would carry more.
    for (int i = 0; i < TTransferCount::kHoldWindows; ++i) {
        c.Window(50 * (i + 1), 1.0);
        EXPECT_EQ(c.Current(), 1);
    }
    c.Window(1000, 1.0);
    EXPECT_GT(c.Current(), 1);
}

TEST(TransferCount, AFixedCountNeverMoves)
{
    TTransferCount c(8, 32, true);
    follow(c, 10, [](int n) { return n * 100.0; });
    c.Trouble();
    EXPECT_EQ(c.Current(), 8);
    // A fixed count above the configured bound is kept.
    EXPECT_EQ(TTransferCount(48, 32, true).Current(), 48);
    EXPECT_EQ(TTransferCount(48, 32, false).Current(), 32);
}
