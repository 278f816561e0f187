/*
 * Short clips made for the tests are played, sought and stepped through a source that joins
 * several files into one run of absolute times. A file becomes a record through
 * AppendVideoFileRecord, which reads channel and start time from its name; SetFiles takes the
 * finished list and opens the first record. From then on stepping and seeking choose the record,
 * and the current time, frame and play info follow it. The clips have a frame every 40 ms, so
 * expected times are a record's start plus a multiple of 40. Names are read as local time, which
 * is why the tests that parse them fix the time zone first.
 */
#include "player/src/video/videosource.h"

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "client/videofrm.h"
#include "media_fixtures.h"
#include "misc/time/tss.h"
#include "scoped_tz.h"

using filters::AppendVideoFileRecord;
using filters::Interval;
using filters::Intervals;
using filters::VideoSource;
using mediatest::MediaFolder;

namespace {

// 2021-03-04 05:06:07 UTC, and the second file 5 s later: a gap of 3 s between two 2 s files.
constexpr int64_t S = 1614834367000;
// The second clip is named 05-06-12, five seconds after the first. SetUp asserts that the names
// parse to S and B, and the expected times below rest on that.
constexpr int64_t B = S + 5000;

// Fills in what is known before a file is read. The span and the converter stay as they are by
// default until AppendVideoFileRecord, or the test itself, sets them.
VideoChannelInfo PlainFile(const std::string& path, const std::wstring& name) {
    VideoChannelInfo record;
    record.filePath = path;
    record.channelName = name;
    record.channelId = name;
    return record;
}

// The channel name as given, then the name, id and UTC start in milliseconds expected after
// parsing.
struct AppendRow {
    const wchar_t* given;
    const wchar_t* name;
    const wchar_t* id;
    int64_t start;
};

// A full time stamp in the name is cut off together with what follows it, and the id becomes the
// number in the remaining name, or that whole name if it has none. Without a match, name and id
// stay as given and the start is 0. An impossible date still counts as a match: "Cam 2" and "2"
// are taken, but the start is 0. For the first row, 05:06:07.089 at UTC+1 is 04:06:07.089 UTC,
// hence 1614830767089.
TEST(AppendVideoFileRecordTest, ReadsChannelAndLocalStartFromTheName) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const AppendRow rows[] = {
        {L"Camera 12 2021-03-04 05-06-07_089", L"Camera 12", L"12", 1614830767089},  // CET, UTC+1
        {L"Cam North 2021-07-01 00-00-00_000", L"Cam North", L"Cam North", 1625090400000},  // CEST, UTC+2
        {L"A1 B 2021-03-04 05-06-07_089", L"A1 B", L"1", 1614830767089},
        {L"x Cam 3 2021-03-04 05-06-07_089 copy", L"x Cam 3", L"3", 1614830767089},  // found anywhere
        {L"clip", L"clip", L"given", 0},
        {L"Cam 1 2021-03-04 05-06-07", L"Cam 1 2021-03-04 05-06-07", L"given", 0},  // no fraction: no match
        {L"Cam 2 2021-13-04 05-06-07_000", L"Cam 2", L"2", 0},  // no such date: start 0
    };
    std::vector<VideoChannelInfo> list;
    for (const AppendRow& row : rows) {
        VideoChannelInfo record = PlainFile("/videos/file.mp4", row.given);
        record.channelId = L"given";
        // A leftover stream choice, so that the check below can see it being reset.
        record.video = StreamInfo{"old", 4};
        // The audio flag alternates from row to row. The size is read before the record is
        // appended, so the check after the call has to use size - 1 to get the same parity.
        AppendVideoFileRecord(record, list, 1500, list.size() % 2 == 0);
        const VideoChannelInfo& got = list.back();
        EXPECT_EQ(got.channelName, row.name) << got.channelName;
        EXPECT_EQ(got.channelId, row.id) << got.channelName;
        EXPECT_EQ(got.span, (Interval{row.start, 1500})) << got.channelName;
        // The record's own converter is ready for use after the call: one source interval, and a
        // time line for it that starts at 0.
        EXPECT_EQ(got.converter.m_source, (Intervals{{row.start, 1500}})) << got.channelName;
        EXPECT_EQ(got.converter.m_timeline, (Intervals{{0, 1500}})) << got.channelName;
        EXPECT_EQ(got.video, (StreamInfo{"", -1}));  // the reader picks the video stream
        EXPECT_EQ(got.hasAudio, (list.size() - 1) % 2 == 0);
        EXPECT_EQ(got.filePath, "/videos/file.mp4");
    }
    EXPECT_EQ(list.size(), std::size(rows));
}

