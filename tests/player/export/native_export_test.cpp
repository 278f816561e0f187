// Native export over real test archives: the free-space check at its exact edge, the undo of a
// failed or cancelled copy, and volumes that share a folder name.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "archive_writer/archive_layout.h"
#include "player/src/export/nativeexport.h"
#include "fsimplementation/sentarafilesystem.h"
#include "misc/time/tss.h"
#include "platform/files/file_copy.h"
#include "scoped_tz.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using Storage::ExportError;
using Storage::ExportTask;

// Runs exports over small generated archives and compares what lands on disk with the source files
// and the writer's own list of records. A test builds an archive in a temporary folder, makes an
// exporter over it, may swap the free-space query or the copy function through CopyPlan(), and
// then calls Export, which blocks until the task has completed. Such hooks must be in place before
// Export, since the copying happens inside that call. The environment here puts the whole process
// on UTC before the first test, so that the wall-clock texts in the tests and the millisecond
// times of the records agree.
class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The zone is set before the caches are reset, so that whatever is cached afterwards is
        // worked out under UTC.
        m_tz = std::make_unique<ScopedTz>("UTC");
        CalendarTime::ResetCachesForTest();
    }
    // Ends the zone override after the last test instead of leaving it to the destruction of the
    // environment object.
    void TearDown() override { m_tz.reset(); }

private:
    std::unique_ptr<ScopedTz> m_tz;
};
// The variable exists for its initializer: registration has to happen before RUN_ALL_TESTS.
// GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Tests declare it first, so it is destroyed last, after the exporter that works on the files
// below it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the generated name over the X characters in place, so the pattern has to
        // be a modifiable string.
        std::string pattern = (fs::temp_directory_path() / "halvik-export-XXXXXX").string();
        // Without a folder of its own a test would work on relative paths in the current
        // directory, so the process stops here.
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path Path() const { return m_path; }

