/*
 * Checks how SourceConfiguration sorts files into kinds, lists the videos under its paths, chooses
 * between a file system and plain files, groups clips into channels, and asks an external tool
 * whether a file is signed. Each test has its own temporary folder, and the tool lookup is pointed
 * into it, so a test decides which tool is found. Small shell scripts act as the tool and write
 * records beside themselves, which the tests read back to see what was run and with what. Clips
 * are made with ffmpeg where real streams and lengths matter; elsewhere a few bytes under the
 * right name are enough.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/applicationsettings.h"
#include "settings/playeroptions.h"
#include "controller/signingkey.h"
#include "controller/sourceconfiguration.h"
#include "fsimplementation/sentarafilesystem.h"
#include "platform/process/debug_output.h"
#include "platform/settings/settings_store.h"
#include "scoped_tz.h"
#include "video/videosource.h"

namespace fs = std::filesystem;

namespace {

// Returns all bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, so callers that depend on the file must check for that.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // the caller goes on. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A stand-in signing tool: records its arguments, its SECRET and its process id beside itself.
void WriteTool(const fs::path& path, const std::string& tail) {
    // The records are written before the tail runs, so they exist even when the tail hangs or
    // kills the script. Each argument takes one line, and the files are named after the script's
    // own path with .args, .secret and .pid added.
    WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s' \"$SECRET\" > \"$0.secret\"\n"
                    "echo $$ > \"$0.pid\"\n" +
                        tail + "\n");
    // A newly written file has no execute permission, and the lookup does not accept a tool
    // without it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

void MakeClip(const fs::path& path, int seconds) {
    fs::create_directories(path.parent_path());
    // The clip has 25 frames a second with a key frame at least every 25, no B-frames and no audio
    // track. The single quotes keep a path with blanks together as one argument.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -t " + std::to_string(seconds) +
                                " -i testsrc=size=160x120:rate=25 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p '" +
                                path.string() + "'";
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class SourceConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplicationSettings::instance().Reset();
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // afterwards the pattern holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "sourceconfig-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The tool lookup starts in a program folder of this test's own.
        m_program = m_dir / "app" / "bin";
        fs::create_directories(m_program);
        SourceConfiguration::SetProgramFolderForTests(m_program.string());
    }
    void TearDown() override {
        // The program folder and the settings belong to the whole process, so both are put back
        // before the next test.
        SourceConfiguration::SetProgramFolderForTests({});
        QApplicationSettings::instance().Reset();
        std::error_code ec;
        // With the error code, a folder that cannot be removed does not throw out of the teardown.
        fs::remove_all(m_dir, ec);
    }
    QFileInfo Info(const fs::path& path) const { return QFileInfo(QString::fromStdString(path.string())); }

    fs::path m_dir;
    fs::path m_program;
};

TEST_F(SourceConfigurationTest, FileKindTable) {
    // Kind 0 is a video file, 2 a titles file and 3 anything else. Case is ignored and only the
    // last extension counts, so "a.mp4.part" is 3.
    struct Case { const char* name; int kind; };
    const Case cases[] = {
        {"a.Mp4", 0}, {"a.mp4", 0}, {"a.AVI", 0}, {"a.mkv", 0}, {"a.asf", 0}, {"a.flv", 0}, {"a.mov", 0},
        {"a.srt", 2}, {"a.SRT", 2}, {"a.txt", 3}, {"a.mp4.part", 3}, {"noext", 3}, {"a.webm", 3},
    };
    for (const Case& c : cases) {
        WriteFile(m_dir / c.name, "x");
        EXPECT_EQ(SourceConfiguration::FileKind(Info(m_dir / c.name)), c.kind) << c.name;
    }
    // The name alone does not decide: a folder with a video extension and a file that does not
    // exist are both kind 3.
    fs::create_directories(m_dir / "folder.mp4");
    EXPECT_EQ(SourceConfiguration::FileKind(Info(m_dir / "folder.mp4")), 3);
    EXPECT_EQ(SourceConfiguration::FileKind(Info(m_dir / "missing.mp4")), 3);
}

TEST_F(SourceConfigurationTest, WhichSetupsMakeAFileSystem) {
    WriteFile(m_dir / "clip.mp4", "not really a video");
    WriteFile(m_dir / "record.bin", "an archive file");
    fs::create_directories(m_dir / "folder");
    // Plain video mode makes no file system for any of these paths, and single-file mode makes one
    // only if the file is not a video. The contents do not matter yet: record.bin holds ordinary
    // text and still gets one.
    struct Case { fs::path path; ESourceMode mode; bool made; };
    const Case cases[] = {
        {m_dir / "folder", SOURCE_AVI_FILES, false},
        {m_dir / "clip.mp4", SOURCE_AVI_FILES, false},
        {m_dir / "record.bin", SOURCE_AVI_FILES, false},
        {m_dir / "clip.mp4", SOURCE_FILE, false},
        {m_dir / "record.bin", SOURCE_FILE, true},
        {m_dir / "folder", SOURCE_FOLDER, true},
    };
    for (const Case& c : cases) {
        SourceConfiguration configuration;
        configuration.Setup(c.path.string(), c.mode, PlayerOptions());
        EXPECT_EQ(configuration.GetFileSystem() != nullptr, c.made) << c.path << " mode " << c.mode;
        // The paths are reported whether or not a file system was made.
        EXPECT_EQ(configuration.Paths(), c.path.string());
    }
}

TEST_F(SourceConfigurationTest, PathsKeepForwardSlashesAndSeparators) {
    SourceConfiguration configuration;
    // Neither folder exists, so the text must come back as given, including the slash at the end.
    configuration.Setup("/a/b|/c/d/", SOURCE_AVI_FILES, PlayerOptions());
    EXPECT_EQ(configuration.Paths(), "/a/b|/c/d/");
}

TEST_F(SourceConfigurationTest, AddFileRecord) {
    const fs::path clip = m_dir / "Cam 1 2025-12-16 13-45-00_000.mp4";
    const fs::path dotted = m_dir / "my.clip.MKV";
    const fs::path titles = m_dir / "clip.srt";
    for (const fs::path& p : {clip, dotted, titles}) WriteFile(p, "x");
    std::vector<VideoChannelInfo> files;
    SourceConfiguration::AddFile(files, Info(clip), false);
    SourceConfiguration::AddFile(files, Info(dotted), false);
    SourceConfiguration::AddFile(files, Info(titles), false);
    // Without the last flag, a titles file and a folder are dropped silently, which leaves two
    // records from four calls.
    SourceConfiguration::AddFile(files, Info(m_dir), false);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].channelName, L"Cam 1 2025-12-16 13-45-00_000");
    EXPECT_EQ(files[0].channelId, L"Cam 1 2025-12-16 13-45-00_000");
    EXPECT_EQ(files[0].filePath, clip.string());
    // A new record starts with no stream chosen, shown by index -1, and with no time span.
    EXPECT_EQ(files[0].video.index, -1);
    EXPECT_EQ(files[0].audio.index, -1);
    EXPECT_FALSE(files[0].hasAudio);
    EXPECT_FALSE(files[0].watermarked);
    EXPECT_EQ(files[0].span.start, 0);
    // Only the last extension is cut off, so the dot inside the name stays.
    EXPECT_EQ(files[1].channelName, L"my.clip");
    EXPECT_EQ(files[1].channelId, L"my.clip");
    // Any kind: the caller vouches for the file.
    SourceConfiguration::AddFile(files, Info(titles), true);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].channelId, L"clip");
}

TEST_F(SourceConfigurationTest, ListingWalksSubfoldersAndTakesVideoFilesOnly) {
    const fs::path root = m_dir / "videos";
    for (const char* name : {"a.mp4", "sub/b.MKV", "sub/deeper/c.avi", "c.srt", "d.txt", "sub/e.mp4.tmp"})
        WriteFile(root / name, "x");
    WriteFile(m_dir / "single.mov", "x");
    SourceConfiguration configuration;
    // The bar separates two paths: the folder is walked, while the file is taken directly.
    configuration.Setup(root.string() + "|" + (m_dir / "single.mov").string(), SOURCE_AVI_FILES, PlayerOptions());
    std::vector<std::string> paths;
    for (const VideoChannelInfo& r : configuration.ListVideoFiles()) paths.push_back(r.filePath);
    const std::vector<std::string> want = {(root / "a.mp4").string(), (root / "sub/b.MKV").string(),
                                           (root / "sub/deeper/c.avi").string(), (m_dir / "single.mov").string()};
    // The lists are compared unsorted, so order counts too: paths as given, and within the tree
    // a.mp4, then sub, then sub/deeper.
    EXPECT_EQ(paths, want);
}

TEST_F(SourceConfigurationTest, PortableStartsWithoutPaths) {
    fs::create_directories(m_dir / "folder");
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.CurrentProfile().SourceMode = SOURCE_AVI_FILES;
    // The settings name an existing folder, so empty paths below can only come from the portable
    // option.
    settings.SetVideoFolders(SOURCE_AVI_FILES, {(m_dir / "folder").string()});
    settings.SaveCurrentProfile = false;
    PlayerOptions options;
    options.portable = true;
    SourceConfiguration configuration(options);
    EXPECT_EQ(configuration.Paths(), "");
    EXPECT_EQ(configuration.GetFileSystem(), nullptr);
    EXPECT_TRUE(configuration.GetSources().empty());
    EXPECT_FALSE(configuration.HasVideo());
}

TEST_F(SourceConfigurationTest, AFolderThatIsNoRecordFolderCountsAsNoFileSystem) {
    fs::create_directories(m_dir / "plain");
    WriteFile(m_dir / "plain" / "notes.txt", "x");
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.CurrentProfile().SourceMode = SOURCE_FOLDER;
    settings.SetVideoFolders(SOURCE_FOLDER, {(m_dir / "plain").string()});
    settings.SaveCurrentProfile = false;
    // The braces are needed: with round brackets this line would declare a function instead of an
    // object.
    SourceConfiguration folder{PlayerOptions()};
    // Folder mode makes a file system first. Once it fails to open as a record folder it is
    // dropped, and OpenError keeps the reason.
    EXPECT_EQ(folder.GetFileSystem(), nullptr);
    EXPECT_NE(folder.OpenError().find("did not open"), std::string::npos);
    EXPECT_TRUE(folder.GetSources().empty());

    // Drives never fall back: the failure stays with the file system.
    settings.CurrentProfile().SourceMode = SOURCE_DISK;
    settings.SetVideoFolders(SOURCE_DISK, {(m_dir / "plain").string()});
    SourceConfiguration drives{PlayerOptions()};
    // In drive mode a non-null file system therefore does not mean success; HasVideo tells whether
    // there is anything to play.
    EXPECT_NE(drives.GetFileSystem(), nullptr);
    EXPECT_FALSE(drives.HasVideo());
}

// ---- the signing tool ----

TEST_F(SourceConfigurationTest, SigningToolLookup) {
    EXPECT_TRUE(SourceConfiguration::FindSigningTool(QString::fromStdString(m_program.string())).isEmpty());
    // Not executable: not a tool.
    WriteFile(m_program / "watermark", "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(SourceConfiguration::FindSigningTool(QString::fromStdString(m_program.string())).isEmpty());
    // Removing the file leaves Modules as the only place where the next lookup can find a tool.
    fs::remove(m_program / "watermark");
    WriteTool(m_dir / "app" / "Modules" / "watermark", "exit 0");
    EXPECT_EQ(SourceConfiguration::FindSigningTool(QString::fromStdString(m_program.string())).toStdString(),
              (m_dir / "app" / "Modules" / "watermark").string());
    // Both places now hold a tool, and the program folder comes before ../Modules.
    WriteTool(m_program / "watermark", "exit 0");
    EXPECT_EQ(SourceConfiguration::FindSigningTool(QString::fromStdString(m_program.string())).toStdString(),
              (m_program / "watermark").string());
}

TEST_F(SourceConfigurationTest, MissingToolMeansUnsignedAndNoProcess) {
    // With a key stored, a missing key cannot be the reason for the unsigned mark.
    ASSERT_TRUE(signing::StoreSigningKey("ABCDEFGHIJKLMNOPQRSTUVWX"));
    WriteFile(m_dir / "clip.mp4", "x");
    // Neither in the program folder nor in ../Modules: a tool in the wrong place is never run.
    const fs::path misplaced = m_program / "Modules" / "watermark";
    // This tool would answer "signed" and leave a .pid file, so running it by mistake would show
    // up in both checks.
    WriteTool(misplaced, "exit 0");
    std::vector<VideoChannelInfo> files;
    SourceConfiguration::AddFile(files, Info(m_dir / "clip.mp4"), false);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].watermarked);
    EXPECT_FALSE(fs::exists(misplaced.string() + ".pid"));
}

TEST_F(SourceConfigurationTest, ToolExitCodeDecides) {
    const std::string key = "QWERTYUIOPASDFGHJKLZXCVB";
    ASSERT_TRUE(signing::StoreSigningKey(key));
    const fs::path clip = m_dir / "my clip.mp4";
    WriteFile(clip, "x");
    struct Case { fs::path tool; const char* tail; bool signed_; };
    // Only exit code 0 means signed. Other codes count as unsigned, and so does a tool that is
    // ended by a signal.
    const Case cases[] = {
        {m_program / "watermark", "exit 1", false},
        {m_program / "watermark", "exit 0", true},
        {m_dir / "app" / "Modules" / "watermark", "exit 0", true},
        {m_program / "watermark", "exit 2", false},
        {m_program / "watermark", "kill -9 $$", false},
    };
    for (const Case& c : cases) {
        // Clearing the folder in each round removes the previous tool and its records. Without
        // this, the third case would find the tool left in the program folder and never reach the
        // one in Modules.
        fs::remove_all(m_dir / "app");
        fs::create_directories(m_program);
        WriteTool(c.tool, c.tail);
        EXPECT_EQ(SourceConfiguration::CheckSigned(Info(clip)), c.signed_) << c.tool << " " << c.tail;
        // Verbose, verify, the file: the key is never on the command line, only in SECRET.
        EXPECT_EQ(ReadFile(c.tool.string() + ".args"), "-V\n-v\n" + clip.string() + "\n");
        EXPECT_EQ(ReadFile(c.tool.string() + ".secret"), key);
    }
}

TEST_F(SourceConfigurationTest, EmptyKeyStartsNoProcess) {
    // This test stores no key. The tool would answer "signed", so the unsigned mark together with
    // the missing .pid file shows that it was not started.
    WriteTool(m_program / "watermark", "exit 0");
    WriteFile(m_dir / "clip.mp4", "x");
    EXPECT_FALSE(SourceConfiguration::CheckSigned(Info(m_dir / "clip.mp4")));
    EXPECT_FALSE(fs::exists(m_program / "watermark.pid"));
}

TEST_F(SourceConfigurationTest, HangingToolIsKilledAndCountsAsUnsigned) {
    const fs::path tool = m_program / "watermark";
    // exec puts sleep in the shell's own process, so the recorded id is that of the process that
    // hangs. Without it, killing the shell would leave sleep running as a separate child.
    WriteTool(tool, "exec sleep 60");
    WriteFile(m_dir / "clip.mp4", "x");
    const QString toolPath = QString::fromStdString(tool.string());
    // The limit is 500 ms against a sleep of 60 s, so the answer must come from the timeout.
    EXPECT_FALSE(SourceConfiguration::RunSigningTool(toolPath, Info(m_dir / "clip.mp4"), "KEY", 500));
    // The script wrote its id before it began to sleep. A killed child that nobody had waited for
    // would still have an entry under /proc, so the check below covers both steps.
    const std::string pid = ReadFile(tool.string() + ".pid");
    ASSERT_FALSE(pid.empty());
    // Killed and reaped: no process of that id is left.
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

TEST_F(SourceConfigurationTest, RealSigningToolVerifiesASignedFile) {
    const fs::path tool = fs::path(HALVIK_WATERMARK_EXE);
    ASSERT_TRUE(fs::exists(tool)) << tool;
    // The copy goes where the lookup starts, so CheckSigned runs the real tool by the normal
    // route.
    fs::copy_file(tool, m_program / "watermark");
    const std::string key = "ZYXWVUTSRQPONMLKJIHGFEDC";
    ASSERT_TRUE(signing::StoreSigningKey(key));
    const fs::path clip = m_dir / "signed.mp4";
    WriteFile(clip, "some video bytes");
    // The file is signed by calling the tool directly, with the key set only in that command's
    // environment.
    const std::string sign = "SECRET=" + key + " '" + tool.string() + "' -s '" + clip.string() + "' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    EXPECT_TRUE(SourceConfiguration::CheckSigned(Info(clip)));
    // The new key differs from the old one only in its last letter. The file is unchanged, so the
    // failed check depends on the key alone.
    ASSERT_TRUE(signing::StoreSigningKey("ZYXWVUTSRQPONMLKJIHGFEDX"));
    EXPECT_FALSE(SourceConfiguration::CheckSigned(Info(clip)));
}

// ---- channels from plain files ----

TEST_F(SourceConfigurationTest, PatternNamedFilesOfOneCameraMakeOneChannelInTimeOrder) {
    // The times in the file names carry no zone, so the zone is fixed to make the expected start
    // values hold anywhere.
    ScopedTz tz("UTC");
    const fs::path root = m_dir / "videos";
    // The later file lists first, so the order must come from the start times.
    MakeClip(root / "Cam 7 2025-12-16 14-45-00_000.mp4", 2);
    MakeClip(root / "z" / "Cam 7 2025-12-16 13-45-00_250.mp4", 2);
    // The titles file shares its base name with a clip, yet it must add neither a listing entry
    // nor a record.
    WriteFile(root / "Cam 7 2025-12-16 13-45-00_250.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
    SourceConfiguration configuration;
    configuration.Setup(root.string(), SOURCE_AVI_FILES, PlayerOptions());
    EXPECT_EQ(configuration.ListVideoFiles().size(), 2u);
    const auto sources = configuration.GetSources();
    ASSERT_EQ(sources.size(), 1u);
    // The sources come back as base pointers, and the single records can be reached only through
    // the video source type.
    auto source = std::dynamic_pointer_cast<filters::VideoSource>(sources[0]);
    ASSERT_TRUE(source);
    // The id is just the camera number from the file name, and the name is the text before the
    // date. Both files agree on these, which is why they share a channel.
    EXPECT_EQ(source->GetId(), L"7");
    EXPECT_EQ(source->GetName(), L"Cam 7");
    ASSERT_EQ(source->RecordCount(), 2u);
    const auto first = source->RecordAt(0);
    const auto second = source->RecordAt(1);
    ASSERT_TRUE(first && second);
    // 2025-12-16 13:45:00.250 and 14:45:00 UTC in ms since 1970.
    EXPECT_EQ(first->span.start, 1765892700250);
    // The starts are 3599750 ms apart: one hour less the 250 ms in the earlier file's name.
    EXPECT_EQ(second->span.start, 1765896300000);
    EXPECT_EQ(first->span.length, 2000);
    EXPECT_EQ(second->span.length, 2000);
    EXPECT_EQ(first->filePath, (root / "z" / "Cam 7 2025-12-16 13-45-00_250.mp4").string());
    EXPECT_FALSE(first->hasAudio);
    EXPECT_TRUE(configuration.HasVideo());
}

TEST_F(SourceConfigurationTest, PlainFileKeepsItsBaseNameAsChannelId) {
    MakeClip(m_dir / "clip.mp4", 1);
    // The extension makes this a video file for the listing, but it holds no readable stream and
    // so must not become a channel.
    WriteFile(m_dir / "broken.mp4", "no video here");
    SourceConfiguration configuration;
    configuration.Setup(m_dir.string(), SOURCE_AVI_FILES, PlayerOptions());
    const auto sources = configuration.GetSources();
    ASSERT_EQ(sources.size(), 1u);
    // Without a camera and date in the name, the base name serves as both id and name.
    EXPECT_EQ(sources[0]->GetId(), L"clip");
    EXPECT_EQ(sources[0]->GetName(), L"clip");
}

TEST_F(SourceConfigurationTest, AFileThatDescribesItsCameraIsGroupedByItsDescription) {
    // The script makes a clip whose container describes its camera. HALVIK_SOURCE_DIR has to come
    // from the build.
    const std::string script = std::string(HALVIK_SOURCE_DIR) + "/tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh";
    const fs::path made = m_dir / "made";
    ASSERT_EQ(std::system(("sh '" + script + "' mkv '" + made.string() + "' 3 >/dev/null").c_str()), 0);
    // The file name says nothing; the container's description names camera 1.
    fs::create_directories(m_dir / "videos");
    // Renaming takes away the camera and time pattern, so the id, the name and the start checked
    // below can come only from inside the file.
    fs::rename(made / "Cam 1 2025-12-16 13-45-00_000.mkv", m_dir / "videos" / "holiday.mkv");
    SourceConfiguration configuration;
    configuration.Setup((m_dir / "videos").string(), SOURCE_AVI_FILES, PlayerOptions());
    const auto sources = configuration.GetSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->GetId(), L"1");
    // Searching backwards from position 0 tests for a prefix, so the name may go on after "Cam 1".
    EXPECT_EQ(sources[0]->GetName().rfind(L"Cam 1", 0), 0u);
    auto source = std::dynamic_pointer_cast<filters::VideoSource>(sources[0]);
    ASSERT_TRUE(source);
    const auto record = source->RecordAt(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->span.start, 1765892700000);
    EXPECT_EQ(record->filePath, (m_dir / "videos" / "holiday.mkv").string());
}

TEST_F(SourceConfigurationTest, AFolderOfVideoFilesGivenAsFolderFindsItsChannels) {
    MakeClip(m_dir / "videos" / "Cam 2 2025-12-16 13-45-00_000.mkv", 1);
    SourceConfiguration configuration;
    configuration.Setup((m_dir / "videos").string(), SOURCE_FOLDER, PlayerOptions());
    ASSERT_NE(configuration.GetFileSystem(), nullptr);
    const auto sources = configuration.GetSources();
    // GetSources finds no records here, drops the file system and turns to the plain video files.
    // The result of GetFileSystem can therefore change across this call and must be asked for
    // again.
    EXPECT_EQ(configuration.GetFileSystem(), nullptr);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->GetId(), L"2");
}

// ---- the signing checks of a listing ----

// A tool that records one line per argument into a file named after its process id, so runs in
// parallel never write over each other, and sleeps as the file's name asks ("sleep3" = 3 s).
void WriteRecordingTool(const fs::path& path) {
    // Arguments end in a zero byte, which no argument can contain, so even a newline in a file
    // name is kept. The third argument is the file's full path, and the patterns look at all of
    // it, folder names included: "good" gives exit code 0, anything else 1. "hang" uses exec so
    // that the recorded id belongs to the sleeping process.
    WriteFile(path, "#!/bin/sh\nd=\"$(dirname \"$0\")/runs\"; mkdir -p \"$d\"\n"
                    "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$d/$$.args\"\n"
                    "env > \"$d/$$.env\"\ndate +%s.%N > \"$d/$$.start\"\n"
                    "case \"$3\" in *sleep3*) sleep 3;; *hang*) exec sleep 60;; esac\n"
                    "case \"$3\" in *good*) exit 0;; *) exit 1;; esac\n");
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// Returns one argument list per run. The order is that of the folder, which is unspecified, so
// callers must sort or compare without regard to order.
std::vector<std::vector<std::string>> RecordedArgv(const fs::path& runs) {
    std::vector<std::vector<std::string>> all;
    for (const auto& entry : fs::directory_iterator(runs)) {
        // Each run also leaves .env and .start files, which would otherwise be read as argument
        // lists.
        if (entry.path().extension() != ".args") continue;
        const std::string bytes = ReadFile(entry.path());
        std::vector<std::string> argv;
        std::size_t start = 0;
        // Each turn cuts at the next zero byte and goes on just behind it. For "-V", "-v" and "f"
        // the zeros are at 2, 5 and 7, and the pieces start at 0, 3 and 6. Bytes after the last
        // zero are ignored.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            argv.push_back(bytes.substr(start, end - start));
        all.push_back(argv);
    }
    return all;
}

TEST_F(SourceConfigurationTest, HostileFileNamesReachTheToolAsOneArgumentEach) {
    const std::string key = "MNBVCXZLKJHGFDSAPOIUYTRE";
    ASSERT_TRUE(signing::StoreSigningKey(key));
    WriteRecordingTool(m_program / "watermark");
    // The names hold quotes, something like a switch, a leading dash, a newline and a command
    // substitution. A shell, or splitting at blanks, would change each of them in some way.
    const std::vector<std::string> names = {
        "good \"quoted\" -s x.mp4", "-good leading dash.mp4", "good with\nnewline.mp4", "bad ' single.mp4",
        "good $(touch pwned).mp4",
    };
    std::vector<QFileInfo> files;
    for (const std::string& name : names) {
        WriteFile(m_dir / "in" / name, "x");
        // The full path is passed, so even the name with a leading dash reaches the tool starting
        // with its folder.
        files.push_back(Info(m_dir / "in" / name));
    }
    const std::string debugLog = (m_dir / "debug.txt").string();
    // The variable alone is not enough; the reload makes the player take it up. Both steps are
    // undone after the check, so later tests do not log into a folder that is gone.
    setenv("HALVIK_DEBUG_OUTPUT", debugLog.c_str(), 1);
    linuxhost::ReloadDebugOutputSetting();
    const std::vector<bool> marks = SourceConfiguration::CheckSignedAll(files);
    unsetenv("HALVIK_DEBUG_OUTPUT");
    linuxhost::ReloadDebugOutputSetting();
    EXPECT_EQ(marks, (std::vector<bool>{true, true, true, false, true}));
    const auto argvs = RecordedArgv(m_program / "runs");
    // One recorded run per file means that no name was skipped and none was split into two calls.
    ASSERT_EQ(argvs.size(), names.size());
    std::vector<std::string> seen;
    for (const auto& argv : argvs) {
        ASSERT_EQ(argv.size(), 3u);
        EXPECT_EQ(argv[0], "-V");
        EXPECT_EQ(argv[1], "-v");
        for (const std::string& arg : argv) EXPECT_EQ(arg.find(key), std::string::npos);
        seen.push_back(argv[2]);
    }
    // The runs are not recorded in listing order, so both lists are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back((m_dir / "in" / name).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(fs::exists(m_program / "pwned"));
    // A relative file is created in the working folder of whatever ran the command, so both the
    // tool's folder and the current one are checked.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    // The key is in the child's environment and nowhere in what the player logged.
    for (const auto& entry : fs::directory_iterator(m_program / "runs"))
        if (entry.path().extension() == ".env")
            EXPECT_NE(ReadFile(entry.path()).find("SECRET=" + key + "\n"), std::string::npos);
    const std::string logged = ReadFile(debugLog);
    // This proves that the command really was logged. Without it, the missing key below would also
    // pass with an empty log.
    EXPECT_NE(logged.find("CheckSigned command = '\"" + (m_program / "watermark").string() + "\" -V -v \""),
              std::string::npos);
    EXPECT_EQ(logged.find(key), std::string::npos);
}

TEST_F(SourceConfigurationTest, KeyStoreOpenToOthersIsNotUsed) {
    ASSERT_TRUE(signing::StoreSigningKey("POIUYTREWQLKJHGFDSAMNBVC"));
    WriteRecordingTool(m_program / "watermark");
    WriteFile(m_dir / "good.mp4", "x");
    // This is the settings document that holds the key. Its permissions decide whether the key may
    // be used.
    const std::string document =
        linuxhost::settings::DocumentPath(linuxhost::settings::Root::CurrentUser, linuxhost::settings::View::View64);
    // The mask keeps only the read, write and execute bits, which must be exactly read and write
    // for the owner.
    ASSERT_EQ((fs::status(document).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(document, fs::perms::group_read, fs::perm_options::add);
    EXPECT_FALSE(SourceConfiguration::CheckSigned(Info(m_dir / "good.mp4")));
    // The tool creates this folder itself when it starts, so its absence shows that no process
    // ran.
    EXPECT_FALSE(fs::exists(m_program / "runs"));
    fs::permissions(document, fs::perms::group_read, fs::perm_options::remove);
    // Key, tool and file are the same as before, so the group's read permission was the only
    // reason for the refusal.
    EXPECT_TRUE(SourceConfiguration::CheckSigned(Info(m_dir / "good.mp4")));
}

TEST_F(SourceConfigurationTest, PoolKeepsListingOrderAndAHangingToolStopsOnlyItsOwnChild) {
    ASSERT_TRUE(signing::StoreSigningKey("LKJHGFDSAPOIUYTREWQMNBVC"));
    WriteRecordingTool(m_program / "watermark");
    // Eight files: the hanging one is stopped at the (shortened) limit, the others answer.
    const std::vector<std::string> names = {"a good sleep3.mp4", "b bad.mp4", "c good sleep3.mp4", "d hang.mp4",
                                            "e good sleep3.mp4", "f good.mp4", "g bad sleep3.mp4", "h good.mp4"};
    std::vector<QFileInfo> files;
    for (const std::string& name : names) {
        WriteFile(m_dir / name, "x");
        files.push_back(Info(m_dir / name));
    }
    // The limit must lie well above the 3 s sleeps, so that those runs can finish, and well below
    // the 60 s of the hanging one.
    SourceConfiguration::SetSigningWaitForTests(8000);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<bool> marks = SourceConfiguration::CheckSignedAll(files);
    // One after another, the runs would need 4 times 3 s plus the 8 s limit, 20 s in all. The
    // bound below leaves 3.5 s above the hang for starting processes on a busy machine.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    SourceConfiguration::SetSigningWaitForTests(0);
    // The marks stand in the order of the names, not in the order in which the runs ended: the
    // quick "f good" still comes sixth.
    EXPECT_EQ(marks, (std::vector<bool>{true, false, true, false, true, true, false, true}));
    // Four 3 s runs one after another would take 12 s; the hang alone costs the 8 s limit.
    EXPECT_LT(seconds, 11.5);
    // Every child is gone: the hanging one was killed, the others ended.
    for (const auto& entry : fs::directory_iterator(m_program / "runs")) {
        // The stem of an .args file is the process id, and taking only this kind checks each run
        // once.
        if (entry.path().extension() != ".args") continue;
        EXPECT_FALSE(fs::exists("/proc/" + entry.path().stem().string())) << entry.path();
    }
}

TEST_F(SourceConfigurationTest, ListingMarksFollowTheirFiles) {
    ASSERT_TRUE(signing::StoreSigningKey("QAZWSXEDCRFVTGBYHNUJMIKO"));
    WriteRecordingTool(m_program / "watermark");
    // Signed and unsigned names alternate in part, so marks shifted by one place would not match.
    for (const char* name : {"1 bad.mp4", "2 good.mp4", "3 good.mkv", "4 bad.avi", "5 good.mov"})
        WriteFile(m_dir / "folder" / name, "x");
    SourceConfiguration configuration;
    configuration.Setup((m_dir / "folder").string(), SOURCE_AVI_FILES, PlayerOptions());
    const auto files = configuration.ListVideoFiles();
    ASSERT_EQ(files.size(), 5u);
    // Each mark is compared with its own file's path, so this holds whatever the listing order is.
    for (const VideoChannelInfo& file : files)
        EXPECT_EQ(file.watermarked, file.filePath.find("good") != std::string::npos) << file.filePath;
}

}  // namespace