struct MergeRow {
    Intervals spans;
    Intervals expected;
};

// Spans join when they touch or overlap; a gap of 1 ms keeps them apart, unlike the 100 ms
// tolerance of the time converter. The last row is out of order: 0-10, 10-15 and 15-20 still come
// out as one span.
TEST(VideoSourceTest, SetFilesMergesTouchingSpans) {
    const MergeRow rows[] = {
        {{{0, 2000}, {2000, 2000}}, {{0, 4000}}},
        {{{0, 2000}, {5000, 2000}}, {{0, 2000}, {5000, 2000}}},
        {{{0, 2000}, {1000, 2000}}, {{0, 3000}}},
        {{{0, 2000}, {2001, 10}}, {{0, 2000}, {2001, 10}}},
        {{{10, 5}, {0, 10}, {15, 5}}, {{0, 20}}},
    };
    for (const MergeRow& row : rows) {
        std::vector<VideoChannelInfo> files;
        for (const Interval& span : row.spans) {
            // No such file exists, which is enough here: the intervals are worked out from the
            // spans and need no opened file.
            VideoChannelInfo record = PlainFile("/nonexistent/halvik/x.mp4", L"x");
            record.span = span;
            files.push_back(record);
        }
        VideoSource source;
        source.SetFiles(files);
        EXPECT_EQ(source.GetIntervals(), row.expected);
        // Nothing opens: no frame to describe.
        EXPECT_EQ(source.GetFrameInfo(), nullptr);
        // Joining affects the intervals, not the records: each file keeps its own.
        EXPECT_EQ(source.RecordCount(), files.size());
    }
}

class VideoSourceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FFMPEG();
        // The zone is already set at this point, because m_tz is built with the fixture, before
        // SetUp runs. The reset keeps calendar values from an earlier test out of the names parsed
        // below.
        CalendarTime::ResetCachesForTest();
        m_a = m_folder.Make("Cam 1 2021-03-04 05-06-07_000.mp4", mediatest::kH264);
        m_b = m_folder.Make("Cam 1 2021-03-04 05-06-12_000.mp4", mediatest::kH264);
        ASSERT_FALSE(m_a.empty());
        ASSERT_FALSE(m_b.empty());
        AppendVideoFileRecord(PlainFile(m_a, L"Cam 1 2021-03-04 05-06-07_000"), m_files, 2000, false);
        AppendVideoFileRecord(PlainFile(m_b, L"Cam 1 2021-03-04 05-06-12_000"), m_files, 2000, false);
        ASSERT_EQ(m_files[0].span, (Interval{S, 2000}));
        ASSERT_EQ(m_files[1].span, (Interval{B, 2000}));
        m_source.SetFiles(m_files);
    }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }

    // Declared first, so it is built before the other members and destroyed after them. In the
    // same way m_source, declared last, is gone before m_folder.
    ScopedTz m_tz{"UTC0"};
    MediaFolder m_folder;
    std::string m_a, m_b;
    std::vector<VideoChannelInfo> m_files;
    VideoSource m_source;
};