private:
    std::string m_path;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a folder with its bytes, and every folder (bytes "<dir>").
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A missing root gives an empty map, just as an empty folder does; tests that care about the
    // difference check fs::exists.
    if (!fs::exists(root, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : ReadAll(e.path());
    return out;
}

// Two cameras over two hours from the start time. The error is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value, so a failed write is reported and the test
// goes on.
archive_writer::ArchiveResult MakeArchive(const fs::path& out, const std::string& start = "2026-09-02 09:00") {
    archive_writer::ArchiveOptions o;
    o.out = out.string();
    o.start = start;
    o.cameras = 2;
    o.hours = 2;
    o.extras = {"settings", "companions"};
    archive_writer::ArchiveResult r = archive_writer::WriteArchive(o);
    EXPECT_TRUE(r.error.empty()) << r.error;
    return r;
}

// The record files of the period and their companions, relative to the archive, from the writer's
// own list.
std::vector<std::string> ExpectedFiles(const archive_writer::ArchiveResult& archive, int64_t fromMs, int64_t toMs) {
    const std::set<std::string> listed(archive.files.begin(), archive.files.end());
    std::vector<std::string> out;
    for (const auto& [camera, records] : archive.cameras)
        for (const auto& r : records) {
            // A record counts when it overlaps the period: one that begins exactly at toMs is left
            // out, one that ends exactly at fromMs is kept.
            if (!(r.begin < toMs && r.end >= fromMs)) continue;
            out.push_back(r.path);
            const fs::path p(r.path);
            // The companion's name replaces the first letter of the extension with "w":
            // "a/rec.vid" has the extension ".vid", substr(2) leaves "id", and the result is
            // "a/rec.wid". The extension needs at least one letter, or substr throws.
            const std::string companion =
                (p.parent_path() / (p.stem().string() + ".w" + p.extension().string().substr(2))).string();
            // Not every record need have a companion, so the name is added only when the writer
            // listed it.
            if (listed.count(companion)) out.push_back(companion);
        }
    return out;
}

// Milliseconds from 1970-01-01 with the text taken as it stands, without a zone: "1970-01-01
// 00:01:00" gives 60000.
int64_t Ms(const char* text) { return (pt::time_from_string(text) - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds(); }

// Asks for both cameras of MakeArchive; tests about channels overwrite ChannelIds afterwards.
ExportTask Task(const char* from, const char* to) {
    ExportTask t;
    t.ChannelIds = {"1", "2"};
    t.FromTime = pt::time_from_string(from);
    t.ToTime = pt::time_from_string(to);
    return t;
}

struct ExportRun {
    std::shared_ptr<Storage::IPlayerExport> exporter;
    // A non-owning view of the exporter for the calls its interface does not offer; valid while
    // exporter lives, null if the cast fails.
    Storage::SentaraFileSystemNativeExport* native = nullptr;
};

// The source text may name several roots joined by "|". The file system is opened and checked for
// readiness before the exporter is made over it.
ExportRun MakeExporter(const std::string& sourceText) {
    std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(sourceText);
    EXPECT_TRUE(source);
    source->Open(false);
    EXPECT_TRUE(source->IsReady());
    ExportRun run;
    run.exporter = Storage::CreateNativeExport(source);
    run.native = dynamic_cast<Storage::SentaraFileSystemNativeExport*>(run.exporter.get());
    return run;
}

// Use a fresh ExportRun for each call: the slot refers to locals of this function and nothing here
// disconnects it.
ExportError Export(ExportRun& run, const fs::path& destination, const ExportTask& task) {
    std::mutex lock;
    std::condition_variable done;
    std::vector<ExportError> results;
    // Connected before Start, so a task that ends at once cannot complete unheard.
    run.exporter->Completed.connect([&](const Storage::IPlayerExport&, const ExportError& e) {
        std::lock_guard guard(lock);
        results.push_back(e);
        done.notify_all();
    });
    run.exporter->Start(destination.string(), {task});
    {
        std::unique_lock guard(lock);
        // The predicate covers a completion that came before the wait began, as well as spurious
        // wakeups.
        done.wait(guard, [&] { return !results.empty(); });
    }
    // From here on results is read without the lock, so the export has to be over first.
    run.native->Wait();
    // Completion must be reported exactly once, also for failed and cancelled tasks.
    EXPECT_EQ(results.size(), 1u);
    return results.front();
}

// The period lies inside the two hours of the default archive and crosses 10:00, so it touches
// both hours.
constexpr const char* kFrom = "2026-09-02 09:15:00";
constexpr const char* kTo = "2026-09-02 10:05:00";

// Whole clusters of 4096 bytes: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
uint64_t RoundUp(uint64_t size) { return (size + 4095) / 4096 * 4096; }

// The parameter is how many bytes the reported free space falls short of the need.
class SpaceEdge : public ::testing::TestWithParam<int> {};

// The need is the reserve plus every planned file rounded up to whole clusters.
TEST_P(SpaceEdge, ExactNeedPassesOneByteLessWritesNothing) {
    const int missing = GetParam();
    TempFolder tmp;
    const auto archive = MakeArchive(tmp.Path() / "arch");
    // The reserve: 10 << 20 is 10485760 bytes, 10 MiB.
    uint64_t need = 10u << 20;
    const auto files = ExpectedFiles(archive, Ms(kFrom), Ms(kTo));
    ASSERT_GE(files.size(), 4u);
    for (const std::string& f : files) need += RoundUp(fs::file_size(tmp.Path() / "arch" / f));
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    ASSERT_NE(run.native, nullptr);
    // The reported space replaces the real disk's, so the outcome does not depend on the machine.
    // The cluster size given here must match the one in RoundUp, or the computed need is no longer
    // the exact edge.
    run.native->CopyPlan().SetSpaceQuery([&](const fs::path&) {
        return std::optional<Storage::ExportSpace>(Storage::ExportSpace{need - missing, 4096});
    });
    const fs::path dest = tmp.Path() / "out";
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    // Free space equal to the need is enough; the check refuses only when there is less.
    if (missing == 0) {
        EXPECT_EQ(result.kind, 0) << result.text;
        for (const std::string& f : files) EXPECT_TRUE(fs::exists(dest / "arch" / f)) << f;
    } else {
        EXPECT_EQ(result.kind, 2);
        EXPECT_EQ(result.value, 112);
        EXPECT_EQ(result.text, "disk is full: There is not enough space on the disk.");
        // Not even the destination folder may have been created.
        EXPECT_FALSE(fs::exists(dest));
    }
}

// The values 0 and 1 are the two sides of the edge. GoogleTest appends the generated names to the
// test name, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edge, SpaceEdge, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "ExactNeed" : "OneByteShort");
                         });

