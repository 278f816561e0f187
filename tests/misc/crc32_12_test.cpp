/*
 * Checks Crc32 on 12-byte inputs against fixed results; the all-zero row must give 0, which the
 * common CRC-32, with its preset and final inversion, would not.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "misc/files/crc32_12.h"

namespace {

TEST(Crc32Test, TrailerCheckValues) {
    struct Row {
        uint8_t bytes[12];
        uint32_t expected;
    };
    const Row rows[] = {
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}, 0x189F945Bu},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0u},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xC04C39E5u},
    };
    for (const auto& row : rows) EXPECT_EQ(Crc32(row.bytes), row.expected);
}

}  // namespace
