// Byte layouts: the test writer against hand-written golden bytes, and the production decoders
// of both index kinds against the same bytes.
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>

#include "records_test_support.h"
#include "scoped_tz.h"
#include "filesystem/records/binary_index_archive.h"
#include "filesystem/records/portable_binary_archive.h"
#include "filesystem/records/recordfile.h"
#include "misc/files/crc32_12.h"

namespace {

using archive_writer::FrameSpec;
using archive_writer::IndexKind;
using archive_writer::RecordFileSpec;
using recordstest::Cat;
using recordstest::Hex;

// Carries no length of its own. The portable form puts the integer 22 (01 16) in front, the binary
// form a fixed eight-byte 22.
const char* kSignatureHex = "73 65 72 69 61 6c 69 7a 61 74 69 6f 6e 3a 3a 61 72 63 68 69 76 65";

// 2026-09-02 09:00:00.250 UTC, frame 0 of 1, colour, 640 x 360, format 1, payload "AB".
const char* kFrameRecordHex =
    "00 00 00 00"
    "EA 07 09 00 02 00 09 00 00 00 00 00 FA 00 00 00"
    "00 00 00 00"
    "00 00 00 00 01 00 00 00"
    "01 00 00 00"
    "80 02 00 00 68 01 00 00 01 00 00 00"
    "02 00 00 00"
    "41 42";

// Smallest input with known golden bytes. Its time, the zero of a first frame and the key flag
// come back as the index entry {1788339600250, 0, true} that both decoders must return.
RecordFileSpec OneFrame(IndexKind kind) {
    RecordFileSpec spec;
    FrameSpec frame;
    frame.utcMs = 1788339600250;
    frame.payload = {'A', 'B'};
    frame.key = true;
    frame.width = 640;
    frame.height = 360;
    spec.frames.push_back(frame);
    spec.index = kind;
    return spec;
}

TEST(RecordBytes, FileWithoutIndexIsRecordThenFooter) {
    // Headers hold local time, so the golden 09:00 only matches when the process zone is UTC.
    ScopedTz tz("UTC");
    // The footer's first four bytes follow the number of records: 1 here, 2 in the test with an
    // added empty record.
    const auto expected = Cat({Hex(kFrameRecordHex), Hex("01 00 00 00 01")});
    EXPECT_EQ(archive_writer::BuildRecordFile(OneFrame(IndexKind::None)), expected);
}

TEST(RecordBytes, PortableIndexFileMatchesTheLayoutTables) {
    ScopedTz tz("UTC");
    // Integers take only as many bytes as they need: 1788339600250 fits in six, so 06 is followed
    // by the value, lowest byte first. The sum is 2 + 22 + 10 + 7 + 2 = 43 bytes, the 0x2B checked
    // below.
    const auto index = Cat({Hex("01 16"), Hex(kSignatureHex), Hex("01 11 00 00 00 01 01 00 00 00"),
                            Hex("06 7a bb 58 61 a0 01"), Hex("00 01")});
    ASSERT_EQ(index.size(), 0x2Bu);
    // The trailer starts with the index size, 0x2B, and the kind, 2 for portable; its last four
    // bytes are a checksum of the twelve before them.
    const auto expected = Cat({Hex(kFrameRecordHex), index, Hex("2B 00 00 00 02 00 00 00 FA FA FA FA 7b 6a 35 c9"),
                               Hex("01 00 00 00 01")});
    EXPECT_EQ(archive_writer::BuildRecordFile(OneFrame(IndexKind::Portable)), expected);
    // Decodes the hand-written bytes, not the writer's output, so the same mistake in writer and
    // decoder cannot cancel out.
    const FramesIndex decoded = LoadPortableFramesIndex(index.data(), index.size());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], (FramesIndexEntry{1788339600250, 0, true}));
}