TEST(NativeExport, CopyFailureAfterTwoFilesRemovesOnlyWhatTheTaskCreated) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const fs::path dest = tmp.Path() / "out";
    // The destination already has a folder that the export also uses, so the undo must tell
    // folders it made from folders it found.
    fs::create_directories(dest / "arch" / "VIDEO");
    std::ofstream(dest / "keep.txt") << "there before";
    std::ofstream(dest / "arch" / "VIDEO" / "notes.txt") << "also there before";
    const auto before = Snapshot(dest);
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    // A plain int is enough, because the test reads it only after Export has waited for the task.
    int calls = 0;
    run.native->CopyPlan().SetCopyFunction([&](const fs::path& src, const fs::path& dst, int out) {
        // Two files are complete when the third copy fails, so there is something to undo. EIO
        // gives kind 4, whereas the ENOSPC of the next test gives kind 2.
        if (++calls == 3) throw fs::filesystem_error("copy", src, dst, std::error_code(EIO, std::generic_category()));
        Storage::ExportHelper::CopyWhole(src, dst, out);
    });
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    EXPECT_EQ(result.kind, 4);
    EXPECT_EQ(result.value, 23);
    // The first failure ends the copying; no further file is tried.
    EXPECT_EQ(calls, 3);
    // The snapshot holds folders as well as bytes, so a leftover empty folder would fail this too.
    EXPECT_EQ(Snapshot(dest), before);
}

// A disk that fills up during the copy is the same result as the free-space check's: kind 2 /
// 112, with what the task wrote removed. /dev/full refuses every write with ENOSPC.
TEST(NativeExport, DiskFullDuringTheCopyIsKind2AndUndoesTheTask) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const fs::path dest = tmp.Path() / "out";
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    int calls = 0;
    run.native->CopyPlan().SetCopyFunction([&](const fs::path& src, const fs::path& dst, int out) {
        // The lambda has to return void, as ASSERT_GE below leaves it with a plain return.
        if (++calls < 3) return Storage::ExportHelper::CopyWhole(src, dst, out);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        try {
            // Only the descriptor is swapped, so the error comes out of the real copy code, with
            // the real source and destination paths.
            Storage::ExportHelper::CopyWhole(src, dst, full);
        } catch (...) {
            ::close(full);
            // Thrown on after the descriptor is closed, since the exporter has to see the original
            // error to report a full disk.
            throw;
        }
        ::close(full);
    });
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    EXPECT_EQ(result.kind, 2) << result.text;
    EXPECT_EQ(result.value, 112);
    EXPECT_EQ(result.text, "disk is full: There is not enough space on the disk.");
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(fs::exists(dest));
}

// While a file is copied it exists only under a hidden temporary name in its own folder; the
// final name appears complete, and no temporary file is left.
TEST(NativeExport, CopiesLandUnderAHiddenTemporaryNameBesideTheirFinalName) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const fs::path dest = tmp.Path() / "out";
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    int calls = 0;
    run.native->CopyPlan().SetCopyFunction([&](const fs::path& src, const fs::path& dst, int out) {
        ++calls;
        // The final name must not exist yet at this point: it appears after the copy function has
        // returned.
        EXPECT_FALSE(fs::exists(dst)) << dst;
        std::vector<std::string> temporary;
        for (const auto& e : fs::directory_iterator(dst.parent_path())) {
            const std::string name = e.path().filename().string();
            // rfind from position 0 is a "starts with" test. For a destination "rec.vid" it
            // accepts a name such as ".rec.vid.1.part".
            if (name.rfind("." + dst.filename().string() + ".", 0) == 0 && e.path().extension() == ".part")
                temporary.push_back(name);
        }
        EXPECT_EQ(temporary.size(), 1u) << dst;
        Storage::ExportHelper::CopyWhole(src, dst, out);
    });
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    ASSERT_EQ(result.kind, 0) << result.text;
    // Guards against a run that copies little or nothing and so never exercises the checks in the
    // hook.
    EXPECT_GE(calls, 4);
    for (const auto& e : fs::recursive_directory_iterator(dest))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// Where the kernel copy is refused (other file systems), reading and writing gives the same bytes.
TEST(NativeExport, TheReadAndWriteRoadGivesTheSameBytes) {
    TempFolder tmp;
    const auto archive = MakeArchive(tmp.Path() / "arch");
    const fs::path dest = tmp.Path() / "out";
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    linuxhost::SetKernelCopyForTest(false);
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    // Switched back before the first ASSERT, because a failing ASSERT leaves the test and later
    // tests would run without the kernel copy.
    linuxhost::SetKernelCopyForTest(true);
    ASSERT_EQ(result.kind, 0) << result.text;
    const auto files = ExpectedFiles(archive, Ms(kFrom), Ms(kTo));
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) EXPECT_EQ(ReadAll(dest / "arch" / f), ReadAll(tmp.Path() / "arch" / f)) << f;
}

