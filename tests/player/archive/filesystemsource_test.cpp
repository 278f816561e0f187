// The archive channel source over the fake channel reader: intervals, stepping and seeking,
// frame text as titles, and a reader that fails part way.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_channel_reader.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/video/archivesource.h"
#include "player/src/video/filesystemsource.h"
#include "render/titlemanager.h"

namespace {

using fake_archive::FakeChannelReader;
using fake_archive::FakeFileSystem;
using fake_archive::FrameSpec;
using filters::FileSystemSource;
using filters::Interval;

constexpr int64_t kT0 = 1700000000000;  // 2023-11-14 22:13:20 UTC

// One fake file system with one channel. The reader stays reachable, so a test can add periods,
// settings or a failure to it before Source() is called, and can look at its counters afterwards.
// The default identifiers of the constructor and of Source() must stay the same, or the default
// calls would miss the channel.
struct Archive {
    std::shared_ptr<FakeFileSystem> fileSystem = std::make_shared<FakeFileSystem>();
    boost::shared_ptr<FakeChannelReader> reader;

    explicit Archive(std::vector<FrameSpec> frames, const std::string& id = "cam1") {
        reader = boost::make_shared<FakeChannelReader>(L"Gate", std::move(frames));
        // The lambda holds its own shared pointer and returns the same reader at each call, so
        // what the source does to its reader shows in the reader member.
        fileSystem->AddChannel(id, [r = reader] { return r; });
    }
    std::unique_ptr<FileSystemSource> Source(const std::wstring& id = L"cam1") {
        return std::make_unique<FileSystemSource>(fileSystem, id);
    }
};

class FileSystemSourceTest : public testing::Test {
protected:
    // The settings are one object for the whole process, and some tests below switch titles or
    // tracks off. Resetting before and after keeps those switches from reaching another test.
    void SetUp() override { QApplicationSettings::instance().Reset(); }
    void TearDown() override { QApplicationSettings::instance().Reset(); }
};

// The constructor itself has to throw: a source without a reader is never handed out. The message
// ends with the identifier that was asked for, here cam9, while the archive holds only cam1.
TEST_F(FileSystemSourceTest, MissingReaderNamesTheChannel) {
    Archive archive(fake_archive::EvenFrames(kT0, 3, 40));
    try {
        archive.Source(L"cam9");
        FAIL() << "no exception";
    } catch (const filters::ChannelSourceError& error) {
        EXPECT_STREQ(error.what(), "Cannot create filesystem for channel:cam9");
    }
}

// With neither periods nor frames the constructor still seeks once and leaves a usable object: no
// current frame, time 0 (the Unix epoch) and IsEnd() already true, so a loop that steps until the
// end stops at once.
TEST_F(FileSystemSourceTest, ChannelWithoutRecordingsSeeksTo1970) {
    Archive archive({});
    const auto source = archive.Source();
    EXPECT_TRUE(source->GetIntervals().empty());
    EXPECT_EQ(archive.reader->seeks, 1);
    EXPECT_EQ(source->GetCurrentFrame(), nullptr);
    EXPECT_EQ(source->GetCurrentTime(), 0);
    EXPECT_TRUE(source->IsEnd());
}

// The two sides use different forms: a period is given as begin and end, while an expected
// Interval holds begin and length. The period (kT0 + 1001, kT0 + 2000) therefore becomes
// Interval{kT0 + 1001, 999}.
struct IntervalRow {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> periods;  // (begin, end) in ms, end not included
    filters::Intervals expected;
};

class FileSystemSourceIntervalTest : public testing::TestWithParam<IntervalRow> {};

TEST_P(FileSystemSourceIntervalTest, JoinsPeriodsThatTouch) {
    Archive archive(fake_archive::EvenFrames(kT0, 2, 40));
    // The periods must be added before Source() runs in the next line, because the intervals are
    // asked for straight after the source is built.
    for (const auto& [begin, end] : GetParam().periods) archive.reader->AddPeriodMs(begin, end);
    EXPECT_EQ(archive.Source()->GetIntervals(), GetParam().expected);
}

// Milliseconds in a day: 24 * 3600 * 1000.
constexpr int64_t kDay = 86400000;

// Periods join when the next one begins at or before the end reached so far. Contained guards the
// end of the joined interval: it must stay the larger of 3000 and 1000, since taking the end of
// the last period would shorten it to 1000.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileSystemSourceIntervalTest,
    testing::Values(
        // A reader's period (begin, last) lasts last + 1 us - begin.
        IntervalRow{"One", {{kT0, kT0 + 1000}}, {Interval{kT0, 1000}}},
        IntervalRow{"SecondStartsAtTheEndOfTheFirst", {{kT0, kT0 + 1000}, {kT0 + 1000, kT0 + 2000}},
                    {Interval{kT0, 2000}}},
        IntervalRow{"GapOfOneMillisecondKeepsThemApart", {{kT0, kT0 + 1000}, {kT0 + 1001, kT0 + 2000}},
                    {Interval{kT0, 1000}, Interval{kT0 + 1001, 999}}},
        IntervalRow{"Overlapping", {{kT0, kT0 + 1000}, {kT0 + 500, kT0 + 3000}}, {Interval{kT0, 3000}}},
        IntervalRow{"Contained", {{kT0, kT0 + 3000}, {kT0 + 500, kT0 + 1000}}, {Interval{kT0, 3000}}},
        IntervalRow{"AcrossMidnight", {{kT0, kT0 + 1000}, {kT0 + kDay, kT0 + kDay + 10}},
                    {Interval{kT0, 1000}, Interval{kT0 + kDay, 10}}},
        IntervalRow{"OneMillisecond", {{kT0, kT0 + 1}}, {Interval{kT0, 1}}}),
    [](const testing::TestParamInfo<IntervalRow>& info) { return std::string(info.param.name); });

