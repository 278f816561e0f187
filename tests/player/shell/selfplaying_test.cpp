// Self-playing files: where the video lies, which password opens it, and the copy that leaves the
// destination whole when it fails.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "settings/applicationsettings.h"
#include "shell/selfplaying.h"

namespace {

// Builds small carrier files in a temporary folder as program bytes, marker, 16-byte digest and
// video, and checks how the video is found, unlocked and copied out. The offset ties the parts
// together: the scan returns where the video starts, the copy takes it from there, and 0 stands
// for no video. The last two tests go through the settings singleton, which keeps its first find
// for the whole process, so what ran earlier in that process matters to them.
const std::string kMarker = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}";
// Sixteen printable characters, one for each digest byte, so a digest read back can be compared as
// text.
const std::string kDigest = "0123456789abcdef";

// Reads two hex digits per byte, "8f" giving 143 first. The text must hold twice as many digits as
// the digest has bytes, as its length is not checked.
PasswordDigest FromHex(const char* hex) {
    PasswordDigest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return digest;
}

class SelfPlaying : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folder.
        // Tests within one process reuse the name, since TearDown removes the folder.
        m_folder = std::filesystem::temp_directory_path() / ("selfplaying-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (m_folder / name).string();
        // The unnamed stream is closed at the end of this statement, so the content is on file
        // before the path is returned. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Stream-buffer iterators skip no white space and keep zero bytes. A file that cannot be
        // opened reads as empty.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename());
        // Directory order is unspecified, so the names are sorted to be comparable with a fixed
        // list. Any forgotten temporary file shows up here.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path m_folder;
};

TEST_F(SelfPlaying, TheMarkerIsTheFixedText) {
    EXPECT_EQ(std::string(kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize), kMarker);
    EXPECT_EQ(kEmbeddedVideoMarkerSize, 54u);
    // 50 MiB are 52428800 bytes, the number the window test below counts from.
    EXPECT_EQ(kEmbeddedVideoScanLimit, 50u * 1024 * 1024);
}

// The offset is the marker's start plus 54 for the marker and 16 for the digest: after ten bytes
// of program that is 80. A digest that ends the file leaves no video and gives 0. With two markers
// the first wins, and the second is simply the start of the video.
TEST_F(SelfPlaying, FindsTheFirstMarkerWithVideoBehindIt) {
    const struct {
        const char* name;
        std::string content;
        uint64_t offset;
    } rows[] = {
        {"video", std::string(10, 'p') + kMarker + kDigest + "V", 80},
        {"at the start", kMarker + kDigest + "VIDEO", 70},
        {"digest and no video", std::string(10, 'p') + kMarker + kDigest, 0},
        {"digest cut short", std::string(10, 'p') + kMarker + "0123", 0},
        {"no marker", std::string(500, 'p'), 0},
        {"half a marker", kMarker.substr(0, 30) + kDigest + "V", 0},
        {"first marker counts", kMarker + kDigest + kMarker + kDigest, 70},
        {"empty", std::string(), 0},
    };
    for (const auto& row : rows) {
        const std::string path = Write("row.exe", row.content);
        // Neither 99 nor the sevens are valid answers, so the zeros expected for rows without a
        // video prove that the scan writes both outputs even when it finds nothing.
        uint64_t offset = 99;
        PasswordDigest digest{};
        digest.fill(7);
        FindEmbeddedVideo(path, offset, digest);
        EXPECT_EQ(offset, row.offset) << row.name;
        EXPECT_EQ(std::string(digest.begin(), digest.end()), row.offset ? kDigest : std::string(16, '\0')) << row.name;
    }
    uint64_t offset = 99;
    PasswordDigest digest{};
    FindEmbeddedVideo((m_folder / "missing").string(), offset, digest);
    EXPECT_EQ(offset, 0u);
    // A folder in place of a file is treated like a missing one: no video and no exception.
    FindEmbeddedVideo(m_folder.string(), offset, digest);
    EXPECT_EQ(offset, 0u);
}

TEST_F(SelfPlaying, OnlyTheFirstFiftyMebibytesAreSearched) {
    // Where the marker starts, and whether it counts: it must end inside the window; its digest
    // may lie beyond it.
    const struct {
        // At 52428800 - 54 the marker's last byte is the last one inside the window and the whole
        // digest lies beyond it; 15 bytes earlier the digest straddles the edge. At 52428800 - 53
        // the marker's last byte falls outside.
        uint64_t at;
        bool found;
    } rows[] = {
        {52428800 - 54, true}, {52428800 - 54 - 15, true}, {52428800 - 53, false}, {52428800, false}, {3 << 20, true},
    };
    for (const auto& row : rows) {
        const std::string path = (m_folder / "big.exe").string();
        {
            // Truncating matters because the rows share one file: a marker left by an earlier row
            // could be found instead.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            // Seeking past the end leaves a gap that reads as zeros, so the 50 MiB need not be
            // written.
            out.seekp(static_cast<std::streamoff>(row.at));
            out << kMarker << kDigest << "VIDEO";
        }
        uint64_t offset = 0;
        PasswordDigest digest{};
        FindEmbeddedVideo(path, offset, digest);
        // For the first row this is 52428746 + 70 = 52428816, an offset beyond the searched
        // window.
        EXPECT_EQ(offset, row.found ? row.at + 70 : 0) << row.at;
        if (row.found) EXPECT_EQ(std::string(digest.begin(), digest.end()), kDigest) << row.at;
    }
}