// A record file already in the destination is replaced by a new file, never rewritten in place:
// another name for the old file still reads the old bytes.
TEST(NativeExport, AnEarlierCopyIsReplacedWholeNotRewrittenInPlace) {
    TempFolder tmp;
    const auto archive = MakeArchive(tmp.Path() / "arch");
    const auto files = ExpectedFiles(archive, Ms(kFrom), Ms(kTo));
    ASSERT_FALSE(files.empty());
    const fs::path dest = tmp.Path() / "out";
    const fs::path old = dest / "arch" / files.front();
    fs::create_directories(old.parent_path());
    // The temporary stream is closed at the end of this statement, so the old bytes are on file
    // before the link is made and the export starts.
    std::ofstream(old) << "an older, shorter copy";
    // Both names lead to the same file. Writing in place would change the bytes under either name;
    // putting a new file under the first name leaves the second with the old bytes.
    fs::create_hard_link(old, tmp.Path() / "old-name");
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    ASSERT_EQ(result.kind, 0) << result.text;
    EXPECT_EQ(ReadAll(old), ReadAll(tmp.Path() / "arch" / files.front()));
    EXPECT_EQ(ReadAll(tmp.Path() / "old-name"), "an older, shorter copy");
}

// Each named channel must exist: one unknown channel among known ones fails the export as an
// unknown channel alone does, before anything is written.
TEST(NativeExport, AnUnknownChannelAmongKnownOnesFailsAndWritesNothing) {
    // The archive has channels 1 and 2. The unknown one comes last, first, alone, as a non-number,
    // and after all the known ones, so its position must not matter.
    const std::vector<std::vector<std::string>> cases = {{"1", "9"}, {"9", "1"}, {"9"}, {"1", "x"}, {"2", "1", "3"}};
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    for (const auto& channels : cases) {
        // The cases share one destination, which works because each must leave it absent.
        const fs::path dest = tmp.Path() / "out";
        ExportRun run = MakeExporter((tmp.Path() / "arch").string());
        ExportTask task = Task(kFrom, kTo);
        task.ChannelIds = channels;
        const ExportError result = Export(run, dest, task);
        EXPECT_EQ(result.kind, 6) << channels.size() << ": " << result.text;
        EXPECT_EQ(result.value, 1168) << result.text;
        EXPECT_FALSE(fs::exists(dest)) << result.text;
    }
}

// A period that ends where or before it begins is refused; nothing is written.
TEST(NativeExport, AnEmptyOrReversedPeriodIsRefusedAndWritesNothing) {
    // An empty period with equal ends, and one that runs backwards.
    const std::vector<std::pair<const char*, const char*>> cases = {{kFrom, kFrom}, {kTo, kFrom}};
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    for (const auto& [from, to] : cases) {
        const fs::path dest = tmp.Path() / "out";
        ExportRun run = MakeExporter((tmp.Path() / "arch").string());
        const ExportError result = Export(run, dest, Task(from, to));
        EXPECT_EQ(result.kind, 6) << from << " - " << to;
        EXPECT_EQ(result.value, 1168);
        EXPECT_FALSE(fs::exists(dest));
    }
}

// Two exports of different channels into one destination: the hour indexes and the settings
// keep the first export's channels, so the folder reopens with both - exactly as one export of
// both channels would have written it.
TEST(NativeExport, ASecondExportIntoTheSameDestinationMergesIndexesAndSettings) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const fs::path twice = tmp.Path() / "twice";
    const fs::path once = tmp.Path() / "once";
    for (const char* channel : {"1", "2"}) {
        // Each export gets its own exporter, so the second can learn of the first channel's
        // entries only from the destination folder.
        ExportRun run = MakeExporter((tmp.Path() / "arch").string());
        ExportTask task = Task(kFrom, kTo);
        task.ChannelIds = {channel};
        const ExportError result = Export(run, twice, task);
        ASSERT_EQ(result.kind, 0) << result.text;
    }
    ExportRun both = MakeExporter((tmp.Path() / "arch").string());
    ASSERT_EQ(Export(both, once, Task(kFrom, kTo)).kind, 0);
    // Compares names, folders and bytes alike, so merged indexes and settings must match those of
    // the single export to the byte.
    EXPECT_EQ(Snapshot(twice), Snapshot(once));
    std::shared_ptr<Storage::ISentaraFileSystem> reopened = Storage::CreateFileSystem(twice.string());
    ASSERT_TRUE(reopened);
    reopened->Open(false);
    ASSERT_TRUE(reopened->IsReady());
    std::vector<std::string> ids;
    reopened->GetChannelIds(ids);
    // The order counts as well as the content.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
}