TEST_F(VideoSourceFilesTest, OpensTheFirstRecordAtItsStart) {
    EXPECT_EQ(m_source.GetIntervals(), (Intervals{{S, 2000}, {B, 2000}}));
    EXPECT_EQ(m_source.GetName(), L"Cam 1");
    EXPECT_EQ(m_source.GetId(), L"1");
    EXPECT_EQ(m_source.FileExtension(), ".mp4");
    EXPECT_EQ(m_source.CurrentIndex(), 0);
    EXPECT_EQ(m_source.GetCurrentTime(), S);
    EXPECT_FALSE(m_source.IsEnd());
    EXPECT_FALSE(m_source.IsWatermarked());
    EXPECT_EQ(m_source.GetTimeZone(), 0);

    // The packets as probed from the file give an independent value for the size of the first
    // frame.
    const std::vector<mediatest::ProbePacket> packets = mediatest::ProbePackets(m_a);
    const filters::FrameInfo* info = m_source.GetFrameInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->codec, "H264");
    EXPECT_EQ(info->size, packets.front().size);
    EXPECT_TRUE(info->key);

    const VideoFrame* frame = m_source.GetCurrentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->m_nFormat, VideoSource::kFormatDecodedPicture);
    EXPECT_EQ(frame->m_nWidth, 160);
    EXPECT_EQ(frame->m_nHeight, 120);
    // The frame carries absolute time, not an offset into its file, and the calendar fields below
    // spell out the same moment, 05:06:07.
    EXPECT_EQ(frame->GetTimeMs(), S);
    EXPECT_EQ(frame->m_tssTime.year, 2021);
    EXPECT_EQ(frame->m_tssTime.month, 3);
    EXPECT_EQ(frame->m_tssTime.day, 4);
    EXPECT_EQ(frame->m_tssTime.hour, 5);
    EXPECT_EQ(frame->m_tssTime.minute, 6);
    EXPECT_EQ(frame->m_tssTime.second, 7);
    // 2 s at 40 ms a frame make 50 frames; numbering starts at 0.
    EXPECT_EQ(frame->m_nTotalFrames, 50u);
    EXPECT_EQ(frame->m_nFrameNumber, 0u);
    // For this format m_pData does not point at pixels but at a DecodedPicture, so the cast
    // depends on the format checked above.
    const auto* picture = reinterpret_cast<const filters::DecodedPicture*>(frame->m_pData);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->ready);
    // The picture refers to the reader's own frame and holds no copy, so what it shows is tied to
    // the reader.
    EXPECT_EQ(picture->frame, m_source.Reader().GetFrame());
}

// Both lookups follow the same record. The position counts from that record's start, not from the
// start of the whole list, so B gives 0 and not 2000. A time in a gap belongs to the record before
// it and clamps to its last millisecond, 1999; a time before the first record clamps to 0.
TEST_F(VideoSourceFilesTest, RecordLookupsByTime) {
    const struct {
        int64_t t;
        int32_t index;
        int64_t position;
    } rows[] = {
        {S - 100, 0, 0},    {S, 0, 0},          {S + 1000, 0, 1000}, {S + 2000, 0, 1999},  // the end: last ms
        {S + 3000, 0, 1999},  // in the gap: the end of the record before it
        {B - 1, 0, 1999},   {B, 1, 0},          {B + 1500, 1, 1500}, {B + 9000, 1, 1999},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(m_source.RecordIndexAt(row.t), row.index) << row.t - S;
        EXPECT_EQ(m_source.ToTimelinePosition(row.t), row.position) << row.t - S;
    }
    ASSERT_TRUE(m_source.RecordAt(1).has_value());
    EXPECT_EQ(m_source.RecordAt(1)->filePath, m_b);
    EXPECT_EQ(m_source.RecordAt(0)->span, (Interval{S, 2000}));
    // An index on either side of the list gives an empty optional, so callers can probe without
    // checking the count first.
    EXPECT_FALSE(m_source.RecordAt(2).has_value());
    EXPECT_FALSE(m_source.RecordAt(-1).has_value());
}

TEST_F(VideoSourceFilesTest, PlaysAcrossTheGap) {
    std::vector<int64_t> times{m_source.GetCurrentTime()};
    int steps = 0;
    // The step limit ends the loop even if the source does not reach its end.
    while (!m_source.IsEnd() && steps < 300) {
        if (m_source.CurrentIndex() == 0 && m_source.GetCurrentTime() == S + 1960) {
            // The last frame of the first file: the next one is the second file's start.
            EXPECT_EQ(m_source.GetNextTime(), B);
        }
        ASSERT_NE(m_source.NextFrame(), nullptr);
        ++steps;
        // A step may leave the time as it was, for instance around a change of record, so a time
        // is noted when it differs from the one before.
        if (m_source.GetCurrentTime() != times.back()) times.push_back(m_source.GetCurrentTime());
    }
    // Fifty frames from each file, the last at 49 * 40 = 1960 ms; the 3 s between the files yield
    // no frames.
    std::vector<int64_t> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(S + 40 * i);
    for (int i = 0; i < 50; ++i) expected.push_back(B + 40 * i);
    EXPECT_EQ(times, expected);
    EXPECT_TRUE(m_source.IsEnd());
    // Going through 100 frames takes 99 steps that change the time, so at most four steps may
    // leave it unchanged.
    EXPECT_LE(steps, 103);
    // At the end a step changes nothing.
    m_source.NextFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), B + 1960);
    EXPECT_EQ(m_source.CurrentIndex(), 1);
}

