/*
 * Builds MP4 box sequences as strings, writes them to a temporary file and checks the map from
 * track title to track ID minus one that Mp4Metadata delivers. Inner boxes are built first and
 * passed as payload, so the outer sizes follow from their lengths. ParseFile covers the way from
 * bytes to titles, while the missing-file test drives the reader itself because it needs the
 * exception text.
 */
#include "player/src/video/meta/mp4metadata.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "meta_test_support.h"

namespace {

using Titles = std::map<std::string, int32_t>;

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The high half comes first: 16 becomes seven zero bytes and then 0x10.
std::string Be64(uint64_t v) { return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v)); }

// size (header included), type, payload.
std::string Box(const std::string& type, const std::string& payload) {
    return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

// Version-0 track header: version and flags, creation and modification times, then the track ID.
std::string Tkhd(uint32_t trackId) {
    // The explicit length 4 is needed because the literal starts with a zero byte and would
    // otherwise be taken as empty. Four bytes each for version and flags, creation and
    // modification put the ID at payload offset 12.
    return Box("tkhd", std::string("\x00\x00\x00\x03", 4) + Be32(0) + Be32(0) + Be32(trackId) + std::string(68, '\0'));
}

// Version-1 track header: 64-bit times move the track ID to offset 20.
std::string Tkhd1(uint32_t trackId) {
    // Here 4 + 8 + 8 bytes come before the ID.
    return Box("tkhd", std::string("\x01\x00\x00\x03", 4) + Be64(0) + Be64(0) + Be32(trackId) + std::string(80, '\0'));
}

std::string Udta(const std::string& title) { return Box("udta", Box("name", title)); }

const std::string kFtyp = Box("ftyp", std::string("isom\x00\x00\x02\x00isomiso2mp41", 20));
const std::string kMvhd = Box("mvhd", std::string(100, '\0'));
const std::string kMdat = Box("mdat", std::string(64, '\x55'));

// The reader is declared after the folder and so is destroyed first, before the file under it is
// removed.
Titles ParseFile(const std::string& bytes) {
    metatest::TempFolder folder;
    const std::string path = folder.File("boxes.mp4");
    metatest::WriteFile(path, bytes);
    metadata::parser::Mp4Metadata reader(path);
    reader.Parse();
    return reader.Titles();
}

TEST(Mp4Metadata, TrackIdThreeWithUserDataTitleMapsToTwo) {
    const std::string moov = Box("moov", kMvhd + Box("trak", Tkhd(3) + Box("mdia", std::string(40, '\0')) + Udta("Mic")));
    // The map holds the track ID minus one: 3 becomes 2.
    EXPECT_EQ(ParseFile(kFtyp + moov + kMdat), (Titles{{"Mic", 2}}));
}

TEST(Mp4Metadata, EveryTitledTrackWithAnIdCounts) {
    // ID 1 gives 0 for "Cam", and the later "Cam" with ID 6 does not replace it with 5. ID 9 gives
    // 8 for "Long". The four bytes "tiny" are shorter than a box header, so that track has no
    // title.
    const std::string moov = Box("moov", kMvhd +                                  //
                                             Box("trak", Udta("Cam") + Tkhd(1)) +   // order inside the track is free
                                             Box("trak", Tkhd(0) + Udta("NoId")) +  // track ID 0: left out
                                             Box("trak", Tkhd(5)) +                 // no title: left out
                                             Box("trak", Tkhd(6) + Udta("Cam")) +   // the first track keeps a title
                                             Box("trak", Tkhd1(9) + Udta("Long")) + // version-1 header
                                             Box("trak", Tkhd(7) + Box("udta", "tiny")));  // user data without a box
    EXPECT_EQ(ParseFile(kFtyp + moov + kMdat), (Titles{{"Cam", 0}, {"Long", 8}}));
}

TEST(Mp4Metadata, TitleIsTheUserDataAfterItsFirstBoxHeader) {
    // Two boxes in the user data: everything after the first 8 bytes is taken, the second header too.
    const std::string udta = Box("udta", Box("name", "A") + Box("xtra", "B"));
    const std::string moov = Box("moov", Box("trak", Tkhd(2) + udta));
    // Each inner box is 9 bytes long. Without the first header there remain "A", the size 9 in
    // four bytes, "xtra" and "B".
    EXPECT_EQ(ParseFile(moov), (Titles{{"A" + Be32(9) + "xtraB", 1}}));
}

// Box sizes that do not move the walk on end it; 64-bit and to-the-end sizes are followed.
TEST(Mp4Metadata, BoxSizesEndTheWalkOrAreFollowed) {
    const std::string trak = Box("trak", Tkhd(3) + Udta("Mic"));
    const std::string moovBody = kMvhd + trak;
    struct Row {
        const char* name;
        std::string bytes;
        Titles expected;
    };
    // Wrong sizes are written by hand with Be32, since Box can only produce correct ones. A box
    // with a 64-bit size has a 16-byte header, so 15 is refused and 16 plus the body is exact.
    // Sizes beyond the container are cut to what it holds; ~0ull would wrap around if simply added
    // to an offset. Titles found before a bad box are kept, as the row with size 7 after moov
    // shows.
    const Row rows[] = {
        {"size 0 runs to the end", kFtyp + Be32(0) + "moov" + moovBody, {{"Mic", 2}}},
        {"size 1 gives a 64-bit size", kFtyp + Be32(1) + "moov" + Be64(16 + moovBody.size()) + moovBody + kMdat, {{"Mic", 2}}},
        {"64-bit size below its header", kFtyp + Be32(1) + "moov" + Be64(15) + moovBody, {}},
        {"64-bit size cut short", kFtyp + Be32(1) + "moov" + "\x00\x00", {}},
        {"size 7 before moov", kFtyp + Be32(7) + "free" + Box("moov", moovBody), {}},
        {"size 7 after moov", kFtyp + Box("moov", moovBody) + Be32(7) + "free" + kMdat, {{"Mic", 2}}},
        {"size 4", Be32(4) + "moov" + moovBody, {}},
        {"size past the end of the file", kFtyp + Be32(0x7FFFFFF0) + "moov" + moovBody, {{"Mic", 2}}},
        {"64-bit size past the end", Be32(1) + "moov" + Be64(~0ull) + moovBody, {{"Mic", 2}}},
        {"track larger than moov", Box("moov", Be32(0xFFFFFFFF) + "trak" + Tkhd(3) + Udta("Mic")), {{"Mic", 2}}},
        {"tkhd of size 0 runs to the end of the track", Box("moov", Box("trak", Udta("Mic") + Be32(0) + "tkhd" +
                                                                              Tkhd(3).substr(8))), {{"Mic", 2}}},
        {"tkhd too short for its ID", Box("moov", Box("trak", Box("tkhd", std::string(10, '\0')) + Udta("Mic"))), {}},
        {"child size 1 inside moov", Box("moov", Be32(1) + "trak"), {}},
        {"header cut short", kFtyp + std::string("\x00\x00\x00", 3), {}},
        {"empty file", "", {}},
    };
    // A failed row does not stop the loop, and its name tells which one it was.
    for (const Row& row : rows) EXPECT_EQ(ParseFile(row.bytes), row.expected) << row.name;
}

TEST(Mp4Metadata, MissingFileRaisesOpenError) {
    metatest::TempFolder folder;
    const std::string path = folder.File("absent.mp4");
    // Construction stands outside the try block: the missing file must not raise an error until
    // Parse.
    metadata::parser::Mp4Metadata reader(path);
    try {
        reader.Parse();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The whole message is compared, including the path and the system's own error text.
        EXPECT_EQ(std::string(e.what()), "Can't open file: file=" + path + ", error=No such file or directory");
    }
    EXPECT_TRUE(reader.Titles().empty());
}

}  // namespace
