// Damaged input from files never ends the process: random byte changes of a valid archive and of
// an MP4 box sequence, with a fixed seed.
#include <random>

#include <gtest/gtest.h>

#include "meta_test_support.h"
#include "player/src/video/meta/mp4metadata.h"
#include "player/src/video/meta/readfilemetadata.h"

namespace {

// Works on its own copy and draws every choice from the caller's generator, so a fixed seed
// repeats the same damage.
std::string Flip(std::string bytes, std::mt19937& random) {
    if (bytes.empty()) return bytes;
    // The remainder is 0 to 7, which gives one to eight changes.
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i) {
        // The position is within range because empty strings leave the function before this line;
        // a remainder by zero would be undefined.
        const std::size_t at = random() % bytes.size();
        switch (random() % 4) {
            case 0: bytes[at] = static_cast<char>(random()); break;
            // Sixteen characters that matter in XML and numbers, so that changes hit tags, counts
            // and versions more often.
            case 1: bytes[at] = "0123456789<>/\"=-"[random() % 16]; break;
            // An erase that reaches past the end is clipped by std::string.
            case 2: bytes.erase(at, 1 + random() % 16); break;
            default: bytes.resize(at); break;
        }
        if (bytes.empty()) break;
    }
    return bytes;
}

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Box(const std::string& type, const std::string& payload) {
    // The size includes the 8 header bytes: "Mic" in a name box gives 11.
    return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

TEST(MetadataFuzz, DamagedArchivesNeverCrash) {
    HalvikLog::MainLogger()->SetLevel(0);  // thousands of expected parse errors
    std::mt19937 random(20261218);
    const std::map<std::string, int32_t> titles{{"a0", 1}, {"t0", 2}};
    VideoChannelInfo entry;
    entry.filePath = "/nowhere/clip.mkv";
    std::size_t read = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string text = Flip(metatest::kTwoCameras, random);
        std::vector<VideoChannelInfo> entries;
        metadata::ApplyAviFileData(titles, entry, text, entries);
        EXPECT_LE(entries.size(), 3u);
        read += entries.empty() ? 0 : 1;
        // Every eighth round also damages the Base64 form, which goes through the same call.
        if (i % 8 == 0) {
            std::vector<VideoChannelInfo> encoded;
            metadata::ApplyAviFileData(titles, entry, Flip(metatest::Base64Encode(metatest::kTwoCameras), random), encoded);
            EXPECT_LE(encoded.size(), 3u);
        }
    }
    // Without this check the test would pass even if every archive were rejected.
    EXPECT_GT(read, 0u);  // some changes land in text that still reads
}

TEST(MetadataFuzz, DamagedBoxesNeverCrash) {
    std::mt19937 random(4553);
    // The track ID 3 follows twelve zero bytes.
    const std::string tkhd = Box("tkhd", std::string(12, '\0') + Be32(3) + std::string(68, '\0'));
    const std::string trak = Box("trak", tkhd + Box("udta", Box("name", "Mic")));
    const std::string valid = Box("ftyp", "isom") + Box("moov", Box("mvhd", std::string(20, '\0')) + trak + trak) +
                              Box("mdat", std::string(32, 'x'));
    metatest::TempFolder folder;
    const std::string path = folder.File("fuzz.mp4");
    for (int i = 0; i < 400; ++i) {
        metatest::WriteFile(path, Flip(valid, random));
        metadata::parser::Mp4Metadata reader(path);
        try {
            reader.Parse();
        } catch (const std::runtime_error&) {
        }
        // Two tracks can give two titles at most.
        EXPECT_LE(reader.Titles().size(), 2u);
    }
}

}  // namespace
