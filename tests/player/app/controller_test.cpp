/*
 * Runs PlayersController without a visible screen and checks how a run ends: the code sent through
 * m_sigResult, the error kept in LastResult and the files left in the output folder. Options reach
 * the controller both as an argument of Start and through the shared QApplicationSettings, so the
 * fixtures reset those settings before and after their tests. The clips are made with ffmpeg and
 * carry channel and start time in their file names, which are read as UTC. The last tests cover
 * the step from an export's error to the exit status of a process.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "offscreen_app.h"
#include "settings/applicationsettings.h"
#include "controller/playerscontroller.h"
#include "controller/sourceconfiguration.h"
#include "render/nulldevice.h"
#include "render/renderer.h"
#include "render/rendererpin.h"
#include "program_run.h"
#include "scoped_tz.h"

// Qt's fonts keep fontconfig's caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QApplication& OffscreenApplication() { return OffscreenWidgetApplication(); }

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        OffscreenApplication();
        QApplicationSettings::instance().Reset();
        QApplicationSettings::instance().Render = 2;
    }
    void TearDown() override {
        // The factory is static and would outlive the test that set it; an empty one takes it away
        // again.
        PlayersController::SetDeviceFactoryForTests({});
        QApplicationSettings::instance().Reset();
    }
    // Collects the codes in the order they arrive. Comparing the vector with {22} therefore checks
    // two things at once: the code, and that it was delivered exactly once. An empty vector means
    // that no result was sent.
    std::vector<int> RunStart(const PlayerOptions& options, Storage::ExportError& last) {
        std::vector<int> results;
        PlayersController controller;
        // Connected before Start, so that a code sent while Start is still running is caught as
        // well.
        controller.m_sigResult.connect([&](int code) { results.push_back(code); });
        controller.Start(options, nullptr, QRect(0, 0, -1, -1));
        // Codes and LastResult are read only after the export has ended; the result of an
        // unfinished run would be missing.
        controller.WaitForExport();
        last = controller.LastResult();
        return results;
    }
};

TEST_F(ControllerTest, FailingDeviceEndsTheRunWith22) {
    // The exception from the factory must not leave Start. It becomes code 22, and its text is
    // found again in the stored error.
    PlayersController::SetDeviceFactoryForTests(
        [](int) -> std::shared_ptr<render::IRendererDevice> { throw std::runtime_error("no adapter"); });
    PlayerOptions options;
    options.destination = "/nowhere";
    options.channels = {"1"};
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{22});
    EXPECT_NE(last.text.find("no adapter"), std::string::npos);
}

TEST_F(ControllerTest, WindowlessFailuresDeliverExactlyOneResult) {
    // Both cases end with the same code, so only the reason in the error text tells them apart.
    struct Case { std::string source; std::vector<std::string> channels; const char* reason; };
    const Case cases[] = {
        {"", {"1"}, "no source"},
        {"/definitely/not/here", {"1"}, "did not open"},
    };
    for (const Case& c : cases) {
        // ApplyOptions writes into the shared settings, so each case starts again from the state
        // that SetUp leaves.
        QApplicationSettings::instance().Reset();
        QApplicationSettings::instance().Render = 2;
        PlayerOptions options;
        options.source = c.source;
        options.destination = "/nowhere";
        options.channels = c.channels;
        QApplicationSettings::instance().ApplyOptions(options);
        Storage::ExportError last;
        EXPECT_EQ(RunStart(options, last), std::vector<int>{22}) << c.source;
        EXPECT_NE(last.text.find(c.reason), std::string::npos) << last.text;
    }
}

TEST_F(ControllerTest, CaptureWithoutSourceEndsWith22) {
    PlayerOptions options;
    options.destination = "/nowhere";
    // A single time, instead of a range from and to, asks for a frame capture.
    options.time = boost::posix_time::time_from_string("2025-12-16 13:00:00");
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{22});
}

TEST_F(ControllerTest, InteractiveStartDeliversNothing) {
    // Without a destination the start is an interactive one, which has no result to deliver.
    PlayerOptions options;
    Storage::ExportError last;
    EXPECT_TRUE(RunStart(options, last).empty());
}

// ---- which exporter runs ----

namespace fs = std::filesystem;

// Shows which exporter a run takes by the files it leaves. The clip starts at 13:45:00 and lasts 4
// s; Options asks for 13:45:01 to 13:45:03, which lies wholly inside it.
class ExporterChoiceTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "exporterchoice-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The name is where the channel and the start time come from. Changing it moves the times
        // that the tests expect.
        m_clip = m_dir / "clips" / "Cam 1 2025-12-16 13-45-00_000.mp4";
        fs::create_directories(m_clip.parent_path());
        // At 25 frames a second, -g 25 leaves at most one second between key frames, and -bf 0
        // leaves out B-frames, so frames are stored in the order they are shown.
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -t 4 -i testsrc=size=160x120:rate=25 -c:v libx264 -g 25 -bf 0 "
            "-pix_fmt yuv420p '" + m_clip.string() + "'";
        // Needs an ffmpeg with libx264 on the path; without it the setup fails and the test body
        // does not run.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        ControllerTest::TearDown();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Besides returning the options, this writes them into the shared settings. One test calls it
    // for that effect alone and drops the result.
    PlayerOptions Options(const fs::path& source, std::vector<std::string> channels) const {
        PlayerOptions options;
        options.source = source.string();
        options.destination = (m_dir / "out").string();
        options.channels = std::move(channels);
        options.from = boost::posix_time::time_from_string("2025-12-16 13:45:01");
        options.to = boost::posix_time::time_from_string("2025-12-16 13:45:03");
        QApplicationSettings::instance().ApplyOptions(options);
        return options;
    }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        // A run that fails early may never create the folder, and iterating over a missing folder
        // would throw. A missing folder counts as no files.
        if (!fs::exists(m_dir / "out")) return names;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / "out"))
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), m_dir / "out").string());
        return names;
    }

    // Times in options and file names carry no zone. With UTC set for the life of the fixture they
    // mean the same on every machine.
    ScopedTz m_tz{"UTC"};
    fs::path m_dir;
    fs::path m_clip;
};

TEST_F(ExporterChoiceTest, WindowlessPlainFileOrFolderOfFilesUsesTheContainerExport) {
    for (const fs::path& source : {m_clip, m_clip.parent_path()}) {
        // Cleared so that the list of the second pass cannot hold the file of the first.
        fs::remove_all(m_dir / "out");
        const PlayerOptions options = Options(source, {"1"});
        Storage::ExportError last;
        EXPECT_EQ(RunStart(options, last), std::vector<int>{0}) << source << ": " << last.text;
        EXPECT_EQ(last.kind, 0);
        // The file is named after the start of the range, 13:45:01, not after the clip's 13:45:00.
        // Comparing the whole list also shows that nothing else was written.
        EXPECT_EQ(Written(), std::vector<std::string>{"Exported 1 2025-12-16 13-45-01_000000.mp4"}) << source;
    }
}

TEST_F(ExporterChoiceTest, WindowlessPlainFileWithAnUnknownChannelFindsNothing) {
    const PlayerOptions options = Options(m_clip, {"99"});
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{1168});
    EXPECT_EQ(last.kind, 6);
    // The run's result is 1168, but the process ends with kExitFailed: results and exit statuses
    // are separate sets of numbers.
    EXPECT_EQ(ExitStatusOf(last), kExitFailed);
    EXPECT_TRUE(Written().empty());
}

TEST_F(ExporterChoiceTest, WindowlessFolderWithoutVideoEndsWith22AndTheOpenFailure) {
    fs::create_directories(m_dir / "empty");
    // The folder exists and is not empty, but subtitles alone do not make it a source that opens.
    std::ofstream(m_dir / "empty" / "notes.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHi\n";
    const PlayerOptions options = Options(m_dir / "empty", {"1"});
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{22});
    EXPECT_NE(last.text.find("did not open"), std::string::npos) << last.text;
}

TEST_F(ExporterChoiceTest, InteractiveWithoutFileSystemUsesTheContainerExportEvenWithNativeChosen) {
    for (const bool nativeChosen : {false, true}) {
        fs::remove_all(m_dir / "out");
        Options(m_clip, {"1"});
        QApplicationSettings& settings = QApplicationSettings::instance();
        // Set after Options, so that ApplyOptions cannot overwrite the choice under test.
        settings.CurrentProfile().SourceNativeVideo = nativeChosen;
        SourceConfiguration configuration;
        configuration.Setup(m_clip.string(), SOURCE_FILE, PlayerOptions());
        // This is the condition the test rests on: a plain file gives no file system, so the
        // choice of native video must make no difference.
        ASSERT_EQ(configuration.GetFileSystem(), nullptr);
        PlayersController controller;
        std::vector<int> results;
        controller.m_sigResult.connect([&](int code) { results.push_back(code); });
        controller.Init(configuration, 0, false);
        // The range and the destination come from the tasks in the current profile, which Options
        // filled through the settings.
        controller.StartExport(settings.CurrentProfile().ExportTasks);
        controller.WaitForExport();
        // The interactive road reports to the export panel, not through the run's result.
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(Written(), std::vector<std::string>{"Exported 1 2025-12-16 13-45-01_000000.mp4"}) << nativeChosen;
    }
}

// The interactive road over a real file: one player, and a seek that shows the frame at or
// before the time (25 fps from 13:45:00.000).
TEST_F(ExporterChoiceTest, InteractiveStartLoadsTheFileAndSeeksToTheFrame) {
    PlayerOptions options;
    options.source = m_clip.string();
    QApplicationSettings::instance().ApplyOptions(options);
    PlayersController controller;
    controller.Start(options, nullptr, QRect(0, 0, 1280, 720));
    // An assertion and not an expectation, because the steps below need a loaded player.
    ASSERT_EQ(controller.m_players.size(), 1u);
    const int64_t t0 = 1765892700000;  // 2025-12-16 13:45:00 UTC
    // Frames are 40 ms apart. 1530 / 40 is 38.25, so frame 38 at 1520 ms is shown, the last one
    // not after the wanted time.
    controller.SetTimelinePosition(t0 + 1'530);
    auto pin = std::dynamic_pointer_cast<render::MediaSamplePin>(controller.m_pRenderer->GetPin(0));
    ASSERT_TRUE(pin);
    EXPECT_TRUE(pin->HasSample());
    EXPECT_EQ(pin->Sample().GetTime(), t0 + 1'520);
    // Goes one frame on, from 1520 to 1560 ms, and must not start playback.
    controller.StepForward();
    EXPECT_EQ(pin->Sample().GetTime(), t0 + 1'560);
    EXPECT_FALSE(controller.IsPlaying());
}

// ---- frame capture of the window-less road ----

class CaptureTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "capture-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "clips");
        // A 4 s channel at the PAL size that is shown widened, and a 2 s one beside it.
        MakeClip("Cam 1 2025-12-16 13-45-00_000.mp4", 4, "704x576");
        // Both channels start together, so 13:45:01 lies in both clips, while 13:45:03 lies only
        // in the 4 s one.
        MakeClip("Cam 2 2025-12-16 13-45-00_000.mp4", 2, "320x240");
    }
    void TearDown() override {
        ControllerTest::TearDown();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void MakeClip(const std::string& name, int seconds, const std::string& size) {
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -t " + std::to_string(seconds) +
                                    " -i testsrc=size=" + size + ":rate=25 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p '" +
                                    (m_dir / "clips" / name).string() + "'";
        // A failed assertion leaves only this helper, and SetUp goes on. GoogleTest still skips
        // the test body after a fatal failure in SetUp.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Names one time and no channels, so every channel of the source is captured.
    PlayerOptions Options(const std::string& time) const {
        PlayerOptions options;
        options.source = (m_dir / "clips").string();
        options.destination = (m_dir / "out").string();
        options.time = boost::posix_time::time_from_string(time);
        QApplicationSettings::instance().ApplyOptions(options);
        return options;
    }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        if (!fs::exists(m_dir / "out")) return names;
        for (const auto& entry : fs::directory_iterator(m_dir / "out")) names.push_back(entry.path().filename().string());
        // The order of a directory listing is not defined. The tests address files by index, so
        // the names are sorted.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives codec, width and height of a written picture as one line, such as "mjpeg,320,240" and
    // a line break. A file with a second stream would give a second line and fail the comparison.
    std::string Probe(const std::string& name) const {
        return program_run::Output("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                   program_run::Quote((m_dir / "out" / name).string()));
    }

    ScopedTz m_tz{"UTC"};
    fs::path m_dir;
};

TEST_F(CaptureTest, EveryChannelSavedEndsWith0AndThePalChannelIsWidened) {
    Storage::ExportError last;
    EXPECT_EQ(RunStart(Options("2025-12-16 13:45:01"), last), std::vector<int>{0}) << last.text;
    const std::vector<std::string> files = Written();
    ASSERT_EQ(files.size(), 2u);
    // rfind with position 0 looks only at the start of the name, which holds day, month, year and
    // the time to the millisecond.
    EXPECT_EQ(files[0].rfind("16-12-2025 13-45-01-000 ", 0), 0u) << files[0];
    // 704x576 is shown as 4:3, and 576 * 4 / 3 is 768. The other clip is 4:3 already, 240 * 4 / 3
    // = 320, and keeps its size.
    EXPECT_EQ(Probe(files[0]), "mjpeg,768,576\n") << files[0];
    EXPECT_EQ(Probe(files[1]), "mjpeg,320,240\n") << files[1];
}

// The second clip ends at 13:45:02, so it has no frame at 13:45:03. One channel without a picture
// turns the result into 22, but the picture of the other channel stays.
TEST_F(CaptureTest, AChannelWithoutAFrameInThatSecondEndsWith22AndKeepsTheOther) {
    Storage::ExportError last;
    EXPECT_EQ(RunStart(Options("2025-12-16 13:45:03"), last), std::vector<int>{22});
    const std::vector<std::string> files = Written();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Probe(files[0]), "mjpeg,768,576\n") << files[0];
}

TEST_F(CaptureTest, LumenviewExitsWithTheCapturesResultAndListsTheFiles) {
    if (!program_run::HavePrograms({"Lumenview"})) GTEST_SKIP() << "Lumenview is not built";
    // The child process reads the time in its own zone, so TZ is given on its command line. Its
    // error stream is dropped, which leaves only standard output to search.
    const std::string command = "TZ=UTC LC_ALL=C " + program_run::Quote(program_run::BinDir() + "/Lumenview") +
                                " --source " + program_run::Quote((m_dir / "clips").string()) + " --destination " +
                                program_run::Quote((m_dir / "out").string()) + " --time '2025-12-16 13:45:03' 2>/dev/null";
    int status = 0;
    const std::string out = program_run::Output(command, &status);
    // WEXITSTATUS has a meaning only when the process ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 22) << out;
    const std::vector<std::string> files = Written();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(out.find(files[0]), std::string::npos) << out;
}

// One status per outcome, every one below 128 so none reads as the shell's 128 + signal; the
// export's own value (1168, 240, 22, 256 ...) never leaks into the status.
TEST(ExitStatus, Table) {
    struct Case { int kind, value; bool started; int status; };
    // The kind decides before the value: kind 1 gives 4 with 240 and with 0, while kind 11 with
    // 240 gives 1. Kind 0 is a success only with value 0. A run that never started gives 3, so
    // 11/22 is 3 or 1 depending on that flag. Passed on unchanged, 256 and 512 would reach the
    // shell as 0, a success, because only the low eight bits of a status survive.
    const Case cases[] = {
        {0, 0, true, 0},      {6, 1168, true, 1},   {1, 240, true, 4},    {11, 22, false, 3},
        {11, 22, true, 1},    {4, 2, true, 1},      {4, 3, true, 1},      {4, 130, true, 1},
        {11, 240, true, 1},   {4, 256, true, 1},    {0, 512, true, 1},    {2, 112, true, 1},
        {4, 770, true, 1},    {4, 23, true, 1},     {5, 143, true, 1},    {11, 170, true, 1},
        {6, 1168, false, 3},  {1, 0, true, 4},
    };
    for (const Case& c : cases) {
        const int status = ExitStatusOf(Storage::ExportError{c.kind, "", c.value}, c.started);
        EXPECT_EQ(status, c.status) << c.kind << "/" << c.value << (c.started ? "" : " (not started)");
        EXPECT_LT(status, 128);
    }
}

TEST(ExitStatus, HelpNamesEveryStatus) {
    const std::string help = ExitStatusHelp();
    // The blanks on both sides keep "1" and "2" from being found inside "128+N".
    for (const char* line : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "128+N"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

}  // namespace
