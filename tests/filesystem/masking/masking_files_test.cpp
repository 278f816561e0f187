// Masking day files and the index: names, days of a trajectory, index rows, the test writer and
// the Python walker against the production bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_writer/masking_writer.h"
#include "filesystem/masking/maskingbinaryformat.h"
#include "filesystem/masking/maskingfilesmanager.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "masking_test_support.h"
#include "scoped_tz.h"

namespace {

using MFM = MaskingFilesManager;
using maskingtest::Hex;
using maskingtest::ToBytes;
using maskingtest::UtcMs;
namespace mw = archive_writer::masking;

// kIdA sorts before kIdB, which the expected order of trajectories and index rows relies on. Its
// bytes all differ, so a wrong byte order in the binary form shows up.
const char kIdA[] = "00112233-4455-6677-8899-aabbccddeeff";
const char kIdB[] = "10000000-0000-0000-0000-000000000001";

MaskingBinaryFormat::UuidT Id(const char* text) { return ParseObjectId(text); }

// Narrows to the small integer types of the key and leaves its other fields at their defaults; the
// file names built from such keys have 000 in the middle part.
MFM::DayKey Day(int year, int month, int day) {
    MFM::DayKey key;
    key.year = static_cast<int16_t>(year);
    key.month = static_cast<int8_t>(month);
    key.day = static_cast<int8_t>(day);
    return key;
}

TEST(MaskingFiles, NamesOfFolderIndexAndDayFiles) {
    EXPECT_EQ(MFM::MetaFolder("/v"), "/v/META");
    EXPECT_EQ(MFM::IndexPath("/v"), "/v/META/MSK.idx");
    // The camera is printed in hex with at least two digits: 26 gives 1A and 255 gives FF. 256
    // widens to 100 instead of being cut, so it cannot share a file with camera 0.
    EXPECT_EQ(MFM::DayFilePath("/v", Day(2026, 3, 5), 26), "/v/META/2026-03-05_000_1A.msk");
    EXPECT_EQ(MFM::DayFilePath("/v", Day(2026, 3, 5), 255), "/v/META/2026-03-05_000_FF.msk");
    EXPECT_EQ(MFM::DayFilePath("/v", Day(2026, 3, 5), 256), "/v/META/2026-03-05_000_100.msk");
    // The test writer builds its names with separate code, which has to agree with production.
    EXPECT_EQ(mw::DayFileName(2026, 3, 5, 0, 26), "2026-03-05_000_1A.msk");
}

// An index without rows is the root header alone, with a length of zero. Production and the test
// writer must both produce it.
TEST(MaskingFiles, EmptyIndexIsSevenBytes) {
    EXPECT_EQ(ToBytes(MFM::IndexBytes(MFM::Indexes{})), Hex("15 00 34 00 00 00 00"));
    EXPECT_EQ(mw::IndexFile({}), Hex("15 00 34 00 00 00 00"));
}

TEST(MaskingFiles, OneIndexRowByHand) {
    MFM::Indexes indexes;
    // The eight bytes of the time all differ, so the expected bytes show its little-endian order.
    MFM::SetDayFileTime(indexes, {26, Id(kIdA), false}, Day(2026, 3, 5), 0x0102030405060708);
    // Each length counts what follows it: 0x26 = 38 is camera 4, id 16 and day with times 18; 0x2B
    // = 43 adds the inner 5-byte header; 0x30 = 48 adds the outer one. The year 2026 is 0x07EA,
    // stored as EA 07.
    const auto expected = Hex(
        "15 00 34 30 00 00 00"
        "36 2B 00 00 00 36 26 00 00 00"
        "1A 00 00 00"
        "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"
        "EA 07 03 05 00 00 08 07 06 05 04 03 02 01 00 00 00 00");
    EXPECT_EQ(ToBytes(MFM::IndexBytes(indexes)), expected);
    MFM::Indexes back;
    MFM::ParseIndex(back, expected.data(), expected.size());
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows.begin()->first.camera, 26u);
    EXPECT_EQ(back.rows.begin()->second.begin()->fileTime, 0x0102030405060708);
}

