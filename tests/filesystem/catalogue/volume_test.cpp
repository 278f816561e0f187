/*
 * Checks how Volume builds its paths and names, picks its free-space thresholds, creates its
 * folders and reads file times. Thresholds and the temporary writing folder come from the
 * configuration store through the static InitTempWritingDir, so a test changes the store, calls it
 * again and then builds its volumes. Since that state is not tied to one volume, SetUp calls it
 * before each test. Record names are also compared with those of the test writer.
 */
#include <fcntl.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/catalogue/volume.h"
#include "misc/files/properties.h"
#include "platform/files/file_times.h"
#include "platform/files/unique_fd.h"
#include "scoped_tz.h"
#include "temp_registry.h"

using namespace catalogue_test;

namespace {

constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";

// The members are built before SetUp runs, so the private store and UTC are already in place when
// it reads the settings and clears the time caches. TearDown drops the store by hand, which is why
// it sits in a unique_ptr, and clears the caches again while UTC is still set.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Volume::InitTempWritingDir();  // empty private store: defaults, no temporary folder
        CalendarTime::ResetCachesForTest();
    }
    void TearDown() override {
        m_registry.reset();
        CalendarTime::ResetCachesForTest();
    }
    // ASSERT_TRUE returns from this helper only; the calling test carries on.
    void SetValue(const char* name, int32_t value) {
        properties::ReadWriteConfig key(kVideoKey, 1);
        ASSERT_TRUE(key.SetInt(name, value));
    }

    std::unique_ptr<TempRegistry> m_registry = std::make_unique<TempRegistry>();
    ScopedTz m_tz{"UTC"};
    TempDir m_dir;
};

// The last constructor argument tells whether the root is itself the archive folder. If false,
// VIDEO is appended; if true, the root is used alone, and a root of nothing but slashes shrinks to
// an empty path.
TEST_F(VolumeTest, VolumeFolderIsRootPlusArchiveFolderWithoutTrailingSlashes) {
    EXPECT_EQ(Volume(false, "/mnt/d/", false).MakePath(), "/mnt/d/VIDEO");
    EXPECT_EQ(Volume(false, "/srv/Archive/", true).MakePath(), "/srv/Archive");
    EXPECT_EQ(Volume(false, "///", true).MakePath(), "");
    EXPECT_EQ(Volume(false, "/mnt/d", false).MakePath(), "/mnt/d/VIDEO");
    EXPECT_EQ(Volume(false, "/mnt/D/", false).MakePath(), "/mnt/D/VIDEO");  // spelled as given
}

