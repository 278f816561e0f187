// The plane helpers every plug-in and the host share, on small planes worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "compress_1/src/contract/planehelpers.h"

namespace {

TEST(PlaneHelpersTest, Nv12ChromaSplitsIntoTwoPlanesAtTheirPitch) {
    // Two rows of two chroma pairs, input pitch 6 (two bytes of padding per row).
    const std::vector<uint8_t> in = {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE};
    std::vector<uint8_t> u(6, 0), v(6, 0);
    planehelpers::SplitNv12Chroma(u.data(), v.data(), 3, in.data(), 6, 2, 2);
    EXPECT_EQ(u, (std::vector<uint8_t>{1, 3, 0, 5, 7, 0}));
    EXPECT_EQ(v, (std::vector<uint8_t>{2, 4, 0, 6, 8, 0}));
}

TEST(PlaneHelpersTest, ChromaAveragesRoundHalfUp) {
    struct Row {
        bool from444;
        std::vector<uint8_t> in;  // two rows, pitch 4
        std::vector<uint8_t> out;
    };
    const Row rows[] = {
        // 4:2:2: each column of two rows, (a + b + 1) >> 1.
        {false, {0, 1, 255, 10, 1, 2, 254, 13}, {1, 2, 255, 12}},
        // 4:4:4: each 2 x 2 block, (a + b + c + d + 2) >> 2.
        {true, {0, 1, 255, 255, 1, 0, 254, 255}, {1, 255}},
        {true, {1, 0, 0, 0, 0, 0, 2, 0}, {0, 1}},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> out(row.out.size(), 0x77);
        if (row.from444) {
            planehelpers::Chroma444To420(out.data(), out.size(), row.in.data(), 4, static_cast<uint32_t>(out.size()), 1);
        } else {
            planehelpers::Chroma422To420(out.data(), out.size(), row.in.data(), 4, static_cast<uint32_t>(out.size()), 1);
        }
        EXPECT_EQ(out, row.out);
    }
}

TEST(PlaneHelpersTest, SixteenBitSamplesKeepTheirHighByte) {
    // Little-endian samples 0x12FF, 0xAB01 in a row of pitch 6 bytes, two rows.
    const std::vector<uint8_t> in = {0xFF, 0x12, 0x01, 0xAB, 0, 0, 0x00, 0x80, 0xFF, 0xFF, 0, 0};
    std::vector<uint8_t> out(4, 0);
    planehelpers::HighBytes(out.data(), 2, in.data(), 6, 2, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0xAB, 0x80, 0xFF}));
}

}  // namespace
