// Subtitles of plain video files: SubRip files beside the video, subtitle streams in the container,
// and their texts, positions and tags as titles. Expected times come from ffprobe.
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QColor>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "log/halviklogger.h"
#include "media_fixtures.h"
#include "platform/text/text_convert.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/video/externalsubtitles.h"
#include "player/src/video/ffmpegsubtitles.h"
#include "player/src/video/subtitletext.h"
#include "player/src/video/videosource.h"
#include "render/title.h"
#include "render/titlemanager.h"

using filters::ExternalSubtitlesSource;
using filters::SubtitleEntry;
using mediatest::MediaFolder;

namespace {

// Binary mode writes the bytes as given, including the CRLF line ends and invalid UTF-8 that some
// tests rely on.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Tests that look for log lines ask this first, since nothing is written at level 0 or without a
// path.
bool MainLogEnabled() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    return log->GetLevel() >= 1 && !log->GetLogPath().empty();
}

std::string MainLogText() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    // Lines still held in the logger's buffer would otherwise be missing from the file.
    log->Flush();
    std::string text;
    // The backup comes first to keep the order of time, so a line is found even if the log was
    // rotated during the test. A file that doesn't exist adds nothing.
    for (const std::string& path : {log->GetLogPath() + ".BAK", log->GetLogPath()}) {
        std::ifstream in(path, std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// The texts of a source by start time, in load order.
std::multimap<int64_t, std::wstring> Texts(const filters::BaseSubtitlesSource& source) {
    std::multimap<int64_t, std::wstring> texts;
    // A multimap keeps entries with equal keys in the order they were added, and comparing two of
    // them looks at that order too. Cues that start together must therefore be listed in load
    // order in the expected values.
    for (const auto& [start, entry] : source.Entries()) texts.emplace(start, entry.text);
    return texts;
}

SubtitleEntry Entry(const std::wstring& text) {
    SubtitleEntry entry;
    entry.text = text;
    return entry;
}

// --- Text, tags and position to title ---

TEST(SubtitleText, FontTagsAlignmentAndBoldSetTheTitle) {
    render::Title title(render::kTitleSource, true);
    const SubtitleEntry entry =
        Entry(L"{\\an8}<font size=\"24\" face=\"Arial\" color=\"#ff0000\"><b>Hello</b></font>");
    EXPECT_TRUE(filters::ApplySubtitleToTitle(entry, title, 320, 240, true));
    EXPECT_EQ(title.GetAlignment(), 164);
    EXPECT_EQ(title.GetFontSize(), 24);
    EXPECT_EQ(title.GetFontName(), "Arial");
    EXPECT_EQ(title.GetTextColor(), QColor(255, 0, 0));
    // The flags start with bold, italic and underline, as this test and the one with italic and
    // underline tags show together.
    EXPECT_EQ(title.GetFontStyle(), (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(title.GetText(), L"Hello");
}

struct AlignmentRow {
    int n;
    int flags;
};

class SubtitleAlignment : public testing::TestWithParam<AlignmentRow> {};

TEST_P(SubtitleAlignment, KeypadNumberGivesQtFlags) {
    const AlignmentRow row = GetParam();
    // The flags are sums of Qt alignment bits: 65 is bottom 64 plus left 1. The middle column uses
    // Qt::AlignCenter, 132, which brings the vertical centre bit 128 along, so 2 gives 64 + 132 =
    // 196 and 8 gives 32 + 132 = 164.
    EXPECT_EQ(filters::AlignmentOfTag(row.n), row.flags);
    render::Title title(render::kTitleSource, true);
    filters::ApplySubtitleToTitle(Entry(L"{\\an" + std::to_wstring(row.n) + L"}Text"), title, 320, 240, true);
    // A number outside 1 to 9 has no flags and leaves the title at 33, top left. The tag is still
    // taken out of the text.
    EXPECT_EQ(title.GetAlignment(), row.flags == 0 ? 33 : row.flags);
    EXPECT_EQ(title.GetText(), L"Text");
}

INSTANTIATE_TEST_SUITE_P(Table, SubtitleAlignment,
                         testing::Values(AlignmentRow{1, 65}, AlignmentRow{2, 196}, AlignmentRow{3, 66},
                                         AlignmentRow{4, 129}, AlignmentRow{5, 132}, AlignmentRow{6, 130},
                                         AlignmentRow{7, 33}, AlignmentRow{8, 164}, AlignmentRow{9, 34},
                                         AlignmentRow{0, 0}, AlignmentRow{10, 0}));

TEST(SubtitleText, AlignmentTagAwayFromTheStartStaysInTheText) {
    render::Title title(render::kTitleSource, true);
    // The tag counts only at the very start of the text; anywhere else it is kept as words and the
    // alignment stays 33.
    filters::ApplySubtitleToTitle(Entry(L"Hi {\\an8}there"), title, 320, 240, true);
    EXPECT_EQ(title.GetAlignment(), 33);
    EXPECT_EQ(title.GetText(), L"Hi {\\an8}there");
}

TEST(SubtitleText, StyleTagsGoAndTheWordsAroundThemStay) {
    render::Title title(render::kTitleSource, true);
    filters::ApplySubtitleToTitle(Entry(L"First <i>cue</i> and <u>more</u>"), title, 320, 240, true);
    EXPECT_EQ(title.GetText(), L"First cue and more");
    EXPECT_EQ(title.GetFontStyle(), (std::array<bool, 4>{false, true, true, false}));
}

TEST(SubtitleText, PositionedCueSetsThePlacementInPictureFractions) {
    render::Title title(render::kTitleSource, true);
    SubtitleEntry entry = Entry(L"Here");
    entry.x = 10;
    entry.y = 20;
    entry.w = 100;
    entry.h = 95;
    filters::ApplySubtitleToTitle(entry, title, 200, 100, true);
    const QRectF placement = title.GetPlacement();
    // Half a pixel is taken off each value before dividing by the picture size: x is (10 - 0.5) /
    // 200 and the width (100 - 0.5) / 200. The height would be 94.5 / 100 = 0.945, which is over
    // the 0.9 limit.
    EXPECT_DOUBLE_EQ(placement.x(), 9.5 / 200);
    EXPECT_DOUBLE_EQ(placement.y(), 19.5 / 100);
    EXPECT_DOUBLE_EQ(placement.width(), 99.5 / 200);
    EXPECT_DOUBLE_EQ(placement.height(), 0.9);  // clamped
    // No picture size yet: the placement is left alone rather than divided by zero.
    render::Title other(render::kTitleSource, true);
    const QRectF before = other.GetPlacement();
    filters::ApplySubtitleToTitle(entry, other, 0, 0, true);
    EXPECT_EQ(other.GetPlacement(), before);
}

TEST(SubtitleText, ParseTagNumberNeedsBothTagsAndMovesBehindTheClosingOne) {
    struct Row {
        const wchar_t* text;
        std::size_t position;
        int number;
        std::size_t after;
    };
    // The opening tag must stand exactly at the position, and a closing tag with something before
    // it must follow; otherwise the result is 0 and the position stays. With both tags around
    // something that isn't a number, as in {\anx}, the result is also 0 but the position moves to
    // 6, so the caller can drop the tag.
    for (const Row& row : {Row{L"{\\an8}x", 0, 8, 6}, Row{L"{\\an-3}x", 0, -3, 7}, Row{L"{\\an8x", 0, 0, 0},
                           Row{L"a{\\an8}x", 0, 0, 0}, Row{L"{\\anx}yz", 0, 0, 6}, Row{L"{\\an8}", 0, 8, 6}, Row{L"{\\an}", 0, 0, 0}}) {
        std::size_t position = row.position;
        EXPECT_EQ(filters::ParseTagNumber(row.text, position, L"{\\an", L"}"), row.number) << linuxhost::WideToUtf8(row.text);
        EXPECT_EQ(position, row.after) << linuxhost::WideToUtf8(row.text);
    }
}

// --- SubRip files beside the video ---

class ExternalSubtitles : public testing::Test {
protected:
    std::string Video() const { return m_folder.File("clip.mkv"); }
    // Writes the SubRip text beside the video and opens it as an external track. The file need not
    // match the video's name, and the video itself doesn't have to exist, as these tests never
    // create it.
    bool Load(ExternalSubtitlesSource& source, const std::string& text, const std::string& name = "clip.srt") {
        WriteText(m_folder.File(name), text);
        TextSourceInfo info;
        // An external track is named by its file, and -1 stands in place of a container stream
        // index.
        info.stream = StreamInfo{name, -1};
        info.external = true;
        return source.Open(Video(), info);
    }
    MediaFolder m_folder;
};

TEST_F(ExternalSubtitles, PositionedCueStartsAtItsTimeWithItsRectangle) {
    ExternalSubtitlesSource source;
    ASSERT_TRUE(Load(source, "1\r\n00:01:02,500 --> 00:01:04,000 X1:10 X2:110 Y1:20 Y2:60\r\nOne\r\ntwo\r\n\r\n"));
    const std::vector<SubtitleEntry> at = source.GetSubtitles(62500);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].text, L"One\ntwo");
    // The corners become a position and a size: X1:10 and X2:110 give x 10 and width 100, Y1:20
    // and Y2:60 give y 20 and height 40.
    EXPECT_EQ((std::vector<double>{at[0].x, at[0].y, at[0].w, at[0].h}), (std::vector<double>{10, 20, 100, 40}));
    EXPECT_TRUE(source.GetSubtitles(62499).empty());
    // Shown up to its end, then cleared.
    EXPECT_EQ(source.GetSubtitles(63999).at(0).text, L"One\ntwo");
    // The end of a cue is an entry of its own with empty text. That is why one entry comes back
    // here, while before the first cue the list is empty.
    EXPECT_EQ(source.GetSubtitles(64000).at(0).text, L"");
    EXPECT_TRUE(source.IsExternal());
    EXPECT_EQ(source.GetInfo(), (StreamInfo{"clip.srt", -1}));
}

TEST_F(ExternalSubtitles, LastCueWithoutABlankLineIsLost) {
    ExternalSubtitlesSource source;
    ASSERT_TRUE(Load(source, "1\n00:00:01,000 --> 00:00:02,000\nKept\n\n2\n00:00:03,000 --> 00:00:04,000\nLost\n"));
    // A cue is stored only when the blank line after it is read, so the second one never gets in.
    // Opening still succeeds, and the first cue brings its clearing entry at 2000.
    const std::multimap<int64_t, std::wstring> expected{{1000, L"Kept"}, {2000, L""}};
    EXPECT_EQ(Texts(source), expected);
}

TEST_F(ExternalSubtitles, DamagedCuesAreLeftOutAndTheRestKept) {
    // The random file name makes the log lines below belong to this run only.
    const std::string mark = "damaged" + std::to_string(std::random_device{}());
    ExternalSubtitlesSource source;
    ASSERT_TRUE(Load(source,
                     "1\n00:00:01,000 --> 00:00:02,000\nGood one\n\n"
                     "2\n00:00:02,000 --> 00:00:03,000\nBad \xff\xfe bytes\n\n"
                     "3\n00:00:03,000 --> 00:00:04,000\nGood two\n\n"
                     "4\n00:00:02,500 --> 00:00:02,800\nOut of order\n\n"
                     "5\n00:00:06,000 --> 00:00:05,000\nEnds before it starts\n\n"
                     "6\n00:00:03,500 --> 00:00:04,500\nOverlaps\n\n"
                     "7\n00:00:07,000 --> 00:00:08,000 X1:1 X2:x Y1:2 Y2:3\nGood three\n\n"
                     "8\n00:00:07,000 --> 00:00:07,500\nTogether\n\n",
                     mark + ".srt"));
    // Cue 2 has invalid UTF-8, cue 4 starts before cue 3, cue 5 ends before its start, and cue 6
    // starts at 3500 while cue 3 lasts until 4000. Cue 8 overlaps too but is kept, because it has
    // the same start as cue 7. When it ends at 7500, the longer cue is entered again, and at 8000
    // everything is cleared.
    const std::multimap<int64_t, std::wstring> expected{{1000, L"Good one"}, {2000, L""},          {3000, L"Good two"},
                                                        {4000, L""},         {7000, L"Good three"}, {7000, L"Together"},
                                                        {7500, L"Good three"}, {8000, L""}};
    EXPECT_EQ(Texts(source), expected);
    // The cue with an unreadable position keeps its text with no rectangle.
    EXPECT_EQ(source.GetSubtitles(7000).at(0).w, 0.0);
    // The skip comes after the checks on the entries, so those count even without a log.
    if (!MainLogEnabled()) GTEST_SKIP() << "the main log is switched off";
    const std::string log = MainLogText();
    for (const int line : {6, 14, 18, 22})
        EXPECT_NE(log.find("Subtitle cue left out: file(" + m_folder.File(mark + ".srt") + "), line(" +
                           std::to_string(line) + ")"),
                  std::string::npos)
            << line;
    EXPECT_NE(log.find("Can't parse title position: line( X1:1 X2:x Y1:2 Y2:3)"), std::string::npos);
}

TEST_F(ExternalSubtitles, OnlyABareNameOfAFileInTheVideosFolderOpens) {
    MediaFolder outside;
    WriteText(outside.File("away.srt"), "1\n00:00:01,000 --> 00:00:02,000\nAway\n\n");
    std::filesystem::create_symlink(outside.File("away.srt"), m_folder.File("link.srt"));
    std::filesystem::create_directory(m_folder.File("sub"));
    WriteText(m_folder.File("sub/in.srt"), "1\n00:00:01,000 --> 00:00:02,000\nIn\n\n");
    // Takes the other folder for a sibling of the video's folder and climbs to it through the
    // parent.
    const std::string up = "../" + std::filesystem::path(outside.Path()).filename().string() + "/away.srt";
    // Each name fails for its own reason: a climb through the parent, an absolute path, a link
    // that leads outside, a subfolder, the parent itself, and no name at all. The files behind the
    // first four do hold a complete cue, so their content isn't what stops them.
    for (const std::string& name : {up, outside.File("away.srt"), std::string("link.srt"), std::string("sub/in.srt"),
                                    std::string(".."), std::string("")}) {
        ExternalSubtitlesSource source;
        TextSourceInfo info;
        info.stream = StreamInfo{name, -1};
        info.external = true;
        EXPECT_FALSE(source.Open(Video(), info)) << name;
    }
    ExternalSubtitlesSource source;
    EXPECT_TRUE(Load(source, "1\n00:00:01,000 --> 00:00:02,000\nHere\n\n", "here.srt"));
    // A track name from the container that would lead out of the folder gives no file.
    WriteText(m_folder.File("clip [x].srt"), "");
    EXPECT_FALSE(ExternalSubtitlesSource::MakeFileName(Video(), "x [en]", 0).empty());
    EXPECT_TRUE(ExternalSubtitlesSource::MakeFileName(Video(), "../x [en]", 0).empty());
    std::filesystem::create_symlink(outside.File("away.srt"), m_folder.File("clip [y].srt"));
    // The track name has no path in it this time; what counts is that the file it leads to is a
    // link out of the folder.
    EXPECT_TRUE(ExternalSubtitlesSource::MakeFileName(Video(), "y [en]", 0).empty());
}

// --- A video file with its tracks, through the file video source ---

struct Cue {
    int64_t start;
    // The end is exclusive, in line with the clearing entry that a source places at that time.
    int64_t end;
    std::wstring text;
};

// Subtitle packets of one stream as ffprobe gives them, with the text we wrote for each.
std::vector<Cue> ProbeCues(const std::string& file, int stream, const std::vector<std::wstring>& texts) {
    // With csv=p=0 each packet is a bare line of start and duration in seconds, without a section
    // name in front.
    const std::string out = mediatest::Capture("ffprobe -v error -select_streams " + std::to_string(stream) +
                                               " -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                               mediatest::Quote(file));
    std::vector<Cue> cues;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const std::size_t comma = line.find(',');
        const double pts = std::stod(line.substr(0, comma));
        const double duration = std::stod(line.substr(comma + 1));
        const std::size_t i = cues.size();
        // Rounding matters because a product such as 0.52 * 1000 may fall just below the whole
        // number, and truncation would then lose a millisecond. A start of 0.52 with a duration of
        // 0.78 becomes 520 to 1300. A packet beyond the given texts gets a question mark, so it
        // can't pass for a known cue.
        cues.push_back(Cue{std::llround(pts * 1000), std::llround((pts + duration) * 1000),
                           i < texts.size() ? texts[i] : L"?"});
    }
    return cues;
}

// Gives the text that should be on screen at t, or an empty one between cues, which is also what a
// cleared title holds. The first match wins, so cues that overlap need separate lists.
std::wstring Expected(const std::vector<Cue>& cues, int64_t t) {
    for (const Cue& cue : cues)
        if (cue.start <= t && t < cue.end) return cue.text;
    return {};
}

class SubtitleTracks : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may rely on the clip
        // being there.
        if (!mediatest::HaveTool("ffmpeg") || !mediatest::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
        // The profile is shared by the whole process, so the setting is put in a known state
        // before each test.
        QApplicationSettings::instance().CurrentProfile().ShowTitles = true;
        // At 25 frames a second frames are 40 ms apart. The first cue starts right on frame 13
        // (520 ms), while its end at 1300 falls between two frames, so both kinds of edge are met.
        WriteText(m_folder.File("in.srt"),
                  "1\n00:00:00,520 --> 00:00:01,300\nFirst <i>cue</i>\n\n"
                  "2\n00:00:01,700 --> 00:00:02,460\nSecond cue\ntwo lines\n\n");
        // Text is the last field of a Dialogue line, so a comma in it belongs to the text. The two
        // characters \N are a line break.
        WriteText(m_folder.File("in.ass"),
                  "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n"
                  "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                  "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                  "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                  "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,"
                  "10,10,10,1\n\n"
                  "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                  "Dialogue: 0,0:00:00.90,0:00:01.90,Default,,0,0,0,,{\\an8}Top, with a comma\n"
                  "Dialogue: 0,0:00:01.98,0:00:02.70,Default,,0,0,0,,Two\\Nlines\n");
        // The order of the maps fixes the stream indexes: 0 for the picture, 1 for Subs and 2 for
        // Styled. The tests pass these numbers to ffprobe and compare them with the listed tracks.
        m_video = m_folder.Make("clip.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -i " +
                                                mediatest::Quote(m_folder.File("in.srt")) + " -i " +
                                                mediatest::Quote(m_folder.File("in.ass")) +
                                                " -map 0 -map 1 -map 2 -c:v mpeg4 -c:s:0 srt -c:s:1 ass"
                                                " -metadata:s:s:0 title=Subs -metadata:s:s:1 title=Styled");
        ASSERT_FALSE(m_video.empty());
        // Beside it: two cues that start together.
        WriteText(m_folder.File("clip.en.srt"),
                  "1\n00:00:00,100 --> 00:00:00,800\nUpper\n\n2\n00:00:00,100 --> 00:00:00,600\nLower\n\n");
    }

    // Builds a source from a single record for the clip. The probe supplies the duration and the
    // container that the tracks are listed from, so it has to stay open until both have been read.
    std::shared_ptr<filters::VideoSource> Open() {
        filters::FFmpegVideoSource probe;
        EXPECT_TRUE(probe.Open(m_video, StreamInfo{}));
        VideoChannelInfo record;
        record.filePath = m_video;
        record.channelName = record.channelId = L"clip";
        std::vector<VideoChannelInfo> records;
        filters::AppendVideoFileRecord(record, records, probe.ToMilliseconds(probe.Duration()), false);
        records.back().subtitles = filters::FileSubtitleTracks(m_video, probe.GetFormatContext());
        auto source = std::make_shared<filters::VideoSource>();
        source->SetFiles(records);
        return source;
    }

    std::wstring TextOf(const std::string& name) const {
        const auto title = m_titles->GetTitle(name);
        // A marker text tells a title that doesn't exist from one that is merely empty.
        return title ? title->GetText() : L"<none>";
    }

    MediaFolder m_folder;
    std::string m_video;
    std::shared_ptr<render::TitleManager> m_titles = std::make_shared<render::TitleManager>(0);
};

TEST_F(SubtitleTracks, EveryFrameShowsTheCuesThatFfprobeTimes) {
    const std::vector<Cue> subs = ProbeCues(m_video, 1, {L"First cue", L"Second cue\ntwo lines"});
    const std::vector<Cue> styled = ProbeCues(m_video, 2, {L"Top, with a comma", L"Two\nlines"});
    ASSERT_EQ(subs.size(), 2u);
    ASSERT_EQ(styled.size(), 2u);
    // The file beside the video isn't part of the container that ffprobe reads, so its times are
    // repeated by hand. The two cues overlap and need a list each for Expected.
    const std::vector<Cue> upper{{100, 800, L"Upper"}};
    const std::vector<Cue> lower{{100, 600, L"Lower"}};

    const std::shared_ptr<filters::VideoSource> source = Open();
    std::vector<std::string> names;
    for (const auto& [name, track] : source->TextTracks()) names.push_back(name);
    // The tracks come sorted by name, not in stream order, and capitals sort before small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Styled", "Subs", "clip.en.srt"}));
    source->SetTitleManager(m_titles);
    ASSERT_TRUE(m_titles->GetTitle("Subs"));
    EXPECT_EQ(m_titles->GetTitle("Subs")->GetFontName(), "Courier New");  // no settings: the defaults

    int frames = 0;
    bool sawUpperAndLower = false;
    // The clip has about 75 frames; the limit only ends the loop should the source never report
    // its end.
    while (frames < 100) {
        // The time is read before the titles are updated and before the next frame, so the titles
        // and the expected texts belong to the same moment.
        const int64_t t = source->GetCurrentTime();
        source->UpdateTitles();
        EXPECT_EQ(TextOf("Subs"), Expected(subs, t)) << t;
        EXPECT_EQ(TextOf("Styled"), Expected(styled, t)) << t;
        EXPECT_EQ(TextOf("clip.en.srt"), Expected(upper, t)) << t;
        const std::wstring second = Expected(lower, t);
        // The second title is needed only while two cues of a track show at once, from 100 to 600
        // ms. Before that it may not exist yet, which is fine; once it does, it must be empty
        // outside that time. At 600 the lower cue is gone while the upper one stays until 800.
        if (!second.empty()) {
            sawUpperAndLower = true;
            EXPECT_EQ(TextOf("clip.en.srt_1"), second) << t;
        } else if (m_titles->GetTitle("clip.en.srt_1")) {
            EXPECT_EQ(TextOf("clip.en.srt_1"), L"") << t;
        }
        if (t >= 960 && t < 1900) EXPECT_EQ(m_titles->GetTitle("Styled")->GetAlignment(), 164);
        ++frames;
        // The end is tested after the checks, so the last frame is checked as well.
        if (source->IsEnd()) break;
        source->NextFrame();
    }
    EXPECT_GE(frames, 70);
    // Without this the test would pass even if no frame had fallen where both cues show.
    EXPECT_TRUE(sawUpperAndLower);
    ASSERT_TRUE(m_titles->GetTitle("clip.en.srt_1"));
    // The extra title is tied to the track's main title by name.
    EXPECT_EQ(m_titles->GetTitle("clip.en.srt")->GetLinkedTitles(), (std::vector<std::string>{"clip.en.srt_1"}));
}

TEST_F(SubtitleTracks, ShowTitlesOffEmptiesEveryTrack) {
    const std::shared_ptr<filters::VideoSource> source = Open();
    source->SetTitleManager(m_titles);
    // 1000 ms lies inside the first cue of both container tracks, so there is text to be cleared.
    source->Seek(1000);
    source->UpdateTitles();
    ASSERT_EQ(TextOf("Subs"), L"First cue");
    QApplicationSettings::instance().CurrentProfile().ShowTitles = false;
    source->UpdateTitles();
    // Switched back on before the checks, so a failure can't leave it off for later tests. The
    // titles keep the texts from the last update.
    QApplicationSettings::instance().CurrentProfile().ShowTitles = true;
    for (const char* name : {"Subs", "Styled", "clip.en.srt"}) EXPECT_EQ(TextOf(name), L"") << name;
}

TEST_F(SubtitleTracks, TitleManagerSetBeforeOrAfterTheFilesGivesTheSameTitles) {
    auto source = std::make_shared<filters::VideoSource>();
    source->SetTitleManager(m_titles);
    // Without files the source has no tracks, so nothing is added to the manager.
    EXPECT_FALSE(m_titles->GetTitle("Subs"));
    const std::shared_ptr<filters::VideoSource> opened = Open();
    // A second manager makes sure that the titles found below come from the opened source alone.
    auto other = std::make_shared<render::TitleManager>(1);
    opened->SetTitleManager(other);
    for (const char* name : {"Subs", "Styled", "clip.en.srt"}) {
        ASSERT_TRUE(other->GetTitle(name)) << name;
        EXPECT_FALSE(other->GetTitle(name)->IsStale()) << name;
    }
}

TEST_F(SubtitleTracks, TracksOfAnotherRecordGoStaleAndATrackThatDoesNotOpenIsLeftOut) {
    const std::string plain = m_folder.Make("plain.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg4");
    ASSERT_FALSE(plain.empty());
    filters::FFmpegVideoSource probe;
    ASSERT_TRUE(probe.Open(m_video, StreamInfo{}));
    std::vector<VideoChannelInfo> records;
    VideoChannelInfo record;
    record.filePath = m_video;
    filters::AppendVideoFileRecord(record, records, 3000, false);
    records.back().subtitles = filters::FileSubtitleTracks(m_video, probe.GetFormatContext());
    // The container has no stream 99, so this track can't be opened. It must drop out without
    // taking the other tracks with it.
    records.back().subtitles.push_back(TextSourceInfo{StreamInfo{"Missing", 99}, nullptr, false});
    record.filePath = plain;
    filters::AppendVideoFileRecord(record, records, 1000, false);
    // Moves the second record to begin at 5000, after the first one's 3000 ms. The span and the
    // converter's source interval have to agree, and Rebuild must follow because the converter has
    // been changed by hand.
    records.back().span.start = records.back().converter.m_source.front().start = 5000;
    records.back().converter.Rebuild();

    filters::VideoSource source;
    source.SetFiles(records);
    source.SetTitleManager(m_titles);
    EXPECT_EQ(source.TextTracks().count("Missing"), 0u);
    EXPECT_FALSE(m_titles->GetTitle("Missing"));
    source.Seek(1000);
    source.UpdateTitles();
    EXPECT_EQ(TextOf("Subs"), L"First cue");
    EXPECT_FALSE(m_titles->GetTitle("Subs")->IsStale());

    // 5500 falls in the second record, which has no tracks. The titles aren't removed but marked
    // stale, and the mark goes away on return to the first record.
    source.Seek(5500);
    ASSERT_EQ(source.CurrentIndex(), 1);
    EXPECT_TRUE(m_titles->GetTitle("Subs")->IsStale());
    EXPECT_TRUE(m_titles->GetTitle("Styled")->IsStale());
    source.Seek(1000);
    ASSERT_EQ(source.CurrentIndex(), 0);
    EXPECT_FALSE(m_titles->GetTitle("Subs")->IsStale());
}

TEST_F(SubtitleTracks, ContainerStreamsAreListedByTitle) {
    filters::FFmpegVideoSource probe;
    ASSERT_TRUE(probe.Open(m_video, StreamInfo{}));
    const std::vector<TextSourceInfo> tracks = filters::FFmpegSubtitlesSource::ListTracks(probe.GetFormatContext());
    ASSERT_EQ(tracks.size(), 2u);
    // This list keeps the container's stream order, so Subs comes before Styled here, unlike in
    // the sorted tracks of the video source.
    EXPECT_EQ(tracks[0].stream, (StreamInfo{"Subs", 1}));
    EXPECT_EQ(tracks[1].stream, (StreamInfo{"Styled", 2}));
    EXPECT_FALSE(tracks[0].external);
}

}  // namespace