// A seek lands on the last frame at or before the time: 1030 goes to 1000. In a gap, or at a
// record's very end, that is the last frame of the record before it, so S + 3000 gives S + 1960.
// Times outside the list clamp to the first or the last frame.
TEST_F(VideoSourceFilesTest, SeekOpensTheRecordThatCoversTheTime) {
    const struct {
        int64_t t;
        int32_t index;
        int64_t time;
    } rows[] = {
        {S + 1000, 0, S + 1000}, {S + 1030, 0, S + 1000}, {B + 1030, 1, B + 1000}, {S + 3000, 0, S + 1960},
        {S - 100, 0, S},         {B, 1, B},               {B - 1, 0, S + 1960},    {S + 2000, 0, S + 1960},
        {S + 40, 0, S + 40},     {B + 100000, 1, B + 1960},
    };
    // One source runs through the whole table, so the seeks go forward and backward and switch
    // files in both directions.
    for (const auto& row : rows) {
        m_source.Seek(row.t);
        EXPECT_EQ(m_source.CurrentIndex(), row.index) << row.t - S;
        EXPECT_EQ(m_source.GetCurrentTime(), row.time) << row.t - S;
        // The picture has to move along with the reported time; a source that updated just its
        // clock would fail here.
        EXPECT_EQ(m_source.GetCurrentFrame()->GetTimeMs(), row.time) << row.t - S;
    }
    m_source.Seek(S + 1000);
    // 1000 / 40 = 25, counted from 0 within the file.
    EXPECT_EQ(m_source.GetCurrentFrame()->m_nFrameNumber, 25u);
    // Beyond the last record: the last frame, then the end.
    m_source.Seek(B + 100000);
    m_source.NextFrame();
    EXPECT_TRUE(m_source.IsEnd());
    m_source.NextFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), B + 1960);
}

TEST_F(VideoSourceFilesTest, StepsBackAcrossRecords) {
    // B is the first frame of the second record, so a single step back has to open the other file
    // and find its last frame, at 1960.
    m_source.Seek(B);
    ASSERT_EQ(m_source.CurrentIndex(), 1);
    m_source.PrevFrame();
    EXPECT_EQ(m_source.CurrentIndex(), 0);
    EXPECT_EQ(m_source.GetCurrentTime(), S + 1960);
    m_source.PrevFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), S + 1920);
    // Back over a key frame: decoded forward from the key frame before it.
    m_source.Seek(S + 1000);
    // Frames between key frames depend on earlier ones, so going back one frame means decoding
    // from a key frame up to the wanted time and stopping at 960.
    m_source.PrevFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), S + 960);
    m_source.Seek(B + 1000);
    m_source.PrevFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), B + 960);
    EXPECT_EQ(m_source.CurrentIndex(), 1);
    // The very first frame stays where it is.
    m_source.Seek(S);
    m_source.PrevFrame();
    EXPECT_EQ(m_source.GetCurrentTime(), S);
    EXPECT_EQ(m_source.CurrentIndex(), 0);
}

