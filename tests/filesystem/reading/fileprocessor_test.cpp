// Choosing a camera's record file by time or as its last file, over a hand-made catalogue.
#include <gtest/gtest.h>

#include "archive_writer/records/records_writer.h"
#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/catalogue/dir.h"
#include "filesystem/index/hournames.h"
#include "filesystem/reading/fileprocessor.h"
#include "filesystem/reading/readerengine.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

constexpr int64_t kHour = 3600000;
// This is a whole multiple of kHour, so an entry that begins here has itself as its hour.
constexpr int64_t kNine = 1788332400000;  // 2026-09-02 09:00 Berlin

// An engine with one volume and a catalogue for camera 1 only. The tests fill m_dir directly, so
// an entry can exist without its record file. Any other camera gets a null catalogue.
class FakeEngine : public IReaderEngine {
public:
    explicit FakeEngine(std::string root) : m_volume(true, std::move(root), true) {}
    std::string GetName() const override { return "Player"; }
    int32_t Kind() const override { return 4; }
    std::shared_ptr<SentaraFileSystem::Dir> FindChannelDir(int32_t camera) override {
        return camera == 1 ? m_dir : nullptr;
    }
    std::string FileName(const SentaraFileSystem::DirEntry& e, int32_t camera) const override {
        return EntryFileName(camera, e, false, '_');
    }
    std::string EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& e, bool isProtected,
                              char letter) const override {
        // Protected names take the hour as a local time value, while record names take it as the
        // text of the hour folder.
        if (isProtected) return m_volume.GetProtectedFileName(camera, e.fileNumber, Local(static_cast<int64_t>(e.hourTime)), letter);
        return m_volume.GetRecordFileName(camera, e.fileNumber, FormatArchiveTime(e.hourTime), letter);
    }
    std::string CameraObjectType(int32_t) const override { return "CAM"; }
    std::vector<Volume> Volumes() const override { return {m_volume}; }
    std::size_t GetVolumesCount() const override { return 1; }

    std::shared_ptr<SentaraFileSystem::Dir> m_dir = std::make_shared<SentaraFileSystem::Dir>();
    Volume m_volume;
};

// Supplies the abstract parts of FileProcessor and hands out HourFolder(), so a test can see in
// which folder the chosen file was found.
class Processor : public FileProcessor {
public:
    using FileProcessor::FileProcessor;
    std::string GetName() const override { return "FILEREADER"; }
    bool IsOpen() override { return false; }
    std::string Folder() { return HourFolder(); }
};

class FileChoice : public ::testing::Test {
protected:
    // Members are built in declaration order: the registry and the time zone come before the
    // folder, and the folder before the engine that takes its path. Keep that order when adding
    // members, as folder names are formatted in local time.
    FileChoice() : tz("Europe/Berlin"), folder(PrivateFolder("volume")), engine(folder.string()) {}
    ~FileChoice() override {
        // The observer set by a test captures that test's local variables by reference. It must be
        // gone before another test logs, or it would write into a dead vector.
        SentaraFileSystem::SetLogObserverForTest(nullptr);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // An entry of camera 1; with `write` its record file exists in `hourFolder` (default: its hour).
    SentaraFileSystem::DirEntry Add(int32_t number, int64_t begin, int64_t end, bool write, std::string hourFolder = {}) {
        SentaraFileSystem::DirEntry e;
        e.start = static_cast<uint64_t>(begin);
        e.finish = static_cast<uint64_t>(end);
        e.fileNumber = number;
        // Rounds down to the full hour: a begin of kNine + 600000 gives kNine. This works on UTC
        // milliseconds and still matches Berlin's hours, because that zone is a whole number of
        // hours from UTC.
        e.hourTime = static_cast<uint64_t>(begin - (begin % kHour));
        e.camera = 1;
        // The entry goes into the catalogue whether or not a file is written, which is how the
        // tests make entries whose file is absent.
        engine.m_dir->AddEntry(e);
        if (write) {
            if (hourFolder.empty()) hourFolder = FormatArchiveTime(e.hourTime);
            // The path comes from the same volume object that the engine hands out, so the file
            // lies exactly where the processor will look for it.
            const std::string path = engine.m_volume.GetRecordFileName(1, number, hourFolder, '_');
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            archive_writer::WriteCompanionFile(path);  // any bytes: only existence is asked
        }
        return e;
    }

    TempRegistry registry;
    ScopedTz tz;
    std::filesystem::path folder;
    FakeEngine engine;
};

}  // namespace

TEST_F(FileChoice, NoCatalogueAnswersNothing) {
    // Camera 2 has no catalogue in FakeEngine, so both lookups must cope with a null directory and
    // leave the current entry empty.
    Processor p(2, &engine, engine.Volumes());
    EXPECT_EQ(p.FindFileForTime(Local(kNine), 0), 0);
    EXPECT_EQ(p.SelectLastEntry(), 0);
    EXPECT_TRUE(p.CurrentEntry().IsEmpty());
}

