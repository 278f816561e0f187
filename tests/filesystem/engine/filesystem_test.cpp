// The engine object, its settings and start-up, with the archive written by the test writer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_test_support.h"

namespace {

using engine_test::EngineTest;
using engine_test::GetNumber;
using engine_test::kFileSystemKey;
using engine_test::kVideoKey;
using engine_test::SetNumber;

class EngineSettingsTest : public EngineTest {};

// One case: the value stored before the engine is constructed, an optional second setting it
// depends on, and the value that must be in the settings afterwards.
struct SettingsRow {
    const char* name;
    int32_t stored;        // INT32_MIN: absent
    const char* otherName;
    int32_t otherStored;
    int32_t expectedWrittenBack;
};

TEST_F(EngineSettingsTest, RulesAreAppliedAndWrittenBack) {
    const int32_t absent = INT32_MIN;
    // The rows cover limits and defaults. 5 delete minutes are raised to 10, buffer sizes 0 and -3
    // to 1, and a memory limit of 2 to the buffer size of 8. For MinMaxHoursFromNow, 5 is cut to 1
    // and -2 becomes 0. The rows marked absent expect the default to be stored as well.
    const SettingsRow rows[] = {
        {"FileSystem.DeleteMinutes", 5, nullptr, 0, 10},
        {"FileSystem.DeleteMinutes", 10, nullptr, 0, 10},
        {"FileSystem.WriteBufferSize", 0, nullptr, 0, 1},
        {"FileSystem.WriteBufferSize", -3, nullptr, 0, 1},
        {"FileSystem.WriteBufferMemoryLimit", 2, "FileSystem.WriteBufferSize", 8, 8},
        {"FileSystem.MinMaxHoursFromNow", 5, nullptr, 0, 1},
        {"FileSystem.MinMaxHoursFromNow", 0, nullptr, 0, 0},
        {"FileSystem.MinMaxHoursFromNow", -2, nullptr, 0, 0},
        {"FileSystem.DeleteMinutes", absent, nullptr, 0, 60},
        {"FileSystem.WriteBufferSize", absent, nullptr, 0, 4},
        {"FileSystem.WriteBufferMemoryLimit", absent, nullptr, 0, 4},
        {"FileSystem.FastIndex", absent, nullptr, 0, 1},
        {"FileSystem.MinMaxHoursFromNow", absent, nullptr, 0, 1},
    };
    for (const SettingsRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + std::to_string(row.stored));
        properties::ReadWriteConfig config(kFileSystemKey);
        // All five values are cleared for each row, because the engine writes its results back.
        // Otherwise the buffer size 8 of the memory limit row would still be there for the absent
        // row, which expects 4.
        for (const char* name : {"FileSystem.DeleteMinutes", "FileSystem.WriteBufferSize",
                                 "FileSystem.WriteBufferMemoryLimit", "FileSystem.FastIndex",
                                 "FileSystem.MinMaxHoursFromNow"})
            config.m_writeKey.DeleteValue(name);
        if (row.stored != absent) SetNumber(kFileSystemKey, row.name, row.stored);
        if (row.otherName) SetNumber(kFileSystemKey, row.otherName, row.otherStored);
        { FileSystem engine("Player", nullptr, 50000); }
        // The engine is already destroyed here, so the stored value is what counts. The fallback
        // -999 equals no expected value in the table.
        EXPECT_EQ(GetNumber(kFileSystemKey, row.name, -999), row.expectedWrittenBack);
    }
}

TEST_F(EngineSettingsTest, KindFollowsTheExactClientName) {
    // Case and length both matter: FS, ARCH and GATE give 0, 1 and 2, while fs, Arch, ARCH2 and
    // the empty name all fall to 4, as any other client does.
    const std::pair<const char*, int32_t> rows[] = {{"FS", 0},   {"ARCH", 1},  {"GATE", 2}, {"fs", 4},
                                                    {"Arch", 4}, {"ARCH2", 4}, {"", 4},     {"Player", 4}};
    for (const auto& [name, kind] : rows) {
        FileSystem engine(name, nullptr, 50000);
        EXPECT_EQ(engine.Kind(), kind) << name;
    }
}