TEST_F(FileSystemSourceTest, SubMillisecondPeriodsTruncate) {
    Archive archive(fake_archive::EvenFrames(kT0, 2, 40));
    // Begin and length are cut to whole milliseconds separately. Rounding would give kT0 + 1 and a
    // length of 2 instead of kT0 and 1.
    const auto begin = Storage::PtimeOfUnixMs(kT0) + boost::posix_time::microseconds(700);
    archive.reader->AddPeriod(begin, begin + boost::posix_time::microseconds(1500));
    // start 1700000000000.7 -> ...000; length 1.501 ms -> 1.
    EXPECT_EQ(archive.Source()->GetIntervals(), (filters::Intervals{Interval{kT0, 1}}));
}

TEST_F(FileSystemSourceTest, StartsAtTheFirstIntervalAndSteps) {
    Archive archive(fake_archive::EvenFrames(kT0, 5, 40));
    // Frames 0 to 4 lie at kT0 + 0, 40, 80, 120 and 160, so this period begins at frame 2. The
    // source has to open there and not at the first frame the reader has.
    archive.reader->AddPeriodMs(kT0 + 80, kT0 + 160);
    archive.reader->Settings().RotateAngle = 90;
    const auto source = archive.Source();
    EXPECT_EQ(source->GetName(), L"Gate");
    EXPECT_EQ(source->GetId(), L"cam1");
    EXPECT_EQ(source->GetCameraSettings().Rotation, 90);
    EXPECT_EQ(source->GetCameraSettings().Lens, 0);
    EXPECT_EQ(source->GetCurrentTime(), kT0 + 80);
    EXPECT_EQ(source->GetNextTime(), kT0 + 120);
    ASSERT_NE(source->GetCurrentFrame(), nullptr);
    EXPECT_EQ(source->GetCurrentFrame()->m_nFrameNumber, 2u);
    EXPECT_EQ(source->NextFrame()->m_nFrameNumber, 3u);
    // The period stops short of kT0 + 160, yet frame 4 at that time can still be reached: the end
    // is that of the reader's frames, not that of the interval.
    EXPECT_FALSE(source->IsEnd());
    EXPECT_EQ(source->NextFrame()->m_nFrameNumber, 4u);
    EXPECT_TRUE(source->IsEnd());
    // On the last frame there is no later time to give, so the next time is that frame's own, 4 *
    // 40 = 160.
    EXPECT_EQ(source->GetNextTime(), kT0 + 160);
    EXPECT_EQ(source->PrevFrame()->m_nFrameNumber, 3u);
    // A seek takes the last frame at or before the given time: 39 falls back to frame 0 and 41 to
    // frame 1. Both lie before the only interval, so intervals do not limit seeking either.
    source->Seek(kT0 + 39);
    EXPECT_EQ(source->GetCurrentTime(), kT0);
    source->Seek(kT0 + 41);
    EXPECT_EQ(source->GetCurrentTime(), kT0 + 40);
    EXPECT_FALSE(source->IsWatermarked());
    EXPECT_EQ(source->GetFrameInfo(), nullptr);
    EXPECT_EQ(source->GetTimeZone(), 0);
    EXPECT_EQ(source->GetPlayInfo(), archive.reader->GetPlayInfo());
}