TEST_F(FileChoice, MissingFilesAreDroppedOneByOne) {
    std::vector<std::string> removed;
    SentaraFileSystem::SetLogObserverForTest([&](SentaraFileSystem::LogLevel, const std::string& text) {
        if (text.find("Removing file") != std::string::npos) removed.push_back(text);
    });
    Add(1, kNine, kNine + 60000, false);
    Add(2, kNine + 120000, kNine + 180000, false);
    Add(3, kNine + 240000, kNine + 300000, false);
    Processor p(1, &engine, engine.Volumes());
    // A single call works through all three entries: each one whose file is absent is removed with
    // a log line and the search moves on, until the catalogue is empty and the answer is 0.
    EXPECT_EQ(p.FindFileForTime(Local(kNine), 0), 0);
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_TRUE(engine.m_dir->GetFirstEntry(true).IsEmpty());
}

TEST_F(FileChoice, FileInTheDateFolderIsFound) {
    // The entry's hour folder would be "02-09-26 09", but the file is written to the folder named
    // by date alone. The lookup has to try that one too, and HourFolder() must then report the
    // folder that was really used.
    Add(5, kNine + 1000, kNine + 60000, true, "02-09-26");
    Processor p(1, &engine, engine.Volumes());
    EXPECT_EQ(p.FindFileForTime(Local(kNine + 2000), 0), 1);
    EXPECT_EQ(p.Folder(), "02-09-26");
    EXPECT_EQ(p.FileNumber(), 5);
}

TEST_F(FileChoice, KindThreeTellsInsideFromGap) {
    Add(1, kNine, kNine + 60000, true);
    Add(2, kNine + 600000, kNine + 660000, true);
    Processor p(1, &engine, engine.Volumes());
    EXPECT_EQ(p.FindFileForTime(Local(kNine + 30000), 3), 2) << "inside the first entry";
    // The gap runs from 60000 to 600000. At 90000 the first entry's end is 30000 away and the
    // second entry's begin 510000, so file 1 is chosen.
    EXPECT_EQ(p.FindFileForTime(Local(kNine + 90000), 3), 1) << "in the gap, nearer the first entry's end";
    EXPECT_EQ(p.FileNumber(), 1);
    // The answer 2 is therefore not limited to times inside an entry: a time before the first
    // entry gets it as well.
    EXPECT_EQ(p.FindFileForTime(Local(kNine - 50000), 3), 2) << "before the first entry";
    // The same time as in the gap case above, but kind 2 looks only forward and so lands on file
    // 2.
    EXPECT_EQ(p.FindFileForTime(Local(kNine + 90000), 2), 1);
    EXPECT_EQ(p.FileNumber(), 2) << "kind 2: the first entry from the time";
    // An unknown kind finds nothing, even though both files exist.
    EXPECT_EQ(p.FindFileForTime(Local(kNine + 90000), 7), 0);
}

TEST_F(FileChoice, LastEntryAndItsMissingFile) {
    Add(1, kNine, kNine + 60000, true);
    Add(2, kNine + 600000, kNine + 660000, false);
    Processor p(1, &engine, engine.Volumes());
    // Unlike the search by time, this neither removes the entry without a file nor falls back to
    // entry 1, whose file is there.
    EXPECT_EQ(p.SelectLastEntry(), 0);
    EXPECT_TRUE(p.CurrentEntry().IsEmpty());
    EXPECT_FALSE(engine.m_dir->GetLastEntry(true).IsEmpty()) << "the entry stays";
}

TEST_F(FileChoice, RecordPaths) {
    Processor p(1, &engine, engine.Volumes());
    EXPECT_EQ(p.GetRecordFilePath(7, "02-09-26 09"), "") << "no current volume";
    Add(1, kNine, kNine + 60000, true);
    // Choosing a file is what sets the current volume and entry. The paths below are built from
    // them, so this has to succeed first.
    ASSERT_EQ(p.FindFileForTime(Local(kNine), 0), 1);
    // The name is made of file number 7, the letter '_' and camera 1 written with two digits. File
    // 7 need not exist, as only the path is formed.
    EXPECT_EQ(p.GetRecordFilePath(7, "02-09-26 09"), folder.string() + "/02-09-26 09/7._01");
    TSS now;
    CalendarTime::SetNow(now);
    // An empty folder argument is replaced by today's date folder, not by the hour of the current
    // entry.
    EXPECT_EQ(p.GetRecordFilePath(7, ""), folder.string() + "/" + CalendarTime::DateString(now) + "/7._01");
    // The protected name takes its hour from the current entry, here kNine, and puts it in the
    // file name instead of in a folder.
    EXPECT_EQ(p.GetProtectedFilePath(7), folder.string() + "/PROTECTED/02-09-26 09 7._01");
    EXPECT_EQ(p.GetLogPrefix(), "Player[FILEREADER]");
}