// Play info describes a record's audio. Without audio it is an empty value, with no path, number
// -1 and an interval that has no date, and not an error.
TEST_F(VideoSourceFilesTest, PlayInfoDataOnlyForRecordsWithAudio) {
    const Storage::PlayInfoData none = m_source.GetPlayInfoData(0);
    EXPECT_TRUE(none.FilePath.empty());
    EXPECT_EQ(none.Number, -1);
    EXPECT_TRUE(none.Interval.begin().is_not_a_date_time());

    std::vector<VideoChannelInfo> files;
    VideoChannelInfo audio = PlainFile(m_a, L"Cam 1 2021-03-04 05-06-07_000");
    audio.audio = StreamInfo{"Mic", 1};
    AppendVideoFileRecord(audio, files, 2000, true);
    // The stream description from above is still set in this record; passing false for audio is
    // what leaves its play info empty.
    audio.filePath = m_b;
    audio.channelName = L"Cam 1 2021-03-04 05-06-12_000";
    AppendVideoFileRecord(audio, files, 2000, false);
    VideoSource source;
    int changes = 0;
    // Set before SetFiles, because opening the first record already counts as a change. The seek
    // to the second record is the next one.
    source.SetPlayInfoChanged([&changes] { ++changes; });
    source.SetFiles(files);
    EXPECT_EQ(changes, 1);
    const Storage::PlayInfoData data = source.GetPlayInfoData(0);
    EXPECT_EQ(data.FilePath, m_a);
    EXPECT_EQ(data.CompanionPath, m_a);
    EXPECT_EQ(data.Text, "Mic");
    EXPECT_EQ(data.Number, 1);
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    EXPECT_EQ(data.Interval.begin(), time_from_string("2021-03-04 05:06:07"));
    // A Boost period excludes its end, and last() is one tick before it: 05:06:07 plus 2 s is
    // 05:06:09, less one microsecond.
    EXPECT_EQ(data.Interval.last(), time_from_string("2021-03-04 05:06:08.999999"));
    EXPECT_EQ(data.Value, 0);
    // The next record has no audio.
    EXPECT_EQ(source.GetPlayInfoData(1).Number, -1);
    source.Seek(B);
    EXPECT_EQ(changes, 2);
    // The argument counts from the current record, not from the start of the list. After the seek,
    // 0 is the second record, which has no audio, and 1 lies past the end; an absolute index would
    // still find the first file here.
    EXPECT_TRUE(source.GetPlayInfoData(0).FilePath.empty());
    EXPECT_TRUE(source.GetPlayInfoData(1).FilePath.empty());
}

// The span sets the limit, not the file. With 1000 ms of a 2 s clip, frames 0 to 24 play, the last
// at 960, and the next time is already the second record's start, although the file has a frame at
// 1000.
TEST_F(VideoSourceFilesTest, ARecordShorterThanItsFileEndsWithItsSpan) {
    std::vector<VideoChannelInfo> files;
    AppendVideoFileRecord(PlainFile(m_a, L"Cam 1 2021-03-04 05-06-07_000"), files, 1000, false);
    files.push_back(m_files[1]);
    VideoSource source;
    source.SetFiles(files);
    std::vector<int64_t> times{source.GetCurrentTime()};
    for (int steps = 0; steps < 300 && !source.IsEnd(); ++steps) {
        if (source.CurrentIndex() == 0 && source.GetCurrentTime() == S + 960) {
            EXPECT_EQ(source.GetNextTime(), B);
        }
        source.NextFrame();
        if (source.GetCurrentTime() != times.back()) times.push_back(source.GetCurrentTime());
    }
    std::vector<int64_t> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(S + 40 * i);
    for (int i = 0; i < 50; ++i) expected.push_back(B + 40 * i);
    EXPECT_EQ(times, expected);
}

TEST_F(VideoSourceFilesTest, ARecordWhoseFileDoesNotOpenHasNoFrame) {
    // A picture must be there first, or the check for a leftover one would prove nothing.
    ASSERT_NE(m_source.GetFrameInfo(), nullptr);
    // The same source given a list whose first file is gone: the old file's picture must not
    // stand in for it.
    std::vector<VideoChannelInfo> files{m_files[0]};
    files[0].filePath = m_folder.File("gone.mp4");
    m_source.SetFiles(files);
    EXPECT_EQ(m_source.GetFrameInfo(), nullptr);
    EXPECT_FALSE(m_source.Reader().IsFrameReady());

    // Moving on to a record whose file is gone leaves no frame either.
    files = m_files;
    files[1].filePath = m_folder.File("gone.mp4");
    m_source.SetFiles(files);
    ASSERT_NE(m_source.GetFrameInfo(), nullptr);
    m_source.Seek(B);
    // The source still moves to the record that covers the time; what is missing is the frame.
    EXPECT_EQ(m_source.CurrentIndex(), 1);
    EXPECT_EQ(m_source.GetFrameInfo(), nullptr);
}

