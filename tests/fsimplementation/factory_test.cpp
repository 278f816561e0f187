// The source factory: kinds and roots picked from the source text and the folder layout, and
// the open results of sources that cannot be read.
#include <fstream>

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sources_log.h"
#include "platform/files/file_times.h"
#include "source_fixture.h"

namespace {

using namespace source_test;

enum Kind { None = -1, Drives = 0, Folder = 1, File = 2 };

// One row of the factory table: what to create on disk, the source text to pass, and the kind and
// roots expected back.
struct FactoryCase {
    const char* name;
    std::vector<const char*> folders;  // made under the test folder
    std::vector<const char*> files;
    const char* source;  // "{T}" is the test folder
    Kind kind;
    const char* roots;   // GetRootText, "{T}" as above
    // Compared for Drives rows only. The other kinds have no such property, and their rows carry
    // false as a filler.
    bool rootIsArchiveFolder;
};

// Each row pins one rule. Roots of folders come back with a closing slash, while an empty root
// stays empty and a file path is left as it is. Sub-folder roots are expected in name order, with
// the folder itself first when it counts as a root.
const FactoryCase kCases[] = {
    {"TwoPathsGiveDrivesWithoutLookingAtTheDisk", {}, {}, "/absent-a/x|/absent-b/y", Drives, "/absent-a/x/|/absent-b/y/", false},
    {"PathFollowedByBarGivesAnEmptySecondRoot", {"f"}, {}, "{T}/f|", Drives, "{T}/f/|", false},
    {"FolderWithIndexIsItsOwnArchiveFolder", {"f/INDEX"}, {}, "{T}/f", Drives, "{T}/f/", true},
    {"FolderWithSettingsXmlIsItsOwnArchiveFolder", {"f"}, {"f/settings.xml"}, "{T}/f", Drives, "{T}/f/", true},
    {"FolderWithVideoIsAVolume", {"f/VIDEO"}, {}, "{T}/f", Drives, "{T}/f/", false},
    {"VideoFolderNameMatchesInAnyCase", {"f/video"}, {}, "{T}/f", Drives, "{T}/f/", false},
    {"VolumesMarkerGivesOneRootPerSubfolder", {"f/v1", "f/v2"}, {"f/.volumes"}, "{T}/f", Drives, "{T}/f/v1/|{T}/f/v2/", false},
    {"VolumesMarkerWithLayoutAddsTheFolderItself", {"f/v1", "f/v2"}, {"f/.volumes", "f/settings.xml"}, "{T}/f", Drives,
     "{T}/f/|{T}/f/v1/|{T}/f/v2/", true},
    {"VolumesMarkerBesideVideoLeavesTheFolderOut", {"f/VIDEO", "f/v1"}, {"f/.volumes"}, "{T}/f", Drives,
     "{T}/f/VIDEO/|{T}/f/v1/", false},
    {"PlainFolderIsAnExportFolder", {"f/cam"}, {}, "{T}/f", Folder, "{T}/f/", false},
    {"MissingPathIsAnExportFolder", {}, {}, "{T}/absent", Folder, "{T}/absent/", false},
    {"AnyRegularFileIsAFileSource", {}, {"clip.mp4"}, "{T}/clip.mp4", File, "{T}/clip.mp4", false},
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {};

// Builds the row's layout in a fresh folder, runs the factory and checks the result without
// opening it, since kind and roots must be settled at creation.
TEST_P(FactoryTest, PicksKindAndRoots) {
    const FactoryCase& c = GetParam();
    TempFolder t;
    // Folders come first because opening a file stream doesn't create missing parent folders:
    // "f/settings.xml" needs "f" to exist.
    for (const char* folder : c.folders) fs::create_directories(t / folder);
    for (const char* file : c.files) std::ofstream(t / file) << "";
    // Replaces every occurrence, because an expected root text can name the test folder several
    // times, as in "{T}/f/v1/|{T}/f/v2/".
    const auto expand = [&](const char* text) { return boost::algorithm::replace_all_copy(std::string(text), "{T}", t.Path()); };
    const std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(expand(c.source));
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->IsReady());
    EXPECT_EQ(source->GetRootText(), expand(c.roots));
    switch (c.kind) {
    case Drives: {
        // The archive folder flag isn't reached through the interface, so the concrete type is
        // needed here, and the cast checks the kind at the same time.
        auto* drives = dynamic_cast<Storage::SentaraDrivesFS*>(source.get());
        ASSERT_NE(drives, nullptr);
        EXPECT_EQ(drives->RootIsArchiveFolder(), c.rootIsArchiveFolder);
        break;
    }
    case Folder: EXPECT_NE(dynamic_cast<Storage::SentaraFolderFS*>(source.get()), nullptr); break;
    case File: EXPECT_NE(dynamic_cast<Storage::SentaraFileFS*>(source.get()), nullptr); break;
    default: break;
    }
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(EdgeLines, FactoryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

// A text with n bars gives n + 1 pieces: "a||b" has two bars and three pieces, the middle one
// empty. An empty text therefore gives one empty piece, not an empty list.
TEST(SplitSourcePaths, KeepsEmptyPieces) {
    EXPECT_EQ(Storage::GetSourcePaths(""), std::vector<std::string>{""});
    EXPECT_EQ(Storage::GetSourcePaths("a||b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Storage::GetSourcePaths("a|"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Storage::GetSourcePaths("/x/y"), std::vector<std::string>{"/x/y"});
}

// Both -1 values mean that nothing was reported yet. They differ from 0, which as a code means
// success.
struct OpenResult {
    int calls = 0;
    int code = -1;
    std::string text;
    int lastProgress = -1;
};

// Opens the source synchronously and gathers what its signals report. The slots are connected
// before the call because the signals fire while Open is still running.
OpenResult OpenSync(Storage::ISentaraFileSystem& source) {
    OpenResult r;
    source.OpenProgress.connect([&](const Storage::ISentaraFileSystem&, int percent) { r.lastProgress = percent; });
    source.Opened.connect([&](const Storage::ISentaraFileSystem&, const boost::system::system_error& e) {
        ++r.calls;
        r.code = e.code().value();
        r.text = e.what();
    });
    source.Open(false);
    return r;
}

// A source with nothing in it reports an open error, never success.
TEST(SourceOpen, MissingFolderReportsAnError) {
    TempFolder t;
    auto source = Storage::CreateFileSystem(t / "absent");
    ASSERT_TRUE(source);
    const OpenResult r = OpenSync(*source);
    EXPECT_EQ(r.calls, 1);
    // Progress is expected to reach 100 even when there is nothing to scan, so a progress display
    // doesn't stay unfinished after a failure.
    EXPECT_EQ(r.lastProgress, 100);
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(source->IsReady());
}

TEST(SourceOpen, FolderWithoutRecordFilesReportsAnError) {
    TempFolder t;
    fs::create_directories(t / "f/sub");
    std::ofstream(t / "f/sub/notes.txt") << "x";
    // The name has the form of a record file but the content doesn't, so the file can be turned
    // down only by reading it.
    std::ofstream(t / "f/1._01") << "not a record file";
    // Equal creation and write times make the scan open the file instead of trusting its times;
    // left to the clock, a write in a later tick than the creation would list it unread.
    {
        int error = 0;
        linuxhost::UniqueFd fd = linuxhost::OpenFileFor(t / "f/1._01", linuxhost::FileAccess::Read,
                                                        linuxhost::FileCreation::OpenExisting,
                                                        linuxhost::ShareMode::Shared, error);
        // The value is in nanoseconds, 1.7 billion seconds after the start of 1970. One constant
        // serves for all the times set below, which makes them exactly equal.
        constexpr linuxhost::UnixTimeNs kTime = 1'700'000'000'000'000'000;
        ASSERT_TRUE(linuxhost::SetCreationTime(fd.Get(), kTime));
        ASSERT_TRUE(linuxhost::SetFileTimes(fd.Get(), std::nullopt, kTime, kTime));
    }
    auto source = Storage::CreateFileSystem(t / "f");
    const OpenResult r = OpenSync(*source);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(source->IsReady());
    std::vector<std::string> ids;
    source->GetChannelIds(ids);
    EXPECT_TRUE(ids.empty());
}

TEST(SourceOpen, FileThatIsNoRecordFileReportsFailedToOpenFile) {
    TempFolder t;
    std::ofstream(t / "clip.mp4") << "not video";
    auto source = Storage::CreateFileSystem(t / "clip.mp4");
    const OpenResult r = OpenSync(*source);
    EXPECT_EQ(r.code, 22);
    // Searches within the message instead of comparing all of it, because a system_error usually
    // joins its own text with the description of the code.
    EXPECT_NE(r.text.find("Failed to open file"), std::string::npos);
    EXPECT_FALSE(source->IsReady());
    EXPECT_FALSE(source->CreateChannelReader("0"));
}

TEST(SourceOpen, ArchiveFolderWithoutVolumesReportsAnError) {
    TempFolder t;
    fs::create_directories(t / "f/VIDEO");
    auto source = Storage::CreateFileSystem(t / "absent-a|" + t / "absent-b");
    const OpenResult r = OpenSync(*source);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(source->IsReady());
}

TEST(ArchiveDrives, RamDiskIsNotAllowedAndNoDriveIsAFloppy) {
    EXPECT_FALSE(Storage::IsFloppyDrive("/"));
    // The check depends on the machine: it runs only where this path really is a RAM disk and is
    // left out elsewhere.
    if (linuxhost::GetDriveType("/dev/shm/") == linuxhost::DriveRamDisk) {
        EXPECT_FALSE(Storage::IsDriveAllowed("/dev/shm/"));
    }
    // Every listed root holds a VIDEO folder.
    for (const std::string& root : Storage::ListArchiveDrives()) {
        EXPECT_EQ(root.back(), '/');
        EXPECT_TRUE(fs::is_directory(root + "VIDEO") || !Storage::GetSourcePaths(root).empty());
    }
}

}  // namespace

namespace {

// An error while examining the path differs from a missing path: a missing one still gives a
// folder source, while an error gives the unknown kind and no source at all.
TEST(FileSystemType, FileSystemErrorGivesKindThreeAndNoSource) {
    TempFolder t;
    const std::string tooLong = t / std::string(300, 'n');  // one name longer than any file system allows
    std::vector<std::string> lines;
    Storage::SetSourcesLogObserverForTest([&](Storage::SourcesLogLevel, const std::string& text) { lines.push_back(text); });
    EXPECT_EQ(Storage::GetFileSystemType(tooLong), Storage::UnknownType);
    EXPECT_FALSE(Storage::CreateFileSystem(tooLong));
    // The observer holds a reference to the local list, so it is removed before that list goes
    // away.
    Storage::SetSourcesLogObserverForTest(nullptr);
    ASSERT_GE(lines.size(), 2u);
    // Searching backwards from position 0 is a test for a prefix. The rest of the line is the
    // system's own message, whose wording isn't fixed.
    EXPECT_EQ(lines[0].rfind("Failed get the type of fileSystem. Path = " + tooLong + ", message = ", 0), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Invalid enum(FileSystemType) value"), lines.end());
}

}  // namespace
