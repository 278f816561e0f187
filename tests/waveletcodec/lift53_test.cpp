// The 5/3 lifting step on short lines, by hand from the edge rules.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "lift53.h"
#include "row_names.h"

namespace {

struct LineCase {
    std::vector<int16_t> x;
    std::vector<int16_t> low;
    std::vector<int16_t> high;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << "line of " << c.x.size();
}

class LiftLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(LiftLine, ForwardMatchesHandValues)
{
    const auto& c = GetParam();
    const int32_t n = static_cast<int32_t>(c.x.size());
    const int32_t m = (n + 1) / 2;
    std::vector<int16_t> s(m), d(m), work(2 * m + 1);
    kelp::LiftForwardLine(c.x.data(), n, s.data(), d.data(), m, work.data());
    EXPECT_EQ(s, c.low);
    EXPECT_EQ(d, c.high);

    std::vector<int16_t> back(n), work2(m + 1);
    kelp::LiftInverseLine(s.data(), d.data(), n, back.data(), work2.data());
    EXPECT_EQ(back, c.x);
}

TEST_P(LiftLine, ColumnsMatchRows)
{
    const auto& c = GetParam();
    const int32_t n = static_cast<int32_t>(c.x.size());
    const int32_t m = (n + 1) / 2;
    // The same line as a column, with a second column beside it.
    std::vector<int16_t> col(2 * n);
    for (int32_t i = 0; i < n; ++i) {
        col[2 * i] = c.x[i];
        col[2 * i + 1] = static_cast<int16_t>(-c.x[i]);
    }
    std::vector<int16_t> s(2 * m), d(2 * m);
    kelp::LiftForwardColumns(col.data(), 2, n, 2, s.data(), d.data(), 2, m);
    for (int32_t i = 0; i < m; ++i) {
        EXPECT_EQ(s[2 * i], c.low[i]);
        EXPECT_EQ(d[2 * i], c.high[i]);
    }
    std::vector<int16_t> back(2 * n);
    kelp::LiftInverseColumns(s.data(), d.data(), 2, n, 2, back.data(), 2);
    EXPECT_EQ(back, col);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LiftLine,
    ::testing::Values(LineCase{{10, 20, 30, 40}, {10, 33}, {0, 10}},
                      // shifts round towards minus infinity
                      LineCase{{0, -3, 0, 0}, {-1, -1}, {-3, 0}},
                      // odd line: the second detail is the mirror copy of the first
                      LineCase{{5, 9, -7}, {10, -2}, {10, 10}},
                      LineCase{{7}, {7}, {0}},
                      // even n: the last detail is x[n-1] - x[n-2]; 4 + ((2*2+2)>>2) = 5
                      LineCase{{4, 6}, {5}, {2}},
                      // width 2 mod 4 (90 chroma samples behave like this): last detail x[5]-x[4];
                      // s1 = 0 + ((0 - 4 + 2) >> 2) = -1, s2 = 8 + ((-4 - 5 + 2) >> 2) = 6
                      LineCase{{0, 0, 0, 0, 8, 3}, {0, -1, 6}, {0, -4, -5}}),
                         testrows::NameBy([](const LineCase& c) { return "length " + std::to_string(c.x.size()); }));

TEST(LiftLine, RandomLinesOfEveryShortLengthRoundTrip)
{
    std::mt19937 rng(11);
    for (int32_t n = 1; n <= 40; ++n) {
        std::vector<int16_t> x(n);
        for (auto& v : x)
            v = static_cast<int16_t>(rng());  // full 16-bit range: sums wrap
        const int32_t m = (n + 1) / 2;
        std::vector<int16_t> s(m), d(m), work(2 * m + 1), back(n);
        kelp::LiftForwardLine(x.data(), n, s.data(), d.data(), m, work.data());
        kelp::LiftInverseLine(s.data(), d.data(), n, back.data(), work.data());
        ASSERT_EQ(back, x) << "n = " << n;
    }
}

TEST(LiftLine, PaddedOutputsContinueTheMirror)
{
    // n = 3 asked for 2 outputs is exact; n = 5 asked for 4 adds one mirrored pair.
    const std::vector<int16_t> x{1, 2, 3, 4, 5};
    std::vector<int16_t> s(4), d(4), work(9);
    kelp::LiftForwardLine(x.data(), 5, s.data(), d.data(), 4, work.data());
    // Real part: d = 0, 0, (mirror) 0; s = 1, 3, 5.
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 3);
    EXPECT_EQ(s[2], 5);
    EXPECT_EQ(d[2], 0);
    // Past the end: x[6] = x[2], x[7] = x[1], x[8] = x[0]: d[3] = 2 - ((3 + 1) >> 1) = 0, s[3] = x[6] = 3.
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(s[3], 3);
}

}  // namespace
