/*
 * Checks the binary stream pair over in-memory buffers: the variable-width codes for lengths and
 * counts, and what happens on short reads and full buffers. The two tables work in both
 * directions, comparing the exact bytes written and then reading those bytes back. The remaining
 * tests cover the wide-character marker, the error hook and the lifetime of the buffer's owner.
 */
#include "misc/files/netstream.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include "row_names.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

template <class F>
std::vector<uint8_t> Written(F write) {
    std::stringbuf buffer;
    Platform::ONetStreamImpl out(&buffer);
    write(out);
    return Bytes(buffer.str());
}

// A length takes the narrowest field that fits, low byte first, and a field of all ones announces
// the next width: 1, 2, 4, then 8 bytes. 254 is the single byte FE, while 255 becomes FF and then
// FF 00. A value of 0xFFFFFFFF or more therefore starts with 1 + 2 + 4 = 7 bytes of FF.
struct LengthRow {
    uint64_t value;
    std::vector<uint8_t> bytes;
};

class LengthCode : public testing::TestWithParam<LengthRow> {};

TEST_P(LengthCode, WritesAndReadsBack) {
    const auto& row = GetParam();
    EXPECT_EQ(Written([&](auto& out) { out.WriteLength(row.value); }), row.bytes);
    std::stringbuf buffer(std::string(row.bytes.begin(), row.bytes.end()));
    Platform::INetStream in(&buffer, nullptr);
    uint32_t charSize = 0;
    EXPECT_EQ(in.ReadLength(charSize), row.value);
    EXPECT_EQ(charSize, 1u);
}

// The rows sit on both sides of each change in width. 0xFFFD is the last two-byte value, since
// 0xFFFE would produce FF FE FF, the marker for wide characters, and so moves on to four bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LengthCode,
    testing::Values(LengthRow{0, {0x00}}, LengthRow{254, {0xFE}}, LengthRow{255, {0xFF, 0xFF, 0x00}},
                    LengthRow{0xFFFD, {0xFF, 0xFD, 0xFF}},
                    LengthRow{0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
                    LengthRow{0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}},
                    LengthRow{0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
                    LengthRow{0x0102030405060708ull,
                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}}),
                         testrows::NameBy(&LengthRow::value));

// Counts start at two bytes and reserve no marker, so 0xFFFE still fits there. 0xFFFF takes two
// bytes of FF and a four-byte field, and 0xFFFFFFFF takes 2 + 4 + 8 = 14 bytes.
struct CountRow {
    uint64_t value;
    std::vector<uint8_t> bytes;
};
class CountCode : public testing::TestWithParam<CountRow> {};

TEST_P(CountCode, WritesAndReadsBack) {
    const auto& row = GetParam();
    EXPECT_EQ(Written([&](auto& out) { out.WriteCount(row.value); }), row.bytes);
    std::stringbuf buffer(std::string(row.bytes.begin(), row.bytes.end()));
    Platform::INetStream in(&buffer, nullptr);
    EXPECT_EQ(in.ReadCount(), row.value);
}

INSTANTIATE_TEST_SUITE_P(Table, CountCode,
                         testing::Values(CountRow{0, {0x00, 0x00}}, CountRow{0xFFFE, {0xFE, 0xFF}},
                                         CountRow{0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                                         CountRow{0xFFFFFFFF,
                                                  {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}),
                         testrows::NameBy(&CountRow::value));

}  // namespace

TEST(NetStream, WideMarkerGivesCharacterSizeTwo) {
    {
        std::stringbuf buffer(std::string("\xFF\xFE\xFF\x05", 4));
        Platform::INetStream in(&buffer, nullptr);
        uint32_t charSize = 0;
        EXPECT_EQ(in.ReadLength(charSize), 5u);
        EXPECT_EQ(charSize, 2u);
    }
    {
        // After the marker FF FE FF the length code starts afresh: FF, then 00 01, which is 0x100.
        // The explicit 6 is needed because the literal contains a zero byte.
        std::stringbuf buffer(std::string("\xFF\xFE\xFF\xFF\x00\x01", 6));
        Platform::INetStream in(&buffer, nullptr);
        uint32_t charSize = 0;
        EXPECT_EQ(in.ReadLength(charSize), 0x100u);
        EXPECT_EQ(charSize, 2u);
    }
}

TEST(NetStream, ShortReadThrows) {
    std::stringbuf buffer(std::string("abc"));
    Platform::INetStream in(&buffer, nullptr);
    char out[4];
    // Three bytes are there and four are asked for. The read fails as a whole instead of returning
    // 3.
    EXPECT_THROW(in.Read(out, 4), std::ios_base::failure);
}

TEST(NetStream, ReadGivesTheBytes) {
    std::stringbuf buffer(std::string("abcdef"));
    Platform::INetStream in(&buffer, nullptr);
    char out[4] = {};
    EXPECT_EQ(in.Read(out, 3), 3u);
    EXPECT_STREQ(out, "abc");
}

TEST(NetStream, HookThatSwallowsMakesReadReturnZero) {
    // Overriding OnError without rethrowing swallows the failure. Read then reports 0, not the 2
    // bytes that were available.
    struct Quiet : Platform::INetStream {
        using INetStream::INetStream;
        int errors = 0;
        void OnError(std::exception_ptr e) override { errors += e ? 1 : 0; }
    };
    std::stringbuf buffer(std::string("ab"));
    Quiet in(&buffer, nullptr);
    char out[4];
    EXPECT_EQ(in.Read(out, 4), 0u);
    EXPECT_EQ(in.errors, 1);
}

TEST(NetStream, OwnerIsKeptAlive) {
    auto owner = std::make_shared<std::stringbuf>(std::string("x"));
    std::weak_ptr<std::stringbuf> watch = owner;
    // The raw pointer is what the stream works on, and the shared pointer beside it keeps that
    // buffer alive. The weak pointer observes this without prolonging it.
    auto in = std::make_unique<Platform::INetStream>(owner.get(), owner);
    owner.reset();
    EXPECT_FALSE(watch.expired());
    in.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(NetStream, WriteToAFullBufferThrows) {
    char block[2];
    struct Fixed : std::streambuf {
        // Offers just the two bytes as the put area. The base class cannot make more room, so the
        // third character of the write is refused.
        Fixed(char* b, std::size_t n) { setp(b, b + n); }
    } fixed(block, sizeof block);
    Platform::ONetStreamImpl out(&fixed);
    EXPECT_THROW(out.Write("abc", 3), std::ios_base::failure);
}
