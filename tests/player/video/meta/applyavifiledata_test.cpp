/*
 * Tests how the XML description of a recording becomes channel entries: a base entry is copied for
 * the video streams of the cameras' records and filled with names, spans, audio, subtitles and a
 * common time line. The titles map ties a track title in the media file to its stream index, and
 * decides which audio and title streams are found. Apply starts from an empty list, and
 * ExpectTwoCameraEntries holds the full result that the plain and the Base64 text must both give.
 * The other tests cover unreadable text, missing tracks, subtitle files beside the video, the
 * entry limit and lens names.
 */
#include "player/src/video/meta/readfilemetadata.h"

#include <random>

#include <gtest/gtest.h>

#include "meta_test_support.h"

namespace {

using Titles = std::map<std::string, int32_t>;

// Holds what is known of the file before the XML is read. The results must carry these values on,
// which ExpectTwoCameraEntries checks for the path, the picture stream and the time zone.
VideoChannelInfo BaseEntry(const std::string& path) {
    VideoChannelInfo entry;
    entry.filePath = path;
    entry.video = StreamInfo{"picture", 0};
    entry.timeZone = 0;
    return entry;
}

// The list starts empty, so the size of the result is the number of entries added. A test that
// needs entries already in the list has to call ApplyAviFileData itself.
std::vector<VideoChannelInfo> Apply(const Titles& titles, const VideoChannelInfo& entry, const std::string& text) {
    std::vector<VideoChannelInfo> entries;
    metadata::ApplyAviFileData(titles, entry, text, entries);
    return entries;
}

// Must return void, because the ASSERT macros return from the function they stand in. A failure
// therefore ends this helper but not the calling test.
void ExpectTwoCameraEntries(const std::vector<VideoChannelInfo>& entries, const std::string& path) {
    ASSERT_EQ(entries.size(), 3u);
    // An Interval is built from a begin and a length, not from two ends, hence the subtraction.
    const filters::Interval span1{metatest::kCam1Begin, metatest::kCam1End - metatest::kCam1Begin};
    const filters::Interval span2{metatest::kCam2Begin, metatest::kCam2End - metatest::kCam2Begin};

    // One entry per video stream of the record, in name order.
    EXPECT_EQ(entries[0].channelName, L"Въезд/v0");
    EXPECT_EQ(entries[1].channelName, L"Въезд/v1");
    EXPECT_EQ(entries[2].channelName, L"cam2/main");  // no name: the id stands in
    // The id is the camera's alone, so both video streams of cam1 share it; only the channel name
    // tells them apart.
    EXPECT_EQ(entries[0].channelId, L"cam1");
    EXPECT_EQ(entries[1].channelId, L"cam1");
    EXPECT_EQ(entries[2].channelId, L"cam2");
    EXPECT_EQ(entries[0].span, span1);
    EXPECT_EQ(entries[1].span, span1);
    EXPECT_EQ(entries[2].span, span2);

    // Audio, lens data and subtitles belong to the camera, so both of its video streams get the
    // same ones. The indexes 1 and 2 are those the callers' titles maps give for a0 and t0.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(entries[i].hasAudio);
        EXPECT_EQ(entries[i].audio, (StreamInfo{"a0", 1}));
        EXPECT_EQ(entries[i].camera.Lens, 4);  // "A1UST"
        EXPECT_EQ(entries[i].camera.Pos, 2);
        EXPECT_EQ(entries[i].camera.Display, 1);
        EXPECT_DOUBLE_EQ(entries[i].camera.LensCircle[0], 0.125);
        EXPECT_DOUBLE_EQ(entries[i].camera.LensCircle[1], 0.25);
        EXPECT_DOUBLE_EQ(entries[i].camera.LensCircle[2], 0.5);
        EXPECT_DOUBLE_EQ(entries[i].camera.LensCircle[3], 0.75);
        ASSERT_EQ(entries[i].subtitles.size(), 1u);
        const TextSourceInfo& text = entries[i].subtitles[0];
        EXPECT_EQ(text.stream, (StreamInfo{"t0", 2}));
        EXPECT_FALSE(text.external);
        ASSERT_TRUE(text.settings);
        EXPECT_EQ(text.settings->title_id, "t0");
        EXPECT_EQ(text.settings->title_name, "Subs");
    }
    EXPECT_FALSE(entries[2].hasAudio);
    EXPECT_TRUE(entries[2].subtitles.empty());  // t9 is no track and has no file beside the video
    EXPECT_EQ(entries[2].camera.Lens, 0);

    for (const VideoChannelInfo& e : entries) {
        EXPECT_EQ(e.filePath, path);
        EXPECT_EQ(e.video, (StreamInfo{"picture", 0}));  // the rest of the entry is copied
        EXPECT_EQ(e.timeZone, 0);
        // Every entry gets the time line of all cameras' records.
        EXPECT_EQ(e.converter.m_source, (filters::Intervals{span1, span2}));
        ASSERT_EQ(e.converter.m_timeline.size(), 2u);
        // A record keeps its length on the time line, in the same order as the source spans.
        EXPECT_EQ(e.converter.m_timeline[0].length, span1.length);
        EXPECT_EQ(e.converter.m_timeline[1].length, span2.length);
    }
}