TEST(NativeExport, CancelDuringTheCopyUndoesTheTask) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const fs::path dest = tmp.Path() / "out";
    ExportRun run = MakeExporter((tmp.Path() / "arch").string());
    int calls = 0;
    run.native->CopyPlan().SetCopyFunction([&](const fs::path& src, const fs::path& dst, int out) {
        // Cancel is called from inside the copy, and this second file is still copied whole, so
        // the undo has two finished files to remove.
        if (++calls == 2) run.exporter->Cancel();
        Storage::ExportHelper::CopyWhole(src, dst, out);
    });
    const ExportError result = Export(run, dest, Task(kFrom, kTo));
    EXPECT_EQ(result.kind, 1);
    EXPECT_EQ(result.value, 240);
    EXPECT_EQ(calls, 2);  // the next progress step after the second file ends the task
    EXPECT_FALSE(fs::exists(dest));
}

TEST(NativeExport, TwoRootsWithTheSameFolderNameGetTheirOwnLabels) {
    TempFolder tmp;
    const auto a = MakeArchive(tmp.Path() / "a" / "arch", "2026-09-02 09:00");
    const auto b = MakeArchive(tmp.Path() / "b" / "arch", "2026-09-02 12:00");
    // Both roots end in "arch", so their folder names alone would collide in the destination.
    ExportRun run = MakeExporter((tmp.Path() / "a" / "arch").string() + "|" + (tmp.Path() / "b" / "arch").string());
    const fs::path dest = tmp.Path() / "out";
    // The period covers both archives: the first starts at 09:00, the second at 12:00, with two
    // hours each.
    const ExportError result = Export(run, dest, Task("2026-09-02 09:00:00", "2026-09-02 14:00:00"));
    ASSERT_EQ(result.kind, 0) << result.text;
    // The first root keeps the plain name and the second gets "_2". The pointers refer to a and b,
    // which outlive the map.
    const std::map<std::string, std::pair<fs::path, const archive_writer::ArchiveResult*>> volumes = {
        {"arch", {tmp.Path() / "a" / "arch", &a}}, {"arch_2", {tmp.Path() / "b" / "arch", &b}}};
    for (const auto& [label, origin] : volumes) {
        const auto files = ExpectedFiles(*origin.second, Ms("2026-09-02 09:00:00"), Ms("2026-09-02 14:00:00"));
        ASSERT_FALSE(files.empty());
        for (const std::string& f : files) {
            ASSERT_TRUE(fs::exists(dest / label / f)) << label << "/" << f;
            // Comparing with the own origin shows that the two volumes were not swapped.
            EXPECT_EQ(ReadAll(dest / label / f), ReadAll(origin.first / f)) << label << "/" << f;
        }
        EXPECT_TRUE(fs::exists(dest / label / "VIDEO" / "Settings.json"));
    }
    EXPECT_TRUE(fs::exists(dest / ".volumes"));
}

TEST(NativeExport, DestinationInsideTheSourceIsRefusedBeforeAnythingIsWritten) {
    TempFolder tmp;
    MakeArchive(tmp.Path() / "arch");
    const auto before = Snapshot(tmp.Path());
    // The source itself, a folder inside it that does not exist yet, and its parent. The parent is
    // refused too, since the label "arch" below it would lead straight back to the source.
    for (const fs::path& dest : {tmp.Path() / "arch", tmp.Path() / "arch" / "VIDEO" / "x", tmp.Path()}) {
        // The trailing slash checks that the comparison of paths does not depend on how the source
        // is spelled.
        ExportRun run = MakeExporter((tmp.Path() / "arch").string() + "/");
        const ExportError result = Export(run, dest, Task(kFrom, kTo));
        EXPECT_EQ(result.kind, 5) << dest;
        EXPECT_EQ(result.value, 143) << dest;
    }
    // The snapshot covers the whole temporary folder, so it would show a change to the source as
    // well as new files beside it.
    EXPECT_EQ(Snapshot(tmp.Path()), before);
}

}  // namespace