TEST_F(VideoSourceFilesTest, TrvsRecordsHandOutCompressedFrames) {
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);
    // The stream is copied and just its tag is changed, so the packets of the untagged clip can
    // serve as the expected sizes.
    const std::string trvs =
        m_folder.Make("Cam 7 2021-03-04 05-06-07_000.avi", "-i " + mediatest::Quote(avi) + " -c copy -vtag TRVS -strict -1");
    const std::vector<mediatest::ProbePacket> packets = mediatest::ProbePackets(avi);
    std::vector<VideoChannelInfo> files;
    AppendVideoFileRecord(PlainFile(trvs, L"Cam 7 2021-03-04 05-06-07_000"), files, 2000, false);
    VideoSource source;
    source.SetFiles(files);
    const filters::FrameInfo* info = source.GetFrameInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->codec, "TRVS");
    EXPECT_TRUE(info->key);
    EXPECT_EQ(info->size, packets.front().size);
    const VideoFrame* frame = source.GetCurrentFrame();
    // Records with this tag are not decoded: the frame holds the packet's bytes, and its length is
    // the packet size.
    EXPECT_EQ(frame->m_nFormat, VideoFrame::kFormatCompressed);
    EXPECT_EQ(frame->m_nDataLen, static_cast<uint32_t>(packets.front().size));
    // The frame points into the reader's buffer and owns nothing, so its data has to be used
    // before the reader moves on.
    EXPECT_EQ(frame->m_pData, source.Reader().RawData().data());
    EXPECT_TRUE(frame->m_bColor);
    EXPECT_EQ(frame->m_nWidth, 160);
    EXPECT_EQ(frame->m_nHeight, 120);
    EXPECT_EQ(frame->GetTimeMs(), S);
    // Stepping has to replace both the frame info and the frame's length, so each is compared with
    // the second packet.
    source.NextFrame();
    EXPECT_EQ(source.GetCurrentTime(), S + 40);
    EXPECT_EQ(source.GetFrameInfo()->size, packets[1].size);
    EXPECT_EQ(source.GetCurrentFrame()->m_nDataLen, static_cast<uint32_t>(packets[1].size));
}

// Width and height have to come from the record that is open, not from the first one. Both clips
// last 2 s and differ in picture size, so values kept from 160x120 would show after the seek to
// the 320x240 file.
TEST_F(VideoSourceFilesTest, TrvsRecordsOfDifferentSizesEachGiveTheirOwn) {
    const std::string small = m_folder.Make("small.avi", mediatest::kMpeg4);
    const std::string large =
        m_folder.Make("large.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg4 -g 25");
    const std::string a = m_folder.Make("Cam 7 2021-03-04 05-06-07_000.avi",
                                        "-i " + mediatest::Quote(small) + " -c copy -vtag TRVS -strict -1");
    const std::string b = m_folder.Make("Cam 7 2021-03-04 05-06-12_000.avi",
                                        "-i " + mediatest::Quote(large) + " -c copy -vtag TRVS -strict -1");
    std::vector<VideoChannelInfo> files;
    AppendVideoFileRecord(PlainFile(a, L"Cam 7 2021-03-04 05-06-07_000"), files, 2000, false);
    AppendVideoFileRecord(PlainFile(b, L"Cam 7 2021-03-04 05-06-12_000"), files, 2000, false);
    VideoSource source;
    source.SetFiles(files);
    EXPECT_EQ(source.GetCurrentFrame()->m_nWidth, 160);
    EXPECT_EQ(source.GetCurrentFrame()->m_nHeight, 120);
    source.Seek(B);
    ASSERT_EQ(source.CurrentIndex(), 1);
    // Makes sure that the second file did open before its size is read.
    ASSERT_NE(source.GetFrameInfo(), nullptr);
    EXPECT_EQ(source.GetCurrentFrame()->m_nWidth, 320);
    EXPECT_EQ(source.GetCurrentFrame()->m_nHeight, 240);
}

}  // namespace