TEST(ApplyAviFileData, TwoCamerasGiveOneEntryPerRecordAndVideoStream) {
    metatest::TempFolder folder;
    const std::string path = folder.File("clip.mkv");
    const Titles titles{{"a0", 1}, {"t0", 2}, {"v0", 0}};
    ExpectTwoCameraEntries(Apply(titles, BaseEntry(path), metatest::kTwoCameras), path);
}

TEST(ApplyAviFileData, Base64FormReadsLikeThePlainOne) {
    metatest::TempFolder folder;
    const std::string path = folder.File("clip.mkv");
    // v0 is left out here, yet the same entries are expected: the video stream comes from the base
    // entry and not from this map.
    const Titles titles{{"a0", 1}, {"t0", 2}};
    const std::string encoded = metatest::Base64Encode(metatest::kTwoCameras);
    // rfind with position 0 looks only at the start. If the encoded text began like plain XML, the
    // calls below would not test the Base64 form.
    ASSERT_NE(encoded.rfind("<?xml", 0), 0u);
    ExpectTwoCameraEntries(Apply(titles, BaseEntry(path), encoded), path);
    // Decoding stops at the first character outside the alphabet.
    ExpectTwoCameraEntries(Apply(titles, BaseEntry(path), encoded + "!" + metatest::Base64Encode("junk")), path);
}

TEST(ApplyAviFileData, AudioWithoutTrackTitleLeavesTheEntrysAudio) {
    VideoChannelInfo entry = BaseEntry("/nowhere/clip.mkv");
    // The XML names a0, but the map has no index for it, so the entry keeps the base entry's
    // audio, here a default StreamInfo.
    const std::vector<VideoChannelInfo> entries = Apply({{"t0", 2}}, entry, metatest::kTwoCameras);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].hasAudio);
    EXPECT_EQ(entries[0].audio, StreamInfo{});
}

TEST(ApplyAviFileData, ShortOrUnreadableTextAddsNothing) {
    // One entry is there beforehand, so the loop shows both that nothing is added and that the
    // existing entry is kept.
    std::vector<VideoChannelInfo> entries(1);
    entries[0].channelName = L"before";
    // In order: empty text, a bare prefix, a tag that is never closed, characters outside the
    // Base64 alphabet, and Base64 that decodes to a declaration without a root element.
    for (const std::string& text : {std::string(), std::string("<?xml"), std::string("<?xml version=\"1.0\"?><broken"),
                                    std::string("@@@@@@@@@@"), metatest::Base64Encode("<?xml version=\"1.0\"?>")}) {
        metadata::ApplyAviFileData({}, BaseEntry("x.mkv"), text, entries);
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(entries[0].channelName, L"before");
    }
}

TEST(ApplyAviFileData, UnreadableTextIsLogged) {
    if (!metatest::MainLogEnabled()) GTEST_SKIP() << "the main log is switched off";
    // The random mark ties the log line to this call, so that a line from another test or run
    // can't satisfy the search.
    const std::string mark = "mark" + std::to_string(std::random_device{}());
    const std::string text = "<?xml version=\"1.0\"?><" + mark;
    EXPECT_TRUE(Apply({}, BaseEntry("x.mkv"), text).empty());
    EXPECT_NE(metatest::MainLogText().find("Can't parse xml metaData=" + text), std::string::npos);
}

TEST(ApplyAviFileData, TitleStreamThatIsNoTrackIsLogged) {
    if (!metatest::MainLogEnabled()) GTEST_SKIP() << "the main log is switched off";
    // With an empty map both t0 and t9 fail the lookup. A missing title track costs only the
    // subtitles: the three entries still come out.
    const std::vector<VideoChannelInfo> entries = Apply({}, BaseEntry("/nowhere/clip.mkv"), metatest::kTwoCameras);
    ASSERT_EQ(entries.size(), 3u);
    const std::string log = metatest::MainLogText();
    EXPECT_NE(log.find("Can't find title stream in file=t9. May be has external title file"), std::string::npos);
    EXPECT_NE(log.find("Can't find title stream in file=t0. May be has external title file"), std::string::npos);
}