TEST(RecordBytes, BinaryIndexFileMatchesTheLayoutTables) {
    ScopedTz tz("UTC");
    // Fields have fixed widths here, so a small value still fills its whole field. An entry takes
    // 8 + 8 + 1 = 17 bytes, and with the 62 bytes before it the index is 79 bytes, or 0x4F. The
    // trailer below therefore begins with 4F and names kind 1.
    const auto index = Cat({Hex("16 00 00 00 00 00 00 00"), Hex(kSignatureHex), Hex("11 00"), Hex("04 04 04 08"),
                            Hex("01 00 00 00"), Hex("00 00 00 00 00"), Hex("01 00 00 00 00 00 00 00"),
                            Hex("00 00 00 00"), Hex("00 00 00 00 00"),
                            Hex("7a bb 58 61 a0 01 00 00  00 00 00 00 00 00 00 00  01")});
    ASSERT_EQ(index.size(), 0x4Fu);
    const auto expected = Cat({Hex(kFrameRecordHex), index, Hex("4F 00 00 00 01 00 00 00 FA FA FA FA ef 3a ee 6c"),
                               Hex("01 00 00 00 01")});
    EXPECT_EQ(archive_writer::BuildRecordFile(OneFrame(IndexKind::Binary)), expected);
    const FramesIndex decoded = records::LoadBinaryFramesIndex(index.data(), index.size());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], (FramesIndexEntry{1788339600250, 0, true}));
}

TEST(RecordBytes, PrefixSubtitleAndEmptyRecords) {
    ScopedTz tz("UTC");
    RecordFileSpec spec = OneFrame(IndexKind::None);
    spec.accessCode = 0x01020304;
    spec.frames[0].subtitle = "hi";
    // Copied after the subtitle is set, so the expected bytes also show that an empty record
    // writes neither subtitle nor payload.
    FrameSpec empty = spec.frames[0];
    empty.emptyRecord = true;
    spec.frames.push_back(empty);
    const auto bytes = archive_writer::BuildRecordFile(spec);
    std::vector<uint8_t> record = Hex(kFrameRecordHex);
    // With a subtitle the record's first four bytes become FF, and the text follows the payload
    // behind its own length, 2 for "hi".
    record[0] = record[1] = record[2] = record[3] = 0xFF;
    record[28] = 2;  // two frames
    // The first 52 bytes are the whole header, including the payload size. That size stays 2 in
    // the empty record although no payload follows.
    std::vector<uint8_t> emptyHeader(record.begin(), record.begin() + 52);
    emptyHeader[0] = 5;
    emptyHeader[1] = emptyHeader[2] = emptyHeader[3] = 0;
    // Offset 24 holds the frame number, so the second record is frame 1; the total at offset 28
    // stays 2 in both.
    emptyHeader[24] = 1;
    const auto expected = Cat({Hex("FF FF 00 00 04 03 02 01"), record, Hex("02 00 00 00 68 69"), emptyHeader,
                               Hex("02 00 00 00 01")});
    EXPECT_EQ(bytes, expected);
}

TEST(RecordBytes, TrailerChecksumIsTheUninvertedCrc) {
    const auto digits = Hex("31 32 33 34 35 36 37 38 39");
    // The usual CRC-32 of these nine digits is CBF43926. This variant inverts the register neither
    // at the start nor at the end, so a stock CRC-32 routine would not match.
    EXPECT_EQ(archive_writer::TrailerCrc(digits.data(), digits.size()), 0x2DFD2D88u);
    EXPECT_EQ(archive_writer::Trailer(100, 2), Hex("64 00 00 00 02 00 00 00 FA FA FA FA FA 42 C2 8B"));
    const auto head = Hex("64 00 00 00 02 00 00 00 FA FA FA FA");
    // The production function takes no length: it covers exactly the twelve bytes before the
    // checksum. Its result 8BC242FA, stored lowest byte first, is the FA 42 C2 8B ending the
    // trailer above.
    EXPECT_EQ(Crc32(head.data()), 0x8BC242FAu);
}

TEST(RecordBytes, PortableExampleOfTheLayoutTable) {
    // The entry is the tail of the bytes: 500 as 02 F4 01, 0 as a lone 00, and the key flag as one
    // bare 01, where an integer 1 would take 01 01.
    const auto expected = Cat({Hex("01 16"), Hex(kSignatureHex), Hex("01 11 00 00 00 01 01 00 00 00 02 F4 01 00 01")});
    EXPECT_EQ(archive_writer::EncodePortableIndex({{500, 0, true}}), expected);
    const FramesIndex decoded = LoadPortableFramesIndex(expected.data(), expected.size());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], (FramesIndexEntry{500, 0, true}));
}

// The bytes are the integer alone, without the archive header.
struct IntegerCase {
    const char* bytes;
    int64_t value;
};