TEST_F(EngineSettingsTest, PlayerWritesOnlyOnCommandRecordersMaintain) {
    FileSystem player("Player", nullptr, 50000);
    EXPECT_EQ(player.ArchiveWriteLevel(), FileSystem::WritesCommands);
    EXPECT_EQ(player.LogPrefix(), "[FILESYSTEM][Player]");
    FileSystem recorder("FS", nullptr, 50000);
    EXPECT_EQ(recorder.ArchiveWriteLevel(), FileSystem::WritesMaintenance);
    // This is stored after the first two engines exist, so just the third is constructed with it.
    // That one has the same name as the first, so the drop from WritesCommands to WritesNone comes
    // from the setting alone.
    SetNumber(kFileSystemKey, "FileSystem.ArchiveWrites", 0);
    FileSystem readOnly("Player", nullptr, 50000);
    EXPECT_EQ(readOnly.ArchiveWriteLevel(), FileSystem::WritesNone);
}

TEST_F(EngineSettingsTest, FaceCaptureCamerasStartAboveTheThreshold) {
    FileSystem engine("Player", nullptr, 50000);
    // The constructor's last argument is the threshold, and it is exclusive: 50000 is still a
    // plain camera and 50001 is the first face capture one. Negative numbers are plain cameras
    // too.
    EXPECT_EQ(engine.CameraObjectType(50000), "CAM");
    EXPECT_EQ(engine.CameraObjectType(50001), "CAM_FACECAPTURE");
    EXPECT_EQ(engine.CameraObjectType(-7), "CAM");
}

TEST(EngineHelpers, SplitListDropsEmptyPartsAndDuplicates) {
    // The result is a set, so the second a disappears and the order of the input is lost; the
    // leading and the doubled comma add no empty entry.
    EXPECT_EQ(SplitList(",a,,b,a"), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitList("").empty());
}

TEST(EngineHelpers, CameraTagsReadAsDecimalOrHexMinus60) {
    EXPECT_EQ(CameraFromFileExtension("05"), 5);
    EXPECT_EQ(CameraFromFileExtension("99"), 99);
    // Two decimal digits reach 99, and the hex form carries on from there: 0xA0 is 160, less 60
    // gives 100. A single digit is read as hex as well, so 5 becomes 5 - 60 = -55.
    EXPECT_EQ(CameraFromFileExtension("A0"), 100);  // 0xA0 - 60
    EXPECT_EQ(CameraFromFileExtension("5"), -55);
}

// --- start-up ---

class EngineStartTest : public EngineTest {
protected:
    // Collects the finished calls of Init. They can come from another thread, hence the mutex. The
    // callback holds a pointer to this object, so a test has to wait for a pending call before the
    // receiver goes out of scope.
    struct Receiver {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<FileSystem::EInitializeState, FileSystem::DriveSet>> calls;
        FileSystem::FinishedReceiver Make() {
            return [this](FileSystem::EInitializeState state, const FileSystem::DriveSet& drives) {
                std::lock_guard lock(mutex);
                calls.emplace_back(state, drives);
                // Notifying under the lock keeps a waiting test from returning, and destroying the
                // condition variable, while this call is still using it.
                changed.notify_all();
            };
        }
        // Counts calls that came before the wait too, so it can be used at any time after Init.
        // There is no time limit: a call that never comes hangs the test.
        void WaitFor(std::size_t n) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return calls.size() >= n; });
        }
    };
};

TEST_F(EngineStartTest, SameDrivesAgainReportsTheCurrentStateAtOnce) {
    const auto o = Options(2, 1, 2);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    const auto drives = Drives(o);
    // Without a finished receiver, Init returns when the start is over, so its result can be
    // asserted directly.
    ASSERT_TRUE(engine.Init(drives, nullptr, nullptr, false));
    Receiver receiver;
    EXPECT_TRUE(engine.Init(drives, nullptr, receiver.Make(), false));
    // The list is read without a wait or a lock, because the answer for an unchanged drive set has
    // to arrive before Init returns.
    ASSERT_EQ(receiver.calls.size(), 1u);
    EXPECT_EQ(receiver.calls[0].first, FileSystem::Started);
    EXPECT_EQ(receiver.calls[0].second, drives);
    EXPECT_EQ(engine.GetVolumePaths().size(), 2u);
}