TEST(MaskingFiles, WrongRowTypeInsertsNothingAndEqualRowsKeepTheFirst) {
    // The part the three rows share: camera 26, the id and the day. They differ in file time, 1, 2
    // and 3, so the surviving time tells which row was kept.
    const std::string row = "1A 00 00 00 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF EA 07 03 05 00 00";
    const auto bytes = Hex("15 00 34 90 00 00 00"
                           "36 2B 00 00 00 36 26 00 00 00" + row + "01 00 00 00 00 00 00 00 00 00 00 00"
                           "36 2B 00 00 00 35 26 00 00 00" + row + "02 00 00 00 00 00 00 00 00 00 00 00"
                           "36 2B 00 00 00 36 26 00 00 00" + row + "03 00 00 00 00 00 00 00 00 00 00 00");
    MFM::Indexes indexes;
    MFM::ParseIndex(indexes, bytes.data(), bytes.size());
    ASSERT_EQ(indexes.rows.size(), 1u);
    const MFM::DaySet& days = indexes.rows.begin()->second;
    ASSERT_EQ(days.size(), 1u);
    // The second row is dropped for its type 35 instead of 36. The third is well formed but equals
    // the first in camera, object and day, so it does not replace time 1.
    EXPECT_EQ(days.begin()->fileTime, 1);
}

// Berlin midnight is 22:00 UTC in summer time and 23:00 UTC once the clocks have gone back on 25
// October. Cutting every 24 hours instead of at local midnight would put the second row's border
// an hour off.
TEST(MaskingFiles, DaysOfATrajectoryFollowTheCalendar) {
    ScopedTz tz("Europe/Berlin");
    const auto filter = MaskingAlgorithmFilterBluring(2, 25);
    // Start and end of a trajectory, then the expected files with their name and the part of the
    // span each covers, in UTC milliseconds. One file's end is the next one's begin.
    struct Row {
        uint64_t first, last;
        std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> files;
    };
    // 23:30 -> 00:30 CEST on 5/6 May; 22:00 -> 02:00 CET across the 25-hour 25 October;
    // a box exactly at midnight; a trajectory ending at midnight.
    const Row rows[] = {
        {UtcMs(2026, 5, 5, 21, 30), UtcMs(2026, 5, 5, 22, 30),
         {{"2026-05-05_000_07.msk", {UtcMs(2026, 5, 5, 21, 30), UtcMs(2026, 5, 5, 22, 0)}},
          {"2026-05-06_000_07.msk", {UtcMs(2026, 5, 5, 22, 0), UtcMs(2026, 5, 5, 22, 30)}}}},
        {UtcMs(2026, 10, 25, 21, 0), UtcMs(2026, 10, 26, 1, 0),
         {{"2026-10-25_000_07.msk", {UtcMs(2026, 10, 25, 21, 0), UtcMs(2026, 10, 25, 23, 0)}},
          {"2026-10-26_000_07.msk", {UtcMs(2026, 10, 25, 23, 0), UtcMs(2026, 10, 26, 1, 0)}}}},
        {UtcMs(2026, 5, 5, 22, 0), UtcMs(2026, 5, 5, 22, 0), {}},
        {UtcMs(2026, 5, 5, 20, 0), UtcMs(2026, 5, 5, 22, 0),
         {{"2026-05-05_000_07.msk", {UtcMs(2026, 5, 5, 20, 0), UtcMs(2026, 5, 5, 22, 0)}}}},
    };
    for (const Row& row : rows) {
        // The boxes are left empty because only their times decide which days are touched.
        const MaskingTrajectory t = maskingtest::Trajectory({{row.first, {}}, {row.last, {}}}, filter);
        const auto files = MFM::DayFilesOfTrajectory("/v", 7, t, Id(kIdA));
        // Fatal on a mismatch, since the loop below indexes both lists with the same counter. A
        // lone box at midnight has a span of zero length and yields no file, and a span that ends
        // at midnight does not reach into the next day.
        ASSERT_EQ(files.size(), row.files.size()) << row.first;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].path, "/v/META/" + row.files[i].first);
            EXPECT_EQ(files[i].begin, static_cast<int64_t>(row.files[i].second.first));
            EXPECT_EQ(files[i].end, static_cast<int64_t>(row.files[i].second.second));
        }
    }
}

TEST(MaskingFiles, ZeroTimeBoxesBelongToNoDayAndSpansAreBounded) {
    ScopedTz tz("Europe/Berlin");
    const auto filter = MaskingAlgorithmFilterBluring(2, 25);
    const MaskingTrajectory stray =
        maskingtest::Trajectory({{0, {}}, {UtcMs(2026, 5, 5, 8, 0), {}}, {UtcMs(2026, 5, 5, 9, 0), {}}}, filter);
    const auto files = MFM::DayFilesOfTrajectory("/v", 7, stray, Id(kIdA));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/v/META/2026-05-05_000_07.msk");
    // The span starts at the first real box, 08:00 UTC. Counting from the zero time would have
    // added every day since 1970.
    EXPECT_EQ(files[0].begin, static_cast<int64_t>(UtcMs(2026, 5, 5, 8, 0)));
    EXPECT_TRUE(MFM::DayFilesOfTrajectory("/v", 7, maskingtest::Trajectory({{0, {}}}, filter), Id(kIdA)).empty());
    const MaskingTrajectory far =
        maskingtest::Trajectory({{UtcMs(2026, 5, 5, 8, 0), {}}, {UtcMs(2100, 5, 5, 8, 0), {}}}, filter);
    // From 2026 to 2100 there are about 27000 days, but the list stops at 3660 entries, which
    // keeps one stray far-off time from producing an endless list of files.
    EXPECT_EQ(MFM::DayFilesOfTrajectory("/v", 7, far, Id(kIdA)).size(), 3660u);
}

