// Set, update and erase requests and the masked areas of a period, on volumes in a private folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_writer/masking_writer.h"
#include "client/msg.h"
#include "filesystem/masking/exportmaskingmanager.h"
#include "filesystem/masking/maskingfilesmanager.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "filesystem/masking/maskingmsg.h"
#include "masking_test_support.h"
#include "scoped_tz.h"

namespace {

using MFM = MaskingFilesManager;
using maskingtest::UtcMs;
namespace mw = archive_writer::masking;

// kId and kIdUpper are the same id in two letter cases. A request may come with either, and the
// answer and the index use the lower-case one.
const char kId[] = "00112233-4455-6677-8899-aabbccddeeff";
const char kIdUpper[] = "00112233-4455-6677-8899-AABBCCDDEEFF";
const char kOther[] = "10000000-0000-0000-0000-000000000001";

// Builds the text line a request arrives as: the map goes through the same serializer that reads
// the answers, and the manager receives only text.
std::string Request(int camera, const char* action, const MaskingTrajectoryMap& map) {
    Msg message("CAM", std::to_string(camera).c_str(), action);
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    return message.ToLine(true, true);
}

// Collects the events of one or more requests in the order they arrive. The callback keeps a
// pointer to this object, so an Answer must stay in place for as long as a manager may call it.
struct Answer {
    std::vector<ExportMaskingManager::MsgPtr> events;
    ExportMaskingManager::Callback Callback() {
        return [this](const ExportMaskingManager::MsgPtr& event) { events.push_back(event); };
    }
    // Needs at least one event, as back() on an empty vector is undefined. With several requests
    // on one Answer it is the reply that came last.
    const Msg& Last() const { return *events.back(); }
    MaskingTrajectoryMap Trajectories() const {
        return ExportMaskingMsgSerializer::Read(Last(), MsgCoordinateScale::Standard());
    }
};

nlohmann::json WalkJson(const std::string& path) { return nlohmann::json::parse(maskingtest::Walk(path)); }

std::string DayPath(const std::string& volume, int year, int month, int day, uint32_t camera) {
    return volume + "/META/" + mw::DayFileName(year, month, day, 0, camera);
}

// 22:00 -> 02:00 local across the night the clocks go back in Berlin (25 hours long).
MaskingTrajectory NightTrajectory() {
    // Local midnight is 23:00 UTC here, 40 minutes into the 80 minutes between the second and
    // third box. x moves from 0.2 to 0.6 there, so a box made for midnight gets x 0.4.
    return maskingtest::Trajectory({{UtcMs(2026, 10, 25, 21, 0), {0.1, 0.1, 0.2, 0.2}},
                                    {UtcMs(2026, 10, 25, 22, 20), {0.2, 0.1, 0.2, 0.2}},
                                    {UtcMs(2026, 10, 25, 23, 40), {0.6, 0.1, 0.2, 0.2}},
                                    {UtcMs(2026, 10, 26, 1, 0), {0.7, 0.1, 0.2, 0.2}}},
                                   MaskingAlgorithmFilterBluring(2, 25), "night");
}

class MaskingRequests : public ::testing::Test {
protected:
    // Days and time texts follow the local zone, so the expected file names and times hold only
    // with this zone set. A new fixture, and with it a new folder, is made for each test.
    ScopedTz m_tz{"Europe/Berlin"};
    maskingtest::TempFolder m_folder;
};

TEST_F(MaskingRequests, NightAcrossTheLongDayLandsInTwoDayFilesWithAMidnightBox) {
    const std::string volume = m_folder.Volume("v1");
    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    request[kIdUpper] = NightTrajectory();
    manager.HandleSetMaskedAreas(volume, Request(7, "PUT_MASK", request), answer.Callback());

    ASSERT_EQ(answer.events.size(), 1u);
    EXPECT_EQ(answer.Last().m_sSourceType, "CAM");
    EXPECT_EQ(answer.Last().m_sSourceId, "7");
    EXPECT_EQ(answer.Last().m_sAction, "ARCH_SET_MASKED_AREAS");
    EXPECT_FALSE(answer.Last().HasParam("error"));
    const MaskingTrajectoryMap result = answer.Trajectories();
    ASSERT_EQ(result.size(), 1u);
    ASSERT_TRUE(result.count(kId)) << "answered under the lower-case id";
    const uint64_t midnight = UtcMs(2026, 10, 25, 23, 0);  // 26 October 00:00 CET
    std::vector<uint64_t> times;
    for (const auto& [time, box] : result.at(kId).boxes) times.push_back(time);
    EXPECT_EQ(times, (std::vector<uint64_t>{UtcMs(2026, 10, 25, 21, 0), UtcMs(2026, 10, 25, 22, 20), midnight,
                                            UtcMs(2026, 10, 25, 23, 40), UtcMs(2026, 10, 26, 1, 0)}));
    EXPECT_NEAR(result.at(kId).boxes.at(midnight).x, 0.4, 1e-9);

    const nlohmann::json first = WalkJson(DayPath(volume, 2026, 10, 25, 7));
    const nlohmann::json second = WalkJson(DayPath(volume, 2026, 10, 26, 7));
    ASSERT_EQ(first["trajectories"].size(), 1u);
    ASSERT_EQ(second["trajectories"].size(), 1u);
    const auto& a = first["trajectories"][0]["boxes"];
    const auto& b = second["trajectories"][0]["boxes"];
    // The midnight box belongs to both days: it closes the first file (21:00, 22:20, 23:00 UTC)
    // and opens the second (23:00, 23:40, 01:00).
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(a[0][0], UtcMs(2026, 10, 25, 21, 0));
    EXPECT_EQ(a[2][0], midnight);
    EXPECT_EQ(b[0][0], midnight);
    EXPECT_EQ(b[2][0], UtcMs(2026, 10, 26, 1, 0));
    EXPECT_NEAR(a[2][1].get<double>(), 0.4, 1e-9);
    EXPECT_EQ(first["trajectories"][0]["comment"], "night");

    const nlohmann::json index = WalkJson(MFM::IndexPath(volume));
    ASSERT_EQ(index["rows"].size(), 2u);
    EXPECT_EQ(index["rows"][0]["day"], 25);
    EXPECT_EQ(index["rows"][1]["day"], 26);
    EXPECT_EQ(index["rows"][0]["id"], kId);
    EXPECT_GT(index["rows"][0]["fileTime"].get<int64_t>(), 0);

    // A fresh manager reads the period back from disk.
    ExportMaskingManager reader;
    Answer areas;
    // Both ends fall between stored boxes: 22:00 UTC between 21:00 and 22:20, 00:00 between 23:40
    // and 01:00. The answer has to begin and end with boxes made at exactly those times, not with
    // the stored neighbours.
    reader.GetMaskedAreas({volume}, 7, static_cast<int64_t>(UtcMs(2026, 10, 25, 22, 0)),
                          static_cast<int64_t>(UtcMs(2026, 10, 26, 0, 0)), areas.Callback());
    ASSERT_EQ(areas.events.size(), 1u);
    EXPECT_EQ(areas.Last().m_sAction, "ARCH_SET_MASKED_AREAS");
    // The period goes back as local time, one hour ahead of UTC after the clock change.
    EXPECT_EQ(areas.Last().GetParam("time1"), "25-10-26 23:00:00.000");
    EXPECT_EQ(areas.Last().GetParam("time2"), "26-10-26 01:00:00.000");
    const MaskingTrajectoryMap period = areas.Trajectories();
    ASSERT_EQ(period.size(), 1u);
    EXPECT_EQ(period.at(kId).boxes.begin()->first, UtcMs(2026, 10, 25, 22, 0));
    EXPECT_EQ(period.at(kId).boxes.rbegin()->first, UtcMs(2026, 10, 26, 0, 0));
}

TEST_F(MaskingRequests, UpdateThatShortensTwoDaysToOneClearsTheOtherDay) {
    const std::string volume = m_folder.Volume("v1");
    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    request[kId] = NightTrajectory();
    manager.HandleSetMaskedAreas(volume, Request(7, "PUT_MASK", request), answer.Callback());
    ASSERT_TRUE(std::filesystem::exists(DayPath(volume, 2026, 10, 25, 7)));

    MaskingTrajectoryMap shorter;
    // 23:30 UTC is already 00:30 on the 26th in Berlin, so both boxes fall on that day and the
    // 25th is left with none.
    shorter[kId] = maskingtest::Trajectory({{UtcMs(2026, 10, 25, 23, 30), {0.3, 0.3, 0.2, 0.2}},
                                            {UtcMs(2026, 10, 26, 0, 30), {0.4, 0.3, 0.2, 0.2}}},
                                           MaskingAlgorithmFilterBluring(2, 25), "night");
    manager.HandlePeriodRequest(volume, {volume}, Request(7, "UPDATE_MASK", shorter), answer.Callback());
    ASSERT_EQ(answer.events.size(), 2u);
    EXPECT_EQ(answer.Last().m_sAction, "ARCH_UPDATED_MASKED_AREAS");
    EXPECT_FALSE(answer.Last().HasParam("error"));
    // Windows of the days the object had and has: the 25th whole, the 26th whole and from 00:30 UTC.
    EXPECT_EQ(answer.Last().GetParam("time1"), "25-10-26 00:00:00.000");
    EXPECT_EQ(answer.Last().GetParam("time2"), "26-10-26 00:30:00.000");

    // The object was the only one in this file, so the file goes instead of staying behind empty,
    // and its index row goes as well.
    EXPECT_FALSE(std::filesystem::exists(DayPath(volume, 2026, 10, 25, 7)));
    const nlohmann::json day = WalkJson(DayPath(volume, 2026, 10, 26, 7));
    ASSERT_EQ(day["trajectories"][0]["boxes"].size(), 2u);
    const nlohmann::json index = WalkJson(MFM::IndexPath(volume));
    ASSERT_EQ(index["rows"].size(), 1u);
    EXPECT_EQ(index["rows"][0]["day"], 26);
    const MaskingTrajectoryMap cached = manager.CachedTrajectories(7);
    // The cache holds the two new boxes, not the night's boxes merged with them.
    ASSERT_EQ(cached.at(kId).boxes.size(), 2u);
}

TEST_F(MaskingRequests, UpdateGathersTheObjectsDaysFromOtherVolumes) {
    const std::string target = m_folder.Volume("v1");
    const std::string other = m_folder.Volume("v2");
    // The object has 1 September on the second volume, with another object beside it.
    mw::Trajectory stored;
    stored.id = mw::GuidFromText(kId);
    stored.boxes = {{UtcMs(2026, 9, 1, 8, 0), 0.1, 0.1, 0.1, 0.1}, {UtcMs(2026, 9, 1, 9, 0), 0.2, 0.1, 0.1, 0.1}};
    mw::Trajectory neighbour;
    neighbour.id = mw::GuidFromText(kOther);
    neighbour.boxes = {{UtcMs(2026, 9, 1, 8, 0), 0.5, 0.5, 0.1, 0.1}};
    // Written directly with the file writer, so the manager under test has nothing cached and has
    // to learn of this day from the volume.
    ASSERT_TRUE(mw::WriteFile(DayPath(other, 2026, 9, 1, 4), mw::DayFile({stored, neighbour})));
    ASSERT_TRUE(mw::WriteFile(MFM::IndexPath(other),
                              mw::IndexFile({{4, stored.id, 2026, 9, 1, 0, 5, 0}, {4, neighbour.id, 2026, 9, 1, 0, 5, 0}})));

    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    // The request names only 2 September. The object's boxes of the 1st must be kept, though they
    // come from another volume.
    request[kId] = maskingtest::Trajectory({{UtcMs(2026, 9, 2, 8, 0), {0.3, 0.3, 0.1, 0.1}},
                                            {UtcMs(2026, 9, 2, 9, 0), {0.4, 0.3, 0.1, 0.1}}},
                                           MaskingAlgorithmFilterBluring(2, 25));
    manager.HandlePeriodRequest(target, {target, other}, Request(4, "UPDATE_MASK", request), answer.Callback());
    ASSERT_EQ(answer.events.size(), 1u);
    const MaskingTrajectoryMap result = answer.Trajectories();
    // The four boxes and the one at the local midnight between the two days.
    ASSERT_EQ(result.at(kId).boxes.size(), 5u);
    // Berlin is two hours ahead of UTC in September, so the midnight between the days is 22:00 UTC
    // on the 1st.
    EXPECT_TRUE(result.at(kId).boxes.count(UtcMs(2026, 9, 1, 22, 0)));

    // Both days now live on the target; the other volume keeps only the neighbour.
    EXPECT_EQ(WalkJson(DayPath(target, 2026, 9, 1, 4))["trajectories"][0]["boxes"].size(), 3u);
    EXPECT_EQ(WalkJson(DayPath(target, 2026, 9, 2, 4))["trajectories"][0]["boxes"].size(), 3u);
    // The object's old copy must leave the other volume, or two volumes would hold the same day of
    // it. The file itself stays because the neighbour is still in it.
    const nlohmann::json left = WalkJson(DayPath(other, 2026, 9, 1, 4));
    ASSERT_EQ(left["trajectories"].size(), 1u);
    EXPECT_EQ(left["trajectories"][0]["id"], kOther);
    const nlohmann::json otherIndex = WalkJson(MFM::IndexPath(other));
    ASSERT_EQ(otherIndex["rows"].size(), 1u);
    EXPECT_EQ(otherIndex["rows"][0]["id"], kOther);
    EXPECT_EQ(WalkJson(MFM::IndexPath(target))["rows"].size(), 2u);
}

TEST_F(MaskingRequests, EraseListsTheRequestIdsAndRemovesOnEveryVolume) {
    const std::string v1 = m_folder.Volume("v1");
    const std::string v2 = m_folder.Volume("v2");
    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    request[kId] = maskingtest::Trajectory({{UtcMs(2026, 9, 2, 8, 0), {0.3, 0.3, 0.1, 0.1}},
                                            {UtcMs(2026, 9, 2, 9, 0), {0.4, 0.3, 0.1, 0.1}}},
                                           MaskingAlgorithmFilterColor(2, 0));
    manager.HandleSetMaskedAreas(v2, Request(4, "PUT_MASK", request), answer.Callback());
    ASSERT_TRUE(std::filesystem::exists(DayPath(v2, 2026, 9, 2, 4)));

    Msg erase("CAM", "4", "DELETE_MASK");
    // The count promises two ids but only the first is set. The reply has to repeat the count and
    // carry the second id as a parameter that is present and empty.
    erase.SetParam("trajectories.count", "2");
    erase.SetParam("trajectory.0", kId);
    ExportMaskingManager fresh;  // the camera is not cached here
    fresh.HandleMaskingRequest({v1, v2}, erase.ToLine(true, true), answer.Callback());
    const Msg& event = answer.Last();
    EXPECT_EQ(event.m_sAction, "ARCH_ERASED_TRAJECTORIES");
    EXPECT_EQ(event.GetParam("trajectory.0"), kId);
    EXPECT_EQ(event.GetParam("trajectory.1"), "");
    EXPECT_TRUE(event.HasParam("trajectory.1"));
    EXPECT_EQ(event.GetParam("trajectories.count"), "2");
    EXPECT_FALSE(std::filesystem::exists(DayPath(v2, 2026, 9, 2, 4)));
    // The index is kept as a file of seven bytes after its last row is gone, while the day file is
    // removed.
    EXPECT_EQ(maskingtest::ReadAll(MFM::IndexPath(v2)), maskingtest::Hex("15 00 34 00 00 00 00"));
    // A volume that never had masks gets no index of nothing.
    EXPECT_FALSE(std::filesystem::exists(MFM::IndexPath(v1)));
}

TEST_F(MaskingRequests, UnwritableMetaAnswersError) {
    const std::string volume = m_folder.Path() + "/v1";
    std::filesystem::create_directories(volume);
    // A file where the folder should be stops root as well.
    maskingtest::WriteAll(volume + "/META", {'x'});
    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    request[kId] = NightTrajectory();
    manager.HandleSetMaskedAreas(volume, Request(7, "PUT_MASK", request), answer.Callback());
    ASSERT_EQ(answer.events.size(), 1u);
    EXPECT_EQ(answer.Last().m_sAction, "ARCH_SET_MASKED_AREAS");
    // A failed write answers with the usual action plus error 1, a count of 0 and no objects, so
    // the reply shows no mask that was not stored.
    EXPECT_EQ(answer.Last().GetParam("error"), "1");
    EXPECT_EQ(answer.Last().GetParam("trajectories.count"), "0");
    EXPECT_FALSE(answer.Last().HasParam("trajectories.0.objId"));
    // The cache must not keep what could not be stored, or later answers could show masks that no
    // disk holds.
    EXPECT_TRUE(manager.CachedTrajectories(7).empty());

    manager.HandlePeriodRequest(volume, {volume}, Request(7, "UPDATE_MASK", request), answer.Callback());
    EXPECT_EQ(answer.Last().GetParam("error"), "1");
    EXPECT_EQ(answer.Last().GetParam("trajectories.count"), "0");
}

TEST_F(MaskingRequests, MetaFolderMissingIsCreatedForWrites) {
    // The path is joined by hand and only the volume folder is created, so the first write has to
    // make META itself.
    const std::string volume = m_folder.Path() + "/v1";
    std::filesystem::create_directories(volume);
    ExportMaskingManager manager;
    Answer answer;
    MaskingTrajectoryMap request;
    request[kId] = NightTrajectory();
    manager.HandleSetMaskedAreas(volume, Request(7, "PUT_MASK", request), answer.Callback());
    EXPECT_FALSE(answer.Last().HasParam("error"));
    EXPECT_TRUE(std::filesystem::exists(DayPath(volume, 2026, 10, 26, 7)));
    // No temporary file stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(volume + "/META")) {
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(MaskingRequests, EmptySetRequestRewritesTheIndexAndAnswersNothing) {
    const std::string volume = m_folder.Volume("v1");
    mw::Trajectory stored;
    stored.id = mw::GuidFromText(kId);
    ASSERT_TRUE(mw::WriteFile(MFM::IndexPath(volume), mw::IndexFile({{4, stored.id, 2026, 9, 1, 0, 5, 0}})));
    ExportMaskingManager manager;
    Answer answer;
    // A request with no objects still gets an event, with a count of 0, and the row already in the
    // index must survive it.
    manager.HandleSetMaskedAreas(volume, Request(4, "PUT_MASK", {}), answer.Callback());
    EXPECT_EQ(answer.Last().GetParam("trajectories.count"), "0");
    EXPECT_EQ(WalkJson(MFM::IndexPath(volume))["rows"].size(), 1u);
}

}  // namespace

namespace {

// A local day that starts before 1970 (east of UTC) still holds the boxes after 1970; a window
// wholly before 1970 holds none.
TEST(MaskingCut, TimesBefore1970CountFromZero) {
    const MaskingTrajectory trajectory = maskingtest::Trajectory(
        {{1000, {0.1, 0.1, 0.2, 0.2}}, {60000, {0.3, 0.1, 0.2, 0.2}}}, MaskingAlgorithmFilterBluring(2, 25), "early");
    struct Row {
        // Bounds are signed because a window may begin before 1970, while box times are unsigned.
        // A negative bound converted to unsigned would become a huge time, and no box would come
        // after it.
        int64_t from;
        int64_t to;
        std::vector<uint64_t> times;
    };
    // With an end at 30000, between the boxes at 1000 and 60000, the later box is replaced by one
    // at the cut. A start before the first box adds none: -5000 to 30000 gives 1000 and 30000.
    const Row rows[] = {
        {-3600000, 82800000, {1000, 60000}},  // 1 January 1970, 00:00 CET to 24:00 CET
        {0, 82800000, {1000, 60000}},
        {-5000, 30000, {1000, 30000}},
        {-5000, -1000, {}},
    };
    for (const Row& row : rows) {
        const auto part = ExportMaskingManager::CutBetween(trajectory, row.from, row.to);
        // Stays empty when the cut yields nothing, so the window before 1970 is compared with an
        // empty list in the same way as the others.
        std::vector<uint64_t> times;
        if (part) {
            for (const auto& entry : part->boxes) times.push_back(entry.first);
        }
        EXPECT_EQ(times, row.times) << row.from << " .. " << row.to;
    }
}

}  // namespace