TEST_F(EngineStartTest, EmptySetOnAFreshEngineFails) {
    FileSystem engine("Player", nullptr, 50000);
    Receiver receiver;
    EXPECT_FALSE(engine.Init({}, nullptr, receiver.Make(), false));
    ASSERT_EQ(receiver.calls.size(), 1u);
    EXPECT_EQ(receiver.calls[0].first, FileSystem::Failed);
    EXPECT_TRUE(receiver.calls[0].second.empty());
    // Failed is the answer to this one request; the engine's own state does not move from
    // NotStarted.
    EXPECT_EQ(engine.GetInitState(), FileSystem::NotStarted);
}

TEST_F(EngineStartTest, InitWhileAStartRunsReportsStarting) {
    const auto o = Options(1, 1, 1);
    Write(o);
    // The delay holds the first start back, so that it is still running when the second Init
    // arrives.
    SetNumber("SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem\\Test", "FS.Init.Delay", 1);
    FileSystem engine("Player", nullptr, 50000);
    Receiver first;
    EXPECT_FALSE(engine.Init(Drives(o), nullptr, first.Make(), false));
    Receiver second;
    // A different drive set is asked for, so the answer cannot come from the rule for repeated
    // drives. It is refused at once, with Starting and an empty set.
    EXPECT_FALSE(engine.Init({folder.Path() + "/other"}, nullptr, second.Make(), false));
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].first, FileSystem::Starting);
    EXPECT_TRUE(second.calls[0].second.empty());
    // Waits for the first start before the receivers are destroyed, and shows that the refused
    // request did not disturb it.
    first.WaitFor(1);
    EXPECT_EQ(first.calls[0].first, FileSystem::Started);
}

TEST_F(EngineStartTest, DrivePathIsKeptAsGiven) {
    auto o = Options(1, 1, 1);
    // Lower-case letters make a changed spelling visible: on a case-sensitive file system the
    // upper-cased path would be another folder.
    o.out = folder.Path() + "/lower/archive";
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    Receiver receiver;
    engine.Init({o.out}, nullptr, receiver.Make(), false);
    receiver.WaitFor(1);
    EXPECT_EQ(receiver.calls[0].second, FileSystem::DriveSet{o.out});
    // No upper-cased twin was created beside it.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/LOWER"));
}

TEST_F(EngineStartTest, NewestSettingsFileIsLoadedFirst) {
    auto o = Options(2, 1, 2);
    o.extras = {"settings"};
    Write(o);
    const auto drives = Drives(o);
    // The older file lies on the first drive of the set, so an engine that simply took the first
    // drive's settings would report ten instead of eleven.
    const std::string older = *drives.begin() + "/VIDEO/Settings.json";
    const std::string newer = *std::next(drives.begin()) + "/VIDEO/Settings.json";
    const std::string text = "[\r\n    {\r\n        \"id\": 1,\r\n        \"name\": \"NAME\"\r\n    }\r\n]\r\n";
    for (const auto& [path, name] : {std::pair{older, std::string("ten")}, std::pair{newer, std::string("eleven")}}) {
        std::string body = text;
        body.replace(body.find("NAME"), 4, name);
        // Binary mode keeps the \r\n line ends exactly as they stand in the text.
        std::ofstream(path, std::ios::binary) << body;
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    // The write times are set by hand, two hours and one hour back, because two files written in
    // quick succession could not be told apart reliably by age.
    std::filesystem::last_write_time(older, now - std::chrono::hours(2));
    std::filesystem::last_write_time(newer, now - std::chrono::hours(1));
    const auto olderBytes = engine_test::ReadBytes(older);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(drives, nullptr, nullptr, false));
    EXPECT_EQ(engine.GetChannelSettings(1).name, "eleven");
    // Loading the newer file must not bring the older copy into line with it.
    EXPECT_EQ(engine_test::ReadBytes(older), olderBytes);
}

