/*
 * Tests small helpers that don't depend on each other: looking up a dictionary value, finding a
 * subtitle file beside a video, reading the parent process's executable path, and converting
 * between wide and narrow text. The file name test works on real files in a private folder,
 * because a name is given only for a file that exists. The parent's path is compared with the link
 * that /proc holds for it.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
}

#include "media_fixtures.h"
#include "player/src/video/dictvalue.h"
#include "player/src/video/externalsubtitles.h"
#include "player/src/video/playerutils.h"

namespace {

// A null dictionary, an empty value and a missing key all give an empty string, so a caller can't
// tell them apart. "Titl" must not find "Title": keys match whole, not by prefix.
TEST(GetDictValueTest, FirstEntryOfKeyWithoutRegardToCase) {
    EXPECT_EQ(utils::GetDictValue(nullptr, "title"), "");
    AVDictionary* dictionary = nullptr;
    av_dict_set(&dictionary, "Title", "Front door", 0);
    // AV_DICT_MULTIKEY keeps both entries under one key; without it the second call would replace
    // "first".
    av_dict_set(&dictionary, "comment", "first", AV_DICT_MULTIKEY);
    av_dict_set(&dictionary, "comment", "second", AV_DICT_MULTIKEY);
    av_dict_set(&dictionary, "empty", "", 0);
    EXPECT_EQ(utils::GetDictValue(dictionary, "title"), "Front door");
    EXPECT_EQ(utils::GetDictValue(dictionary, "TITLE"), "Front door");
    EXPECT_EQ(utils::GetDictValue(dictionary, "Comment"), "first");
    EXPECT_EQ(utils::GetDictValue(dictionary, "empty"), "");
    EXPECT_EQ(utils::GetDictValue(dictionary, "missing"), "");
    EXPECT_EQ(utils::GetDictValue(dictionary, "Titl"), "");
    av_dict_free(&dictionary);
}

class MakeFileNameTest : public ::testing::Test {
protected:
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before the next lookup.
    void Touch(const std::string& name) const { std::ofstream(m_folder.File(name)) << "1\n00:00:00,000 --> 00:00:01,000\nx\n\n"; }
    mediatest::MediaFolder m_folder;
};

TEST_F(MakeFileNameTest, BracketedAndNumberedForms) {
    const struct {
        const char* video;
        const char* track;
        // Only the second form uses it: 7 leaves no trace in "Cam 1 2021 [Door cam].srt", while 3
        // becomes ".3" in "Cam 1-sub_v2.3 [2021-03-04].srt".
        int number;
        const char* file;  // expected name beside the video, or empty
    } rows[] = {
        // Track ends with "[...]": "<stem> [<track before its last blank>].srt".
        {"clip.mp4", "English [en]", 0, "clip [English].srt"},
        {"clip.mp4", "Subs[x]", 0, "clip [Subs[x]].srt"},
        {"Cam 1 2021.mkv", "Door cam [2]", 7, "Cam 1 2021 [Door cam].srt"},
        // Otherwise: "<stem before '[' less one>-<last word, last '.' as '_'>.<n> <[...]>.srt".
        {"Cam 1 [2021-03-04].mp4", "Track sub.v2", 3, "Cam 1-sub_v2.3 [2021-03-04].srt"},
        {"Cam 1 [2021-03-04].mp4", "Track a.b.c", 0, "Cam 1-a.b_c.0 [2021-03-04].srt"},
        {"Cam 1 [2021-03-04].mp4", "Track", 3, ""},                // no blank in the track
        {"Cam 1 2021-03-04.mp4", "Track sub", 3, ""},             // no brackets in the stem
        {"Cam 1 ]2021[.mp4", "Track sub", 3, ""},                 // brackets the wrong way round
    };
    // The rows share one folder, so two rows must not expect the same file, or the second would
    // find it before its own Touch.
    for (const auto& row : rows) {
        const std::string video = m_folder.File(row.video);
        // Only an existing file is given.
        EXPECT_EQ(filters::ExternalSubtitlesSource::MakeFileName(video, row.track, row.number), "")
            << row.video << " / " << row.track;
        if (*row.file == '\0') continue;
        Touch(row.file);
        EXPECT_EQ(filters::ExternalSubtitlesSource::MakeFileName(video, row.track, row.number), m_folder.File(row.file))
            << row.video << " / " << row.track;
    }
}

TEST(PlayerUtilsTest, ParentProcessPathIsTheParentsExecutable) {
    std::error_code ec;
    const std::filesystem::path expected =
        std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/exe", ec);
    const std::string path = utils::GetParentProcessPath();
    // The link may be unreadable, for example for a parent of another user; the helper then has to
    // give an empty path.
    if (ec) {
        EXPECT_EQ(path, "");
    } else {
        EXPECT_EQ(path, expected.string());
        EXPECT_EQ(utils::GetParentProcessPath(), path);  // kept
    }
}

TEST(PlayerUtilsTest, ToNarrowConvertsToTheCodePage) {
    EXPECT_EQ(utils::ToNarrow(L"", 65001), "");
    // 65001 is the UTF-8 code page: U+00FC becomes the bytes C3 BC and U+20AC becomes E2 82 AC.
    EXPECT_EQ(utils::ToNarrow(L"Kamera \u00fc\u20ac", 65001), "Kamera \xc3\xbc\xe2\x82\xac");
    EXPECT_EQ(utils::ToNarrow(L"abc", 0), "abc");
}

TEST(PlayerUtilsTest, ToWideIsTheReverse) {
    EXPECT_EQ(utils::ToWide("", 65001), L"");
    EXPECT_EQ(utils::ToWide("Kamera \xc3\xbc\xe2\x82\xac", 65001), L"Kamera \u00fc\u20ac");
    EXPECT_EQ(utils::ToWide("abc", 0), L"abc");
    // The bytes in between are not looked at here, only that both directions agree for code page
    // 0.
    EXPECT_EQ(utils::ToWide(utils::ToNarrow(L"Kamera \u00fc", 0), 0), L"Kamera \u00fc");
}

}  // namespace