TEST_F(FileSystemSourceTest, FailingReaderEndsTheChannelsFrames) {
    Archive archive(fake_archive::EvenFrames(kT0, 10, 40));
    archive.reader->AddPeriodMs(kT0, kT0 + 360);
    // Frames 0 to 3 can be read; reading frame 4 or a later one fails.
    archive.reader->FailFrom(4);
    const auto source = archive.Source();
    std::vector<uint32_t> numbers{source->GetCurrentFrame()->m_nFrameNumber};
    // The end must be known as soon as frame 3 is current. If it were noticed only on the next
    // step, that step would return frame 3 again and the list would end in 3, 3. The limit of 20
    // keeps a source that never ends from hanging the test.
    for (int i = 0; i < 20 && !source->IsEnd(); ++i) numbers.push_back(source->NextFrame()->m_nFrameNumber);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(source->HasFailed());
    EXPECT_TRUE(source->IsEnd());
    // It stays on the last good frame, as at the end of the data.
    EXPECT_EQ(source->NextFrame()->m_nFrameNumber, 3u);
    // Frame 3's own time, 3 * 40 = 120, just as on the last frame of an undamaged channel.
    EXPECT_EQ(source->GetNextTime(), kT0 + 120);
    // A seek reads again; before the damage it works.
    source->Seek(kT0 + 40);
    // The failure is not permanent: a seek that lands on a readable frame clears it. Time 40 is
    // frame 1, and frame 2 after it can be read too.
    EXPECT_FALSE(source->HasFailed());
    EXPECT_EQ(source->GetCurrentFrame()->m_nFrameNumber, 1u);
    // Time 200 is frame 5, past the first unreadable one, so here the seek itself runs into the
    // failure and not a step.
    source->Seek(kT0 + 200);
    EXPECT_TRUE(source->HasFailed());
    EXPECT_TRUE(source->IsEnd());
}

TEST_F(FileSystemSourceTest, OneFailingChannelLeavesTheOthersReading) {
    auto fileSystem = std::make_shared<FakeFileSystem>();
    auto bad = boost::make_shared<FakeChannelReader>(L"Bad", fake_archive::EvenFrames(kT0, 10, 40));
    bad->FailFrom(2);
    auto good = boost::make_shared<FakeChannelReader>(L"Good", fake_archive::EvenFrames(kT0, 10, 40));
    fileSystem->AddChannel("bad", [bad] { return bad; });
    fileSystem->AddChannel("good", [good] { return good; });
    FileSystemSource badSource(fileSystem, L"bad");
    FileSystemSource goodSource(fileSystem, L"good");
    // Both counts start at 1 for the frame that is current after construction. The bad channel
    // then takes one step to frame 1 and ends with 2; the good one takes nine steps and ends with
    // 10.
    int badFrames = 1, goodFrames = 1;
    // The two sources are stepped in turn, so the good one keeps reading long after the bad one
    // has failed.
    for (int i = 0; i < 20; ++i) {
        if (!badSource.IsEnd()) badSource.NextFrame(), ++badFrames;
        if (!goodSource.IsEnd()) goodSource.NextFrame(), ++goodFrames;
    }
    EXPECT_EQ(badFrames, 2);
    EXPECT_EQ(goodFrames, 10);
}