// A SubRip file beside the video joins as an external source sharing the stream's style.
TEST(ApplyAviFileData, SubRipFileBesideTheVideoIsAnExternalSource) {
    // A copy, changed by the loop below. The loop searches from the start each time and ends
    // because the replacement doesn't contain ">t0<"; 4 is the length of that text.
    std::string text = metatest::kTwoCameras;
    // Rename title stream t0 to a bracketed track name, in the camera's list, its style and the record.
    for (std::size_t at; (at = text.find(">t0<")) != std::string::npos;) text.replace(at, 4, ">Titles [en]<");
    metatest::TempFolder folder;
    const std::string video = folder.File("rec.mkv");
    // The track name loses what follows its last blank and goes in brackets after the video's
    // stem: "rec" and "Titles [en]" give "rec [Titles].srt".
    const std::string srt = folder.File("rec [Titles].srt");
    metatest::WriteFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nHi\n");

    // With the track in the map, the embedded stream and the file are both listed; without it, the
    // file is the only source.
    for (const bool embedded : {true, false}) {
        Titles titles{{"a0", 1}};
        if (embedded) titles["Titles [en]"] = 2;
        const std::vector<VideoChannelInfo> entries = Apply(titles, BaseEntry(video), text);
        ASSERT_EQ(entries.size(), 3u);
        const std::vector<TextSourceInfo>& subs = entries[0].subtitles;
        ASSERT_EQ(subs.size(), embedded ? 2u : 1u);
        if (embedded) {
            EXPECT_EQ(subs[0].stream, (StreamInfo{"Titles [en]", 2}));
            EXPECT_FALSE(subs[0].external);
        }
        // The external file comes after the embedded stream, so back() finds it in both rounds.
        const TextSourceInfo& file = subs.back();
        // A file has no stream index in the video, so it carries -1, and its title is the file
        // name without the folder.
        EXPECT_EQ(file.stream, (StreamInfo{"rec [Titles].srt", -1}));
        EXPECT_TRUE(file.external);
        ASSERT_TRUE(file.settings);
        EXPECT_EQ(file.settings->title_name, "Subs");
        // Compares pointers, not contents: the embedded stream and the file must share one
        // settings object. This matters in the embedded round, where front and back are different
        // elements.
        EXPECT_EQ(file.settings.get(), subs.front().settings.get());
    }
}

// Every entry copies the time line and its title sources: a file cannot ask for more than 1024.
TEST(ApplyAviFileData, EntriesPerFileAreLimited) {
    std::string list = "<count>40</count>\n<item_version>0</item_version>\n";
    // The ids v100 to v139 have equal width, so their name order is also their number order. The
    // same list serves as the camera's streams and as those of each record.
    for (int i = 0; i < 40; ++i) list += "<item>v" + std::to_string(100 + i) + "</item>\n";
    std::string records = "<count>30</count>\n<item_version>0</item_version>\n";
    for (int r = 0; r < 30; ++r) {
        // A Boost XML archive gives the class attributes only on the first item of a type, so
        // later records use a plain tag. Record r runs for 30 s from minute r, so the spans are
        // distinct and don't touch.
        records += std::string(r == 0 ? "<item class_id=\"2\" tracking_level=\"0\" version=\"0\">" : "<item>") +
                   "<streams>" + list + "</streams><start>2024-03-01T10-" + (r < 10 ? "0" : "") + std::to_string(r) +
                   "-00</start><end>2024-03-01T10-" + (r < 10 ? "0" : "") + std::to_string(r) + "-30</end></item>\n";
    }
    const std::string empty = "<count>0</count><item_version>0</item_version>";
    const std::string text = std::string(metatest::kHeader) +
                             "<recinfo class_id=\"0\" tracking_level=\"0\" version=\"0\"><camera><count>1</count>"
                             "<item_version>0</item_version><item class_id=\"1\" tracking_level=\"0\" version=\"0\">"
                             "<id>c</id><name>n</name><video>" + list + "</video><audio>" + empty + "</audio><text>" +
                             empty + "</text><titles>" + empty + "</titles><records>" + records +
                             "</records></item></camera></recinfo></boost_serialization>";
    const std::vector<VideoChannelInfo> entries = Apply({}, BaseEntry("x.mkv"), text);
    // 30 records of 40 streams would give 1200 entries. Records 0 to 24 give 1000, and record 25
    // adds the last 24 before the limit.
    ASSERT_EQ(entries.size(), 1024u);
    EXPECT_EQ(entries.back().converter.m_source.size(), 26u);  // records 0 to 25 reached
}

// Names must match in case and spelling: "Standart" gives 1, while "standart" and "Standard" give
// 0. An empty or unknown name also gives 0, so 0 can't be told apart from a missing lens.
TEST(LensKind, KnownNamesAndCodes) {
    const std::pair<const char*, int32_t> rows[] = {
        {"", 0},      {"Standart", 1}, {"AutoCalibrated", 2}, {"A0**V", 3}, {"A1UST", 4}, {"A8TRT", 5},
        {"B0QQV", 6}, {"B4QQV", 7},    {"B5SST", 8},          {"B6SST", 9}, {"B7SST", 0}, {"standart", 0},
        {"Standard", 0},
    };
    for (const auto& [lens, kind] : rows) EXPECT_EQ(metadata::LensKind(lens), kind) << lens;
}

}  // namespace
