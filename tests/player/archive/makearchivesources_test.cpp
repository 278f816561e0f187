// Archive channels become player sources: which channels the profile takes, in which order, and
// each one a decode-ahead source over the channel's reader.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_channel_reader.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/video/archivesource.h"
#include "player/src/video/decompressedvideosource.h"
#include "player/src/video/filesystemsource.h"
#include "program_run.h"
#include "temp_folder.h"

namespace {

using program_run::BinDir;
using program_run::Quote;

// Runs against a real archive on disk, written afresh for each test by the make_test_archive
// program, instead of the fake file system.
class ArchiveSourcesTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp() at once and the test body is not run, so m_archive is empty only
        // where nobody reads it.
        if (!program_run::HavePrograms({"make_test_archive"})) GTEST_SKIP() << "make_test_archive not built";
        QApplicationSettings::instance().Reset();
        m_archive = m_folder / "archive";
        // Eleven cameras are the fewest that give the two-digit identifiers 10 and 11, which the
        // order of the sources is checked with.
        ASSERT_EQ(program_run::QuietShell(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(m_archive) +
                                          " --cameras 11 --hours 1 --files-per-hour 1 --file-frames 20 --fps 5"
                                          " --tz UTC"),
                  0);
    }
    void TearDown() override { QApplicationSettings::instance().Reset(); }

    static std::vector<std::wstring> Ids(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources) {
        std::vector<std::wstring> ids;
        for (const auto& source : sources) ids.push_back(source->GetId());
        return ids;
    }

    TempFolder m_folder;
    std::string m_archive;
};

// One selection case: whether the archive's path is also stored in the settings, which channels
// the profile lists, and the identifiers expected, in order.
struct FilterRow {
    const char* name;
    bool foldersStored;
    std::vector<std::string> channels;
    std::vector<std::wstring> expected;
};

class ArchiveSourcesFilterTest : public ArchiveSourcesTest, public testing::WithParamInterface<FilterRow> {};

TEST_P(ArchiveSourcesFilterTest, TakesTheProfilesChannelsInIdentifierOrder) {
    const FilterRow& row = GetParam();
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.CurrentProfile().SourceMode = SOURCE_DISK;
    if (row.foldersStored) settings.SetVideoFolders(SOURCE_DISK, {m_archive});
    settings.CurrentProfile().Channels = row.channels;
    SourceConfiguration configuration;
    // The path is handed over directly, so the archive is opened in every row. The stored folders
    // only decide what an empty channel list means.
    configuration.Refresh(m_archive, SOURCE_DISK);
    const auto sources = configuration.GetSources();
    EXPECT_EQ(Ids(sources), row.expected);
    for (const auto& source : sources) {
        EXPECT_NE(std::dynamic_pointer_cast<filters::DecompressedVideoSource>(source), nullptr);
        // One hour with one file per hour gives each camera a single unbroken recording.
        EXPECT_EQ(source->GetIntervals().size(), 1u);
    }
}

// Identifiers are ordered as text, so 10 and 11 come before 2, and the profile's own order is not
// kept: 7, 10 comes out as 10, 7. An empty channel list means every channel when folders are
// stored and none when they are not.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchiveSourcesFilterTest,
    testing::Values(FilterRow{"FoldersAndNoChannelsTakeEveryChannel", true, {},
                              {L"1", L"10", L"11", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"}},
                    FilterRow{"FoldersAndChannelsTakeThoseChannels", true, {"7", "10"}, {L"10", L"7"}},
                    FilterRow{"ChannelNotInTheArchive", true, {"12"}, {}},
                    FilterRow{"NoFoldersAndNoChannelsTakeNone", false, {}, {}},
                    FilterRow{"NoFoldersAndChannelsTakeThoseChannels", false, {"3"}, {L"3"}}),
    [](const testing::TestParamInfo<FilterRow>& info) { return std::string(info.param.name); });

TEST_F(ArchiveSourcesTest, SourcesAreFoundOncePerSetup) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.CurrentProfile().SourceMode = SOURCE_DISK;
    settings.SetVideoFolders(SOURCE_DISK, {m_archive});
    settings.CurrentProfile().Channels = {"4"};
    // No Refresh() follows, so the constructor has to find the archive through the settings, which
    // must be complete by this line.
    SourceConfiguration configuration{PlayerOptions()};
    ASSERT_NE(configuration.GetFileSystem(), nullptr);
    const auto first = configuration.GetSources();
    ASSERT_EQ(first.size(), 1u);
    // Compares pointers: a second call must hand back the same source object, not an equal new one
    // with its own position.
    EXPECT_EQ(configuration.GetSources().front(), first.front());
    EXPECT_TRUE(configuration.HasVideo());
}

TEST_F(ArchiveSourcesTest, DecodeAheadDepthComesFromTheProfile) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    // Must be set before the source is created below, which takes its depth from the profile. No
    // depth is passed to CreateArchiveSource().
    settings.CurrentProfile().FrameBufferForDecode = 3;
    SourceConfiguration configuration;
    configuration.Refresh(m_archive, SOURCE_DISK);
    ASSERT_TRUE(configuration.Open());
    const auto source = filters::CreateArchiveSource(configuration.GetFileSystem(), L"5");
    const auto decodeAhead = std::dynamic_pointer_cast<filters::DecompressedVideoSource>(source);
    ASSERT_NE(decodeAhead, nullptr);
    EXPECT_EQ(decodeAhead->Depth(), 3);
    EXPECT_EQ(source->GetId(), L"5");
    // The channels of the generated archive are named like their identifiers, so both give 5.
    EXPECT_EQ(source->GetName(), L"5");
}

// Through the fake file system: a channel whose reader fails to start is left out, the others stay.
TEST(ArchiveSourceFactoryTest, ChannelThatCannotBeBuiltThrowsWithItsName) {
    auto fileSystem = std::make_shared<fake_archive::FakeFileSystem>();
    auto reader = boost::make_shared<fake_archive::FakeChannelReader>(L"Yard", fake_archive::EvenFrames(1000, 5, 40));
    // Five frames 40 ms apart from 1000 end with the one at 1160, which lasts until 1200.
    reader->AddPeriodMs(1000, 1200);
    fileSystem->AddChannel("yard", [reader] { return reader; });
    EXPECT_NO_THROW(filters::CreateArchiveSource(fileSystem, L"yard"));
    try {
        // No channel gate was added. The factory lets the channel source's exception through with
        // its text unchanged, so a caller can tell which channel to leave out.
        filters::CreateArchiveSource(fileSystem, L"gate");
        FAIL() << "no exception";
    } catch (const filters::ChannelSourceError& error) {
        EXPECT_STREQ(error.what(), "Cannot create filesystem for channel:gate");
    }
}

}  // namespace