// Pictures the decode-ahead source passes on unchanged, so no decompressor is needed.
std::vector<FrameSpec> Pictures(int count) {
    std::vector<FrameSpec> frames = fake_archive::EvenFrames(kT0, count, 40);
    for (FrameSpec& frame : frames) frame.compressed = false;
    return frames;
}

TEST_F(FileSystemSourceTest, FailingReaderEndsOnlyItsChannelBehindDecodeAhead) {
    auto fileSystem = std::make_shared<FakeFileSystem>();
    auto bad = boost::make_shared<FakeChannelReader>(L"Bad", Pictures(12));
    auto good = boost::make_shared<FakeChannelReader>(L"Good", Pictures(12));
    // 12 frames of 40 ms fill 480 ms, so the period covers them all.
    for (const auto& reader : {bad, good}) reader->AddPeriodMs(kT0, kT0 + 480);
    bad->FailFrom(5);
    fileSystem->AddChannel("bad", [bad] { return bad; });
    fileSystem->AddChannel("good", [good] { return good; });
    const auto badSource = filters::CreateArchiveSource(fileSystem, L"bad");
    const auto goodSource = filters::CreateArchiveSource(fileSystem, L"good");
    badSource->Seek(kT0);
    goodSource->Seek(kT0);
    // Collects frame numbers from the current position. The number is stored before IsEnd() is
    // checked, otherwise the last frame would be lost. A null frame also stops the loop, and the
    // limit of 30 is well above the 12 frames there are.
    const auto read = [](filters::IVideoSource& source) {
        std::vector<uint32_t> numbers;
        for (int i = 0; i < 30 && source.GetCurrentFrame(); ++i) {
            numbers.push_back(source.GetCurrentFrame()->m_nFrameNumber);
            if (source.IsEnd()) break;
            source.NextFrame();
        }
        return numbers;
    };
    // Frame 5 is the first that fails. The frames before it must all come out, even though the
    // source reads ahead of the one being shown.
    EXPECT_EQ(read(*badSource), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(read(*goodSource), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Frame text in, title texts out.
class FileSystemSourceTitleTest : public FileSystemSourceTest {
protected:
    // Builds a channel with one frame for each text, 40 ms apart, so NextFrame() moves on to the
    // next text. With plate set, the channel has one title setting, named Plate with the
    // identifier lpr. The source comes back with the manager attached but no text applied; that
    // takes UpdateTitles().
    std::unique_ptr<FileSystemSource> SourceWithTexts(const std::vector<std::string>& texts, bool plate = true) {
        std::vector<FrameSpec> frames = fake_archive::EvenFrames(kT0, static_cast<int>(texts.size()), 40);
        for (std::size_t i = 0; i < texts.size(); ++i) frames[i].text = texts[i];
        m_archive = std::make_unique<Archive>(frames);
        m_archive->reader->AddPeriodMs(kT0, kT0 + 40 * static_cast<int64_t>(texts.size()));
        TITLES::TitleSettings setting;
        setting.title_name = "Plate";
        setting.title_id = "lpr";
        setting.font_size = 20;
        if (plate) m_archive->reader->Settings().titles.push_back(setting);
        auto source = m_archive->Source();
        source->SetTitleManager(m_manager);
        return source;
    }
    std::wstring Text(const std::string& name) {
        const auto title = m_manager->GetTitle(name);
        // The marker tells a title that does not exist from one that exists with empty text; the
        // tests below rely on that difference.
        return title ? title->GetText() : L"<none>";
    }

    std::unique_ptr<Archive> m_archive;
    std::shared_ptr<render::TitleManager> m_manager = std::make_shared<render::TitleManager>(0);
};

TEST_F(FileSystemSourceTitleTest, TitleSettingsBecomeTitles) {
    std::vector<std::pair<std::string, bool>> added;
    // Connected before the source is made, because the title is added while SetTitleManager() runs
    // inside SourceWithTexts(). A later connection would miss the signal.
    m_manager->m_titleAdded.connect([&](const std::string& name, bool visible) { added.emplace_back(name, visible); });
    const auto source = SourceWithTexts({""});
    ASSERT_TRUE(source);
    const auto plate = m_manager->GetTitle("Plate");
    ASSERT_TRUE(plate);
    EXPECT_EQ(plate->GetKind(), 3);
    EXPECT_EQ(plate->GetFontSize(), 20);
    EXPECT_EQ(added, (std::vector<std::pair<std::string, bool>>{{"Plate", true}}));
}

TEST_F(FileSystemSourceTitleTest, SectionGoesToTheTitleOfItsIdentifier) {
    // A section is \x01 id \x02 text \x03 id \x04, and it is matched by the setting's identifier
    // lpr, not by its name Plate. The literal is split after \x02 because a hex escape takes in
    // every hex digit that follows, so A and B would become part of it.
    const auto source = SourceWithTexts({"\x01lpr\x02" "AB 123\x03lpr\x04"});
    source->UpdateTitles();
    EXPECT_EQ(Text("Plate"), L"AB 123");
    EXPECT_TRUE(m_manager->TakeChanged());
}

TEST_F(FileSystemSourceTitleTest, UnknownIdentifierGetsANumberedTitle) {
    // Without the Plate setting no title has the identifier cam, so the section gets a new title,
    // numbered from 1.
    const auto source = SourceWithTexts({"\x01" "cam\x02Hello\x03" "cam\x04"}, false);
    source->UpdateTitles();
    EXPECT_EQ(Text("Title 1"), L"Hello");
}

TEST_F(FileSystemSourceTitleTest, NumberedTitlesCountTheTitleSettings) {
    // The one title setting counts as number 1, so cam gets Title 2 and zone gets Title 3. Plate
    // exists but no section names it, so it stays empty.
    const auto source = SourceWithTexts({"\x01" "cam\x02Hello\x03" "cam\x04\x01zone\x02" "3\x03zone\x04"});
    source->UpdateTitles();
    EXPECT_EQ(Text("Title 1"), L"<none>");
    EXPECT_EQ(Text("Title 2"), L"Hello");
    EXPECT_EQ(Text("Title 3"), L"3");
    EXPECT_EQ(Text("Plate"), L"");
}

TEST_F(FileSystemSourceTitleTest, PlainTextGoesToTitle1) {
    const auto source = SourceWithTexts({"Hello"});
    source->UpdateTitles();
    // Text without sections goes to Title1, written without a space. The numbered titles of
    // unknown sections have one, so Title1 and Title 1 are two different titles.
    EXPECT_EQ(Text("Title1"), L"Hello");
    EXPECT_EQ(Text("Title 1"), L"<none>");
}

TEST_F(FileSystemSourceTitleTest, TitlesThatGotNoTextAreEmptied) {
    const auto source = SourceWithTexts({"\x01lpr\x02" "AB 123\x03lpr\x04", "Hello", "Hello"});
    source->UpdateTitles();
    source->NextFrame();
    source->UpdateTitles();
    EXPECT_EQ(Text("Plate"), L"");
    EXPECT_EQ(Text("Title1"), L"Hello");
    // The same text again is not applied again.
    m_manager->TakeChanged();
    // A mark set behind the source's back. The third frame carries the same text as the second, so
    // if it were applied again, Hello would replace the mark.
    m_manager->GetTitle("Title1")->SetText(L"changed elsewhere");
    source->NextFrame();
    source->UpdateTitles();
    EXPECT_EQ(Text("Title1"), L"changed elsewhere");
}

TEST_F(FileSystemSourceTitleTest, LineBreaksAreMadeLineFeeds) {
    // Each carriage return becomes a line feed by itself, so \r\n gives two of them. The backslash
    // followed by the letter r, two characters in the text, gives one.
    const auto source = SourceWithTexts({"one\r\ntwo\\rthree"});
    source->UpdateTitles();
    EXPECT_EQ(Text("Title1"), L"one\n\ntwo\nthree");
}

TEST_F(FileSystemSourceTitleTest, TrackTextBecomesFragments) {
    const auto source = SourceWithTexts({"unattended:mdparam0<10;20;30;40>color0<255>"});
    source->UpdateTitles();
    const auto title = m_manager->GetTitle("Title1");
    ASSERT_TRUE(title);
    ASSERT_EQ(title->GetFragments().size(), 1u);
    // The four numbers are left, top, right and bottom in percent, while the rectangle takes
    // position and size as fractions: 10 and 20 give 0.1 and 0.2, and 30 - 10 and 40 - 20 both
    // give 0.2.
    EXPECT_EQ(title->GetFragments()[0].m_rect, QRectF(0.1, 0.2, 0.2, 0.2));
    // The colour is a single number whose low byte is red, so 255 is pure red.
    EXPECT_EQ(title->GetFragments()[0].m_color, QColor(255, 0, 0));
    EXPECT_TRUE(title->GetText().empty());
}

TEST_F(FileSystemSourceTitleTest, TrackTextIsPlainWhenTracksAreOff) {
    QApplicationSettings::instance().CurrentProfile().ShowTracks = false;
    const auto source = SourceWithTexts({"unattended:mdparam0<10;20;30;40>color0<255>"});
    source->UpdateTitles();
    // With tracks off the text is not parsed at all and shows up unchanged, numbers and brackets
    // included.
    EXPECT_EQ(Text("Title1"), L"unattended:mdparam0<10;20;30;40>color0<255>");
}

TEST_F(FileSystemSourceTitleTest, NothingIsShownWhenTitlesAreOff) {
    QApplicationSettings::instance().CurrentProfile().ShowTitles = false;
    const auto source = SourceWithTexts({"Hello"});
    source->UpdateTitles();
    // Not an empty title but none at all: with titles off, the text does not even create Title1.
    EXPECT_EQ(Text("Title1"), L"<none>");
    EXPECT_FALSE(m_manager->IsChanged());
}

TEST_F(FileSystemSourceTitleTest, HiddenTitleTakesNoText) {
    const auto source = SourceWithTexts({"\x01lpr\x02" "AB 123\x03lpr\x04"});
    // Only possible after SourceWithTexts(), which is what creates Plate.
    m_manager->GetTitle("Plate")->SetVisible(false);
    source->UpdateTitles();
    EXPECT_EQ(Text("Plate"), L"");
    // Nothing took the section, so the whole text went to Title1.
    EXPECT_EQ(Text("Title1"), L"\x01lpr\x02" L"AB 123\x03lpr\x04");
}

TEST_F(FileSystemSourceTitleTest, SavedSwitchHidesANewTitle) {
    // The switch is stored by name before any such title exists. Title1 is then created hidden,
    // and since a hidden title takes no text, it stays empty.
    QApplicationSettings::instance().SetTitlesSettings({{{"Title1", false}}});
    const auto source = SourceWithTexts({"Hello"});
    source->UpdateTitles();
    const auto title = m_manager->GetTitle("Title1");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->IsVisible());
    EXPECT_EQ(Text("Title1"), L"");
}

TEST_F(FileSystemSourceTitleTest, WithoutAManagerTitlesAreIgnored) {
    // Built by hand because SourceWithTexts() always attaches a manager.
    Archive archive(fake_archive::EvenFrames(kT0, 1, 40));
    archive.reader->AddPeriodMs(kT0, kT0 + 40);
    const auto source = archive.Source();
    source->UpdateTitles();  // no manager: nothing to do, nothing breaks
    SUCCEED();
}

}  // namespace