TEST(MaskingFiles, SharedDayTimesRemovalAndLoadingOnce) {
    ScopedTz tz("Europe/Berlin");
    maskingtest::TempFolder folder;
    const std::string volume = folder.Volume("v1");
    MFM::Indexes indexes;
    const MFM::DayKey day = Day(2026, 3, 5);
    MFM::SetDayFileTime(indexes, {7, Id(kIdA), false}, day, 10);
    MFM::SetDayFileTime(indexes, {7, Id(kIdB), false}, day, 20);
    // Both objects live in one day file, so setting its time for kIdB has also changed kIdA's row
    // from 10 to 20.
    for (const auto& [key, days] : indexes.rows) EXPECT_EQ(days.begin()->fileTime, 20) << key.objectId.data1;

    // Two objects in one day file; removing both deletes the file and the rows.
    MaskingTrajectoryMap map;
    const auto box = std::make_pair(UtcMs(2026, 3, 5, 9, 0), MaskingBox{0.1, 0.2, 0.3, 0.4});
    map[kIdA] = maskingtest::Trajectory({box}, MaskingAlgorithmFilterBluring(2, 25));
    map[kIdB] = maskingtest::Trajectory({box}, MaskingAlgorithmFilterColor(2, 5));
    const std::string path = MFM::DayFilePath(volume, day, 7);
    // Writes the day file directly. Its index rows already exist through the two SetDayFileTime
    // calls, and loading and removing work from those rows.
    ASSERT_TRUE(ExportMaskingFileSerializer::Serialize(path, map));

    EXPECT_EQ(MFM::LoadMaskFiles(indexes, volume, 7, UtcMs(2026, 3, 5, 0, 0), UtcMs(2026, 3, 5, 12, 0)).size(), 2u);
    // The same request with the same indexes gives nothing the second time: a day file is handed
    // out once, so the caller has to keep the first result.
    EXPECT_TRUE(MFM::LoadMaskFiles(indexes, volume, 7, UtcMs(2026, 3, 5, 0, 0), UtcMs(2026, 3, 5, 12, 0)).empty());

    // The file still holds kIdB, so it is rewritten without kIdA. Only when the last object goes
    // are the file and the rows deleted and the index written back as empty.
    ASSERT_TRUE(MFM::RemoveObjects(indexes, volume, 7, {kIdA}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ExportMaskingFileSerializer::Deserialize(path).count(kIdB), 1u);
    ASSERT_TRUE(MFM::RemoveObjects(indexes, volume, 7, {kIdB}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(indexes.rows.empty());
    EXPECT_EQ(maskingtest::ReadAll(MFM::IndexPath(volume)), Hex("15 00 34 00 00 00 00"));
}

TEST(MaskingFiles, WriterAndProductionBytesAreEqualAndTheWalkerAgrees) {
    ScopedTz tz("Europe/Berlin");
    maskingtest::TempFolder folder;
    const std::string volume = folder.Volume("v1");
    const uint64_t t0 = UtcMs(2026, 9, 2, 7, 0);

    MaskingTrajectoryMap map;
    map[kIdA] = maskingtest::Trajectory({{t0, {0.1, 0.2, 0.3, 0.4}}, {t0 + 40, {0.5, 0.6, 0.7, 0.8}}},
                                        MaskingAlgorithmFilterBluring(2, 25), "first");
    map[kIdB] = maskingtest::Trajectory({{t0 + 7, {0.25, 0.5, 0.125, 1.0}}}, MaskingAlgorithmFilterColor(1, 0xFF),
                                        "");
    std::vector<mw::Trajectory> written;
    mw::Trajectory a;
    a.id = mw::GuidFromText(kIdA);
    a.comment = "first";
    a.filter = mw::Filter::Blur;
    // The file stores hidden as 0, while the filter in memory is built with 2 for the same mode.
    // Inverted is 1 in both.
    a.mode = 0;
    a.parameter = 25;
    a.boxes = {{t0, 0.1, 0.2, 0.3, 0.4}, {t0 + 40, 0.5, 0.6, 0.7, 0.8}};
    mw::Trajectory b;
    b.id = mw::GuidFromText(kIdB);
    b.filter = mw::Filter::Colour;
    b.mode = 1;
    b.parameter = 0xFF;
    b.boxes = {{t0 + 7, 0.25, 0.5, 0.125, 1.0}};
    // The order a, b matches the map, which is sorted by id text. The other order would give
    // different bytes.
    const mw::Bytes writerDay = mw::DayFile({a, b});
    const std::string dayPath = MFM::DayFilePath(volume, Day(2026, 9, 2), 3);
    ASSERT_TRUE(ExportMaskingFileSerializer::Serialize(dayPath, map));
    EXPECT_EQ(maskingtest::ReadAll(dayPath), writerDay);

    MFM::Indexes indexes;
    // The rows are added out of order on purpose, to show that the stored order does not depend on
    // the calls. kIdB's time ends up as 2222, since the next call sets the time of the same camera
    // and day file.
    MFM::SetDayFileTime(indexes, {3, Id(kIdB), false}, Day(2026, 9, 2), 1111);
    MFM::SetDayFileTime(indexes, {3, Id(kIdA), false}, Day(2026, 9, 2), 2222);
    MFM::SetDayFileTime(indexes, {3, Id(kIdA), false}, Day(2026, 9, 1), 3333);
    MFM::SetDayFileTime(indexes, {1, Id(kIdB), false}, Day(2026, 9, 1), 4444);
    ASSERT_TRUE(MFM::WriteIndex(indexes, volume));
    // The same four rows in another order than they are stored in. The writer has to sort them as
    // production does for the bytes to match.
    std::vector<mw::IndexRow> rows = {{3, mw::GuidFromText(kIdB), 2026, 9, 2, 0, 2222, 0},
                                      {3, mw::GuidFromText(kIdA), 2026, 9, 2, 0, 2222, 0},
                                      {3, mw::GuidFromText(kIdA), 2026, 9, 1, 0, 3333, 0},
                                      {1, mw::GuidFromText(kIdB), 2026, 9, 1, 0, 4444, 0}};
    EXPECT_EQ(maskingtest::ReadAll(MFM::IndexPath(volume)), mw::IndexFile(rows));

    const nlohmann::json day = nlohmann::json::parse(maskingtest::Walk(dayPath));
    ASSERT_EQ(day["kind"], "day");
    ASSERT_EQ(day["trajectories"].size(), 2u);
    EXPECT_EQ(day["trajectories"][0]["id"], kIdA);
    EXPECT_EQ(day["trajectories"][0]["comment"], "first");
    EXPECT_EQ(day["trajectories"][0]["algorithm"], 1);
    EXPECT_EQ(day["trajectories"][0]["delta"], 25);
    // In the walker's output a box is an array with the time first and then the four coordinates,
    // so index 4 is the height, 0.8.
    EXPECT_EQ(day["trajectories"][0]["boxes"][1][0], t0 + 40);
    EXPECT_EQ(day["trajectories"][0]["boxes"][1][4], 0.8);
    EXPECT_EQ(day["trajectories"][1]["id"], kIdB);
    EXPECT_EQ(day["trajectories"][1]["mode"], 1);
    EXPECT_EQ(day["trajectories"][1]["color"], 255);
    // A colour filter carries a colour and no delta field, which the walker reports as null.
    EXPECT_TRUE(day["trajectories"][1]["delta"].is_null());

    const nlohmann::json index = nlohmann::json::parse(maskingtest::Walk(MFM::IndexPath(volume)));
    ASSERT_EQ(index["rows"].size(), 4u);
    // Sorted by camera, then object, then day, as the file stores them.
    const std::vector<std::tuple<uint32_t, std::string, int, int64_t>> expected = {
        {1, kIdB, 1, 4444}, {3, kIdA, 1, 3333}, {3, kIdA, 2, 2222}, {3, kIdB, 2, 2222}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(index["rows"][i]["camera"], std::get<0>(expected[i])) << i;
        EXPECT_EQ(index["rows"][i]["id"], std::get<1>(expected[i])) << i;
        EXPECT_EQ(index["rows"][i]["day"], std::get<2>(expected[i])) << i;
        EXPECT_EQ(index["rows"][i]["fileTime"], std::get<3>(expected[i])) << i;
    }
    // The walker refuses framing that does not add up.
    std::vector<uint8_t> torn = writerDay;
    // One byte less makes the lengths in the headers claim more than the file holds.
    torn.pop_back();
    maskingtest::WriteAll(folder.Path() + "/torn.msk", torn);
    EXPECT_NE(maskingtest::Walk(folder.Path() + "/torn.msk").find("bad masking file"), std::string::npos);
}

}  // namespace