TEST_F(SelfPlaying, PasswordsAreCheckedByTheMd5OfTheirUtf8Bytes) {
    // From `printf %s TEXT | md5sum`.
    const PasswordDigest pw = FromHex("8f455db12bc0344f63fdd22900915534");
    const PasswordDigest zurich = FromHex("10a76098613cc08f6047294efe25cba6");
    // Case and a trailing blank both count, so the text is hashed as typed, without trimming or
    // folding.
    EXPECT_TRUE(PasswordMatches(QStringLiteral("pw"), pw));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("pW"), pw));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("pw "), pw));
    EXPECT_FALSE(PasswordMatches(QString(), pw));
    EXPECT_TRUE(PasswordMatches(QString::fromUtf8("Zürich"), zurich));
    // The single byte 0xFC is not valid UTF-8, so turning it back into a QString loses the letter
    // and the hash differs. In UTF-8 the ü takes two bytes.
    EXPECT_FALSE(PasswordMatches(QString::fromLatin1("Z\xfcrich").toLatin1().constData(), zurich));
    EXPECT_FALSE(IsOpenDigest(pw));
    EXPECT_TRUE(IsOpenDigest(PasswordDigest{}));
}

TEST_F(SelfPlaying, TheExecutableOptionWinsOverTheParent) {
    EXPECT_EQ(ResolveExecutablePath("/usr/bin/launcher", "/v/clip.run"), "/v/clip.run");
    EXPECT_EQ(ResolveExecutablePath("/usr/bin/launcher", ""), "/usr/bin/launcher");
}

TEST_F(SelfPlaying, TheCopyIsTheVideoByteForByte) {
    // 12 MiB: three blocks, the last one short.
    std::string video(12u << 20, '\0');
    // The bytes vary along the file, so a lost or shifted stretch cannot hide as it could among
    // equal bytes.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>((i * 7919) >> 5);
    const std::string carrier = Write("carrier.run", std::string(3000, 'c') + kMarker + std::string(16, '\0') + video);
    const std::string destination = Write("out.mkv", "old content");
    std::string problem;
    // 3000 + 54 + 16 = 3070 is the first byte of the video.
    ASSERT_TRUE(ExtractEmbeddedVideo(carrier, 3070, destination, problem)) << problem;
    // Compared inside EXPECT_TRUE so that a failure does not print 12 MiB twice.
    EXPECT_TRUE(Read(destination) == video);
    EXPECT_EQ(Names(), (std::vector<std::string>{"carrier.run", "out.mkv"}));
}

TEST_F(SelfPlaying, AFailedCopyLeavesTheDestinationAndNoTemporary) {
    // Two bytes, the marker and the digest put the video at 72; its five letters end the file at
    // 77, the offset used for the row with nothing left to copy.
    const std::string carrier = Write("carrier.run", "cc" + kMarker + kDigest + "VIDEO");
    const std::string destination = Write("out.mkv", "old content");
    std::filesystem::create_directory(m_folder / "folder.mkv");
    const struct {
        const char* name;
        std::string carrier;
        uint64_t offset;
        std::string destination;
    } rows[] = {
        {"missing carrier", (m_folder / "none.run").string(), 72, destination},
        {"offset at the end", carrier, 77, destination},
        {"no video", carrier, 0, destination},
        {"folder missing", carrier, 72, (m_folder / "none" / "out.mkv").string()},
        {"a folder as destination", carrier, 72, (m_folder / "folder.mkv").string()},
        {"the carrier itself", carrier, 72, carrier},
    };
    for (const auto& row : rows) {
        std::string problem;
        EXPECT_FALSE(ExtractEmbeddedVideo(row.carrier, row.offset, row.destination, problem)) << row.name;
        EXPECT_FALSE(problem.empty()) << row.name;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << row.name;
        // The same three names after each row: no temporary file stays behind, and the missing
        // folder is not created for the caller.
        EXPECT_EQ(Names(), (std::vector<std::string>{"carrier.run", "folder.mkv", "out.mkv"})) << row.name;
        EXPECT_EQ(Read(destination), "old content") << row.name;
    }
    // The last row named the carrier as its own destination; it must still hold its video.
    EXPECT_EQ(Read(carrier), "cc" + kMarker + kDigest + "VIDEO");
}

TEST_F(SelfPlaying, TheFirstScanDecidesForTheProcess) {
    const std::string with = Write("with.run", "cc" + kMarker + kDigest + "VIDEO");
    const std::string without = Write("without.run", "plain");
    QApplicationSettings& settings = QApplicationSettings::instance();
    uint64_t offset = 0;
    PasswordDigest digest{};
    ASSERT_TRUE(settings.GetEmbeddedVideo(with, offset, digest));
    EXPECT_EQ(offset, 72u);
    EXPECT_EQ(std::string(digest.begin(), digest.end()), kDigest);
    // Neither Reset nor a different path starts a new scan: the file without a video still gets
    // offset 72 from the first one.
    settings.Reset();
    uint64_t again = 0;
    PasswordDigest againDigest{};
    EXPECT_TRUE(settings.GetEmbeddedVideo(without, again, againDigest));
    EXPECT_EQ(again, 72u);
    EXPECT_EQ(againDigest, digest);
    EXPECT_TRUE(settings.GetEmbeddedVideo(""));
}

TEST_F(SelfPlaying, WithoutTheOptionTheParentIsScanned) {
    // The parent here is the test launcher, which carries no video.
    uint64_t offset = 5;
    PasswordDigest digest{};
    // An empty path means the parent process's program. As a video found earlier is kept, this
    // needs a process in which none has been found yet.
    EXPECT_FALSE(QApplicationSettings::instance().GetEmbeddedVideo("", offset, digest));
    EXPECT_EQ(offset, 0u);
}

}  // namespace
