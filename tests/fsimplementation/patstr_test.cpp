// The marker matcher: one pass, constant work per byte, no look-back.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fsimplementation/patstr.h"

namespace {

// Runs strings through a CPatStr byte by byte and checks at which offsets Feed reports a match and
// what State holds between bytes. State carries over from one Feed to the next, so each scan
// starts with a matcher of its own.
const std::string kMarker = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}";

CPatStr Matcher() {
    return CPatStr(reinterpret_cast<const uint8_t*>(kMarker.data()), static_cast<int32_t>(kMarker.size()));
}

// Positions (0-based, of the last byte) where a match is reported.
std::vector<std::size_t> Feed(CPatStr& m, const std::string& bytes) {
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (m.Feed(static_cast<uint8_t>(bytes[i]))) hits.push_back(i);
    return hits;
}

TEST(CPatStr, MarkerIs54BytesAndMatchesOnItsLastByte) {
    ASSERT_EQ(kMarker.size(), 54u);
    ASSERT_EQ(std::strlen(CPatStr::kEmbeddedVideoMarker), 54u);
    CPatStr m = Matcher();
    EXPECT_EQ(Feed(m, kMarker), std::vector<std::size_t>{53});
    EXPECT_EQ(m.State(), 0);
}

TEST(CPatStr, FindsTheMarkerInsideOtherBytes) {
    CPatStr m = Matcher();
    // Eight bytes come first, so the 54-byte marker covers offsets 8 to 61. The explicit length 8
    // keeps the zero byte, which would otherwise end the literal.
    EXPECT_EQ(Feed(m, std::string("MZ\x90\x00junk", 8) + kMarker + "video"), std::vector<std::size_t>{61});
}

TEST(CPatStr, ARepeatedFirstByteHidesTheOccurrence) {
    CPatStr m = Matcher();
    // The extra K counts as the first pattern byte; the marker's own K then breaks that match and
    // is not taken as a new start.
    EXPECT_TRUE(Feed(m, "K" + kMarker).empty());
    // With a byte in between the match is found again.
    CPatStr n = Matcher();
    EXPECT_EQ(Feed(n, "Kx" + kMarker).size(), 1u);
}

TEST(CPatStr, AByteOutsideThePatternResetsTheState) {
    CPatStr m = Matcher();
    Feed(m, kMarker.substr(0, 20));
    EXPECT_EQ(m.State(), 20);
    m.Feed('\x01');
    EXPECT_EQ(m.State(), 0);
    m.Feed('z');
    EXPECT_EQ(m.State(), 0);
}

TEST(CPatStr, RefusesPatternsItsStateCannotHold) {
    const std::string big(256, 'a');
    // All 256 bytes exist, so the length alone causes both refusals.
    EXPECT_THROW(CPatStr(reinterpret_cast<const uint8_t*>(big.data()), 256), std::invalid_argument);
    EXPECT_THROW(CPatStr(reinterpret_cast<const uint8_t*>(big.data()), 0), std::invalid_argument);
}

}  // namespace