TEST(PortableArchive, WorkedIntegerValues) {
    // The first byte is a signed count of the bytes that follow, and its sign is the sign of the
    // value. FE is -2, so two bytes follow: 2C 01 is 300, giving -300. Zero needs no bytes after
    // its count.
    const IntegerCase cases[] = {{"00", 0},       {"01 01", 1},       {"01 11", 17},      {"01 16", 22},
                                 {"02 E8 03", 1000}, {"FF 01", -1},   {"FE 2C 01", -300}};
    for (const IntegerCase& row : cases) {
        std::vector<uint8_t> written;
        archive_writer::PutPortableInteger(written, row.value);
        EXPECT_EQ(written, Hex(row.bytes)) << row.value;
        std::vector<uint8_t> mine;
        {
            // Constructing the archive writes the header by itself, which is why the expected
            // bytes below start with it while PutPortableInteger gives the bare integer. The block
            // ends the archive before its buffer is compared.
            portable_binary_oarchive out(mine);
            out.SaveInteger(row.value);
        }
        const auto header = Cat({Hex("01 16"), Hex(kSignatureHex), Hex("01 11 00")});
        EXPECT_EQ(mine, Cat({header, Hex(row.bytes)})) << row.value;
        const auto input = Cat({header, Hex(row.bytes)});
        portable_binary_iarchive in(input.data(), input.size());
        EXPECT_EQ(in.LoadInteger(8), row.value) << row.value;
    }
}

// The version is itself a portable integer (01 11 is 17) while the flags are one plain byte.
// Reading archives consume this header when constructed, so rest begins at the first value loaded.
std::vector<uint8_t> WithHeader(const char* version, const char* flags, const char* rest) {
    return Cat({Hex("01 16"), Hex(kSignatureHex), Hex(version), Hex(flags), Hex(rest)});
}

TEST(PortableArchive, WidthLimitsAndErrors) {
    // A count of 9 exceeds the eight bytes the caller allows, so it is refused although all nine
    // bytes are there.
    const auto nine = WithHeader("01 11", "00", "09 01 02 03 04 05 06 07 08 09");
    portable_binary_iarchive wide(nine.data(), nine.size());
    EXPECT_THROW(wide.LoadInteger(8), portable_binary_iarchive_exception);

    // Three bytes are accepted for a version, and the zero top byte does no harm: 00 01 00 is 256.
    const auto version = WithHeader("01 11", "00", "03 00 01 00");
    portable_binary_iarchive classVersion(version.data(), version.size());
    EXPECT_EQ(classVersion.LoadInteger(portable_binary_iarchive::kBytesVersion), 256);

    // 81 is -127 as a signed count, so the limit must be applied to its magnitude; a plain signed
    // comparison would let it pass as small.
    const auto huge = WithHeader("01 11", "00", "81");
    for (unsigned width : {1u, 2u, 4u, 8u}) {
        portable_binary_iarchive archive(huge.data(), huge.size());
        EXPECT_THROW(archive.LoadInteger(width), portable_binary_iarchive_exception);
    }
    // Flag 40 marks the highest byte first, so 03 E8 is 1000, the value the table above writes as
    // E8 03.
    const auto bigEndian = WithHeader("01 11", "40", "02 03 E8");
    portable_binary_iarchive be(bigEndian.data(), bigEndian.size());
    EXPECT_EQ(be.LoadInteger(8), 1000);

    const auto v18 = WithHeader("01 12", "00", "");
    try {
        // The refusal comes from the constructor, before any value is loaded.
        portable_binary_iarchive refused(v18.data(), v18.size());
        FAIL() << "version 18 accepted";
    } catch (const boost::archive::archive_exception& error) {
        EXPECT_EQ(error.code, boost::archive::archive_exception::unsupported_version);
    }
    // Two bytes announced and one present: the width is fine, so this must be reported as an input
    // error and not as a number too large.
    const auto short_ = WithHeader("01 11", "00", "02 01");
    portable_binary_iarchive cut(short_.data(), short_.size());
    try {
        cut.LoadInteger(8);
        FAIL() << "short input accepted";
    } catch (const boost::archive::archive_exception& error) {
        EXPECT_EQ(error.code, boost::archive::archive_exception::input_stream_error);
    }
    EXPECT_STREQ(portable_binary_iarchive_exception().what(), "integer cannot be represented");
}

