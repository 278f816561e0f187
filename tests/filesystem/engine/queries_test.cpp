// Enumerations, camera listing and the settings save, on a started engine.
#include <boost/lexical_cast.hpp>

#include "engine_test_support.h"

namespace {

using engine_test::EngineTest;

class QueriesTest : public EngineTest {};

// The third constructor argument, 50000, is also the camera asked for here. Its entry is created
// before the listing, so its absence from ListCameras comes from being left out, not from being
// unknown.
TEST_F(QueriesTest, Camera50000IsAnOrdinaryCameraButIsNotListed) {
    const auto o = Options(1, 2, 1);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    engine.GetChannelDir(50000, true);
    EXPECT_EQ(engine.ListCameras(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(engine.CameraObjectType(50000), "CAM");
    // With false the call only looks up, and camera 7 has no entry yet. With true, repeated calls
    // must hand back the same pointer.
    EXPECT_EQ(engine.GetChannelDir(7, false), nullptr);
    EXPECT_EQ(engine.GetChannelDir(7, true), engine.GetChannelDir(7, true));
}

// The strings are parsed as numbers: "+2" counts as 2, while "-1" parses but adds no entries.
// Cameras 2 and 1 bring four entries each for the hour, eight in all under one key.
TEST_F(QueriesTest, CamerasFilesShareOneKeyPerHourFolder) {
    const auto o = Options(1, 2, 1);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    const TSS from{2026, 9, 2, 9, 0, 0, 0}, to{2026, 9, 2, 9, 59, 0, 0};
    std::map<std::string, std::vector<ChannelDirEntry>> out;
    engine.EnumerateCamerasFiles({"+2", "-1", "1"}, from, to, out);
    ASSERT_EQ(out.size(), 1u);
    const auto& [key, entries] = *out.begin();
    EXPECT_EQ(key, o.out + "/VIDEO/02-09-26 09/0._01");
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries.front().m_channel, 2);  // the camera listed first comes first
    EXPECT_EQ(entries.back().m_channel, 1);
    std::map<std::string, std::vector<ChannelDirEntry>> partial;
    // Parsing goes along with the work: "1" has already added its four entries when "x" throws,
    // and "2" is not reached. Callers that catch the exception hold a partly filled map.
    EXPECT_THROW(engine.EnumerateCamerasFiles({"1", "x", "2"}, from, to, partial), boost::bad_lexical_cast);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial.begin()->second.size(), 4u);
}

TEST_F(QueriesTest, SettingsSaveStopsWhenNoLongerRunning) {
    auto o = Options(2, 1, 2);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    // The flag is false before the call, so not even the first volume gets its settings file.
    std::atomic<bool> running{false};
    engine.SaveSettingsToVolumes(running);
    EXPECT_FALSE(std::filesystem::exists(o.out + "/vol1/VIDEO/Settings.json"));
    EXPECT_FALSE(std::filesystem::exists(o.out + "/vol2/VIDEO/Settings.json"));
}

// The character after the dot changes from _ to w and the rest of the path stays. The name is
// returned only once such a file exists; until then the result is empty.
TEST_F(QueriesTest, CompanionNameReplacesTheKindLetter) {
    const std::string record = folder.Path() + "/1A._03";
    EXPECT_EQ(CompanionFileName(record), "");
    std::ofstream(folder.Path() + "/1A.w03") << "x";
    EXPECT_EQ(CompanionFileName(record), folder.Path() + "/1A.w03");
}

}  // namespace