TEST_F(EngineStartTest, NoMountableDriveFailsAndForgetsTheRequest) {
    FileSystem engine("Player", nullptr, 50000);
    const FileSystem::DriveSet drives{folder.Path() + "/missing1", folder.Path() + "/missing2"};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FileSystem::DriveSet> signalled;
    // The signal passes on the set that was asked for, whereas the finished receiver gets an empty
    // set on failure; both are checked below.
    engine.m_initStateChanged.Connect([&](FileSystem::EInitializeState, const FileSystem::DriveSet& requested) {
        std::lock_guard lock(mutex);
        signalled.push_back(requested);
        changed.notify_all();
    });
    Receiver receiver;
    engine.Init(drives, nullptr, receiver.Make(), false);
    receiver.WaitFor(1);
    {
        // The receiver's call does not prove that the signal has been sent yet, so the signal is
        // waited for separately.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !signalled.empty(); });
    }
    EXPECT_EQ(receiver.calls[0].first, FileSystem::Failed);
    EXPECT_TRUE(receiver.calls[0].second.empty());
    EXPECT_TRUE(engine.GetRequestedDrives().empty());
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0], drives);
    // A missing drive folder must not be created by the attempt to mount it.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/missing1"));
}

TEST_F(EngineStartTest, ProgressIs10_90_100WithoutRebuild) {
    const auto o = Options(2, 2, 2);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    std::vector<int32_t> progress;
    // No receiver is given, so the start is over when Init returns and the progress list can be
    // read without a lock.
    ASSERT_TRUE(engine.Init(Drives(o), [&](int32_t p) { progress.push_back(p); }, nullptr, false));
    EXPECT_EQ(progress, (std::vector<int32_t>{10, 90, 100}));
}

TEST_F(EngineStartTest, InMemoryRebuildReportsItsShareAndWritesNothing) {
    const auto o = Options(2, 2, 2);
    Write(o);
    // This flag asks for the index rebuild at the next start; it must be stored before Init.
    SetNumber(kVideoKey, "IndexRebuilding", 1);
    const auto fast = engine_test::ReadBytes(o.out + "/vol1/VIDEO/INDEX/fastIndex.index");
    FileSystem engine("Player", nullptr, 50000);
    std::vector<int32_t> progress;
    std::vector<uint64_t> reindex;
    engine.m_reindexProgress.Connect([&](uint64_t p) { reindex.push_back(p); });
    ASSERT_TRUE(engine.Init(Drives(o), [&](int32_t p) { progress.push_back(p); }, nullptr, false));
    EXPECT_EQ(progress.front(), 10);
    EXPECT_EQ(progress.back(), 100);
    // An ordinary start reports exactly 10, 90 and 100, so more than three values mean that the
    // rebuild added steps of its own.
    EXPECT_GT(progress.size(), 3u);
    EXPECT_FALSE(reindex.empty());
    EXPECT_EQ(GetNumber(kVideoKey, "IndexRebuilding", -1), 1);  // not ours to reset below maintenance
    EXPECT_EQ(engine_test::ReadBytes(o.out + "/vol1/VIDEO/INDEX/fastIndex.index"), fast);
    std::vector<boost::posix_time::time_period> periods;
    engine.GetIntervals(1, boost::gregorian::date(2026, 9, 2), periods);
    // One period is expected for each record written for camera 1, which shows that the rebuilt
    // index in memory is complete although the file was left alone.
    EXPECT_EQ(periods.size(), last.cameras[1].size());
}

TEST_F(EngineStartTest, DestroyDuringAsyncStartWaitsForIt) {
    const auto o = Options(2, 2, 2);
    Write(o);
    SetNumber("SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem\\Test", "FS.Init.Delay", 1);
    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};
    {
        // The engine is released at the end of this block, while the delayed start is still under
        // way. The flags are declared outside because the callbacks write them, and they are
        // checked without any wait, so both callbacks must have run before the destructor
        // returned.
        auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
        engine->m_initStateChanged.Connect([&](FileSystem::EInitializeState, const FileSystem::DriveSet&) { signalled = true; });
        engine->Init(Drives(o), nullptr, [&](FileSystem::EInitializeState, const FileSystem::DriveSet&) { finished = true; },
                     false);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(signalled);
}

TEST_F(EngineStartTest, NeverStartedEngineEndsCleanly) {
    auto engine = std::make_unique<FileSystem>("Player", nullptr, 50000);
    EXPECT_EQ(engine->GetInitState(), FileSystem::NotStarted);
    // Destroys an engine on which Init was never called; the test passes if the destructor
    // returns.
    engine.reset();
}

}  // namespace