TEST(PortableArchive, CountLargerThanTheBytesIsRefusedBeforeReserving) {
    // N = 2^40 in a few bytes.
    const auto bytes = WithHeader("01 11", "00", "00 00 05 00 00 00 00 01 00");
    // Every entry needs at least three bytes, so the count can be judged against the remaining
    // input before memory is set aside for it.
    EXPECT_THROW(LoadPortableFramesIndex(bytes.data(), bytes.size()), boost::archive::archive_exception);
}

TEST(BinaryIndex, Boost174ShapeIsRefused) {
    // The second argument makes the writer produce the newer shape. Its version is refused first,
    // so the differing widths are not what this error reports.
    const auto bytes = archive_writer::EncodeBinaryIndex({{1, 0, true}}, true);
    try {
        records::LoadBinaryFramesIndex(bytes.data(), bytes.size());
        FAIL() << "accepted";
    } catch (const boost::archive::archive_exception& error) {
        EXPECT_EQ(error.code, boost::archive::archive_exception::unsupported_version);
    }
    // The same widths under version 17 fail on the size of long.
    auto sized = bytes;
    // The version byte follows the eight-byte length and the 22-byte signature: 8 + 22 = 30.
    // Lowering it to 17 gets past the version check and reaches the check of the type sizes.
    sized[30] = 17;
    try {
        records::LoadBinaryFramesIndex(sized.data(), sized.size());
        FAIL() << "accepted";
    } catch (const boost::archive::archive_exception& error) {
        EXPECT_EQ(error.code, boost::archive::archive_exception::incompatible_native_format);
        EXPECT_NE(std::string(error.what()).find("size of long"), std::string::npos);
    }
}

TEST(BinaryIndex, OlderLibraryWidths) {
    // Version 5: no byte after the version, uint32 count, item version present, uint8 class versions.
    const auto v5 = Cat({Hex("16 00 00 00 00 00 00 00"), Hex(kSignatureHex), Hex("05"), Hex("04 04 04 08"),
                         Hex("01 00 00 00"), Hex("00 00"), Hex("02 00 00 00"), Hex("00 00 00 00"), Hex("00 00"),
                         Hex("0A 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 01"),
                         Hex("14 00 00 00 00 00 00 00 30 00 00 00 00 00 00 00 00")});
    const FramesIndex five = records::LoadBinaryFramesIndex(v5.data(), v5.size());
    ASSERT_EQ(five.size(), 2u);
    // The second entry is the one compared because a wrong width in the preamble, the count or the
    // first entry would shift it.
    EXPECT_EQ(five[1], (FramesIndexEntry{20, 0x30, false}));
    // Version 3: uint32 count, no item version, uint8 class versions.
    const auto v3 = Cat({Hex("16 00 00 00 00 00 00 00"), Hex(kSignatureHex), Hex("03"), Hex("04 04 04 08"),
                         Hex("01 00 00 00"), Hex("00 00"), Hex("01 00 00 00"), Hex("00 00"),
                         Hex("0A 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 01")});
    EXPECT_EQ(records::LoadBinaryFramesIndex(v3.data(), v3.size()).size(), 1u);
    // Version 6: the zero byte, uint16 class versions, uint64 count.
    const auto v6 = Cat({Hex("16 00 00 00 00 00 00 00"), Hex(kSignatureHex), Hex("06 00"), Hex("04 04 04 08"),
                         Hex("01 00 00 00"), Hex("00 00 00"), Hex("01 00 00 00 00 00 00 00"), Hex("00 00 00 00"),
                         Hex("00 00 00"), Hex("0A 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 01")});
    EXPECT_EQ(records::LoadBinaryFramesIndex(v6.data(), v6.size()).size(), 1u);
}

TEST(BinaryIndex, CountBeyondTheBytesIsRefused) {
    auto bytes = archive_writer::EncodeBinaryIndex({{1, 0, true}, {2, 60, false}});
    // Count field sits after signature, version, sizes, endian test and the vector preamble.
    const std::size_t countAt = 8 + 22 + 2 + 4 + 4 + 5;
    // Raises only the fifth byte of the little-endian 64-bit count and leaves the low half at 2. A
    // loader that kept just 32 bits would see a valid count and accept the file.
    bytes[countAt + 4] = 0x01;  // 2^32 + 2 entries
    EXPECT_THROW(records::LoadBinaryFramesIndex(bytes.data(), bytes.size()), boost::archive::archive_exception);
}

}  // namespace