TEST_F(VolumeTest, RecordFileNames) {
    const Volume volume(false, "/mnt/d/", false);
    // The number is written in upper-case hex without padding, under the hour folder. Negative
    // numbers stand for special files that lie directly in the volume folder: -111 gives remote,
    // -1 and -2 give writing. Camera 0 gives invalid_index even though its number 12 is valid.
    const struct {
        int camera;
        int32_t number;
        const char* expected;
    } rows[] = {
        {5, 0x1A2B, "/mnt/d/VIDEO/02-09-26 09/1A2B._05"},
        {150, 7, "/mnt/d/VIDEO/02-09-26 09/7._D2"},
        {5, 0, "/mnt/d/VIDEO/02-09-26 09/0._05"},
        {5, -111, "/mnt/d/VIDEO/remote._05"},
        {5, -1, "/mnt/d/VIDEO/writing._05"},
        {5, -2, "/mnt/d/VIDEO/writing._05"},
        {0, 12, "/mnt/d/VIDEO/invalid_index"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(volume.GetRecordFileName(row.camera, row.number, "02-09-26 09", '_'), row.expected) << row.camera;
    // the test writer names the same files
    EXPECT_EQ(archive_writer::catalogue::RecordFileName(0x1A2B, 5), "1A2B._05");
    EXPECT_EQ(archive_writer::catalogue::RecordFileName(7, 150), "7._D2");
}

TEST_F(VolumeTest, CameraTags) {
    // Up to 99 the tag is the camera in two decimal digits; from 100 on it is camera + 60 in hex.
    // So 100 gives 160 = A0, 150 gives 210 = D2 and 195 gives 255 = FF, while 196 needs three
    // digits, 100. As hex tags start at A0, they cannot clash with the decimal ones.
    const struct {
        int camera;
        const char* tag;
    } rows[] = {{5, "_05"}, {99, "_99"}, {100, "_A0"}, {195, "_FF"}, {196, "_100"}};
    for (const auto& row : rows) {
        EXPECT_EQ(Volume::CameraTag(row.camera, '_'), row.tag);
        EXPECT_EQ(archive_writer::catalogue::CameraTag(row.camera), row.tag);
    }
    EXPECT_EQ(Volume::CameraTag(7, 'w'), "w07");
}

TEST_F(VolumeTest, ProtectedFileNames) {
    const Volume volume(false, "/mnt/d/", false);
    TSS hour;
    hour.year = 2026;
    hour.month = 9;
    hour.day = 2;
    hour.hour = 9;
    // The hour is written day-month-year and joined to the number by a space, so protected files
    // of all hours share one folder. Camera 0 or a negative number gives an empty string here, not
    // a placeholder name.
    EXPECT_EQ(volume.GetProtectedFileName(5, 0x1A2B, hour, '_'), "/mnt/d/VIDEO/PROTECTED/02-09-26 09 1A2B._05");
    EXPECT_EQ(volume.GetProtectedFileName(0, 0x1A2B, hour, '_'), "");
    EXPECT_EQ(volume.GetProtectedFileName(5, -1, hour, '_'), "");
}

TEST_F(VolumeTest, ThresholdsTakeTheLargerValueAsUnsigned) {
    // With small settings the results are 15000, 15000 and 10000, so these are the floors. A
    // normal volume takes the largest of its floor, FreeMB and the critical value; an archive
    // volume uses ArchFreeMB instead. A critical value of 30000 therefore lifts both. Compared as
    // unsigned, -1 is larger than any of them and is kept as -1, but only for the normal volume,
    // which reads FreeMB.
    const struct {
        const char* name;
        int32_t freeMB, archMB, critical;
        int64_t normal, archive, criticalOut;
    } rows[] = {
        {"below default", 5000, 5000, 5000, 15000, 15000, 10000},
        {"raised", 20000, 16000, 10000, 20000, 16000, 10000},
        {"critical wins", 20000, 16000, 30000, 30000, 30000, 30000},
        {"negative wins", -1, 15000, 10000, -1, 15000, 10000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetValue("FreeMB", row.freeMB);
        SetValue("ArchFreeMB", row.archMB);
        SetValue("FreeMBCritical", row.critical);
        Volume::InitTempWritingDir();
        const Volume normal(false, "/x/", false);
        const Volume archive(true, "/x/", false);
        EXPECT_EQ(normal.minFreeMB, row.normal);
        EXPECT_EQ(archive.minFreeMB, row.archive);
        EXPECT_EQ(normal.criticalFreeMB, row.criticalOut);
    }
}

TEST_F(VolumeTest, TemporaryWritingFolderIsUsedWhenItExistsAndNeverEmptied) {
    {
        properties::ReadWriteConfig key(kVideoKey, 1);
        ASSERT_TRUE(key.SetString("TempWritingDir", m_dir / "nowhere"));
    }
    LogWatch log;
    Volume::InitTempWritingDir();
    EXPECT_TRUE(log.Has("Temporary directory \"" + (m_dir / "nowhere") + "\" is not accessible, Path not exist."));
    // With the configured folder missing, the writing file falls back to the volume's own folder.
    EXPECT_EQ(Volume(false, "/mnt/d/", false).GetRecordFileName(5, -1, "", '_'), "/mnt/d/VIDEO/writing._05");

    std::filesystem::create_directories(m_dir / "tmp");
    WriteBytes(m_dir / "tmp/writing._05", {1});
    WriteBytes(m_dir / "tmp/keep.me", {1});
    {
        properties::ReadWriteConfig key(kVideoKey, 1);
        ASSERT_TRUE(key.SetString("TempWritingDir", m_dir / "tmp"));
    }
    Volume::InitTempWritingDir();
    EXPECT_EQ(Volume(false, "/mnt/d/", false).GetRecordFileName(5, -1, "", '_'), m_dir / "tmp/writing._05");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "tmp/writing._05"));
    // Purging is the separate step that deletes: it takes the writing file and leaves the
    // unrelated keep.me.
    Volume::PurgeTempWritingDir();
    EXPECT_FALSE(std::filesystem::exists(m_dir / "tmp/writing._05"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "tmp/keep.me"));
    Volume::InitTempWritingDir();
}

TEST_F(VolumeTest, CreateDirectoriesMakesTheFixedFoldersAndLeavesExistingOnes) {
    const Volume volume(false, m_dir.Path() + "/", false);
    std::filesystem::create_directories(m_dir / "VIDEO/INDEX");
    WriteBytes(m_dir / "VIDEO/INDEX/keep", {1});
    volume.CreateDirectories();
    for (const char* name : {"VIDEO", "VIDEO/INDEX", "VIDEO/INDEX_DATA", "VIDEO/PROTECTED", "VIDEO/META"})
        EXPECT_TRUE(std::filesystem::is_directory(m_dir / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(m_dir / "VIDEO/INDEX/keep"));
    // The root itself is not created: when it is missing the call throws.
    const Volume orphan(false, m_dir / "missing/parent/", false);
    EXPECT_THROW(orphan.CreateDirectories(), std::filesystem::filesystem_error);
}

TEST_F(VolumeTest, FileTimesOfARecordFile) {
    const Volume volume(false, m_dir.Path() + "/", true);
    std::filesystem::create_directories(m_dir / "02-09-26 09");
    const std::string path = m_dir / "02-09-26 09/1A._05";
    WriteBytes(path, {1, 2, 3});
    // Milliseconds since 1970 turned into nanoseconds; the hours noted are UTC, which the
    // fixture's time zone makes the local time as well.
    const int64_t created = 1788339601000LL * 1000000;   // 09:00:01
    const int64_t written = 1788339659000LL * 1000000;   // 09:00:59
    linuxhost::UniqueFd fd = linuxhost::OpenFile(path, O_RDWR);
    ASSERT_TRUE(fd);
    // Set after the content is written, since writing would move the modification time again.
    ASSERT_TRUE(linuxhost::SetFileTimes(fd.Get(), std::nullopt, std::nullopt, written));
    // The creation time needs user extended attributes, which some file systems lack; the test is
    // then skipped, not failed.
    if (!linuxhost::SetCreationTime(fd.Get(), created)) GTEST_SKIP() << "no user xattrs here";
    // The last argument chooses the time: false for creation, true for the last write.
    const TSS c = volume.GetFileTimeTSS(5, 0x1A, "02-09-26 09", false);
    const TSS w = volume.GetFileTimeTSS(5, 0x1A, "02-09-26 09", true);
    EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, 9 * 3600 + 1);
    EXPECT_EQ(w.hour * 3600 + w.minute * 60 + w.second, 9 * 3600 + 59);
    LogWatch log;
    // No file 1B exists; the failure is logged and an empty time returned, with no exception.
    const TSS none = volume.GetFileTimeTSS(5, 0x1B, "02-09-26 09", false);
    EXPECT_TRUE(CalendarTime::IsEmpty(none));
    EXPECT_TRUE(log.Has("[FILESYSTEM] Failed Volume::GetFileTimeTSS. Error: "));
}

TEST_F(VolumeTest, DriveTypeNames) {
    Volume volume(false, m_dir.Path() + "/", true);
    // Set by hand so that the result does not depend on the disk under the temporary folder.
    volume.driveType = 3;
    EXPECT_EQ(volume.GetDriveTypeName(), "DRIVE_FIXED");
    volume.driveType = 7;
    EXPECT_EQ(volume.GetDriveTypeName(), "!!!<<DRIVE_NOT_SUPPORTED>>!!!");
    EXPECT_TRUE(volume.CheckDrive(false));  // a local folder: no checker needed
    // The call also fills freeSizeMB, which the next line checks.
    EXPECT_GT(volume.GetFreeSizeMB(true), 0u);
    EXPECT_TRUE(volume.freeSizeMB.has_value());
}

}  // namespace
