// The settings file: every member through Save and Load, files of older versions, the documents
// placeholder, fresh defaults, clamping, hand-edited files that still read, damaged files that are
// skipped and never overwritten, the writer's escaping, a read-only program folder, saves killed at
// random moments, and xmllint over what is written.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <QStandardPaths>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "misc/crash/minidumper.h"
#include "platform/files/folders.h"
#include "settings/applicationsettings.h"
#include "temp_folder.h"

namespace {

namespace pt = boost::posix_time;

// The tests push one process-wide settings object through files in a temporary folder: fill it,
// save it, reset it to the defaults, load it and compare. The fixture gives it two candidate
// files, the program's first and the data folder's second, and resets it around each test because
// the object outlives them. The tables of versions, damage and hand edits change known good text
// by replacing pieces of it, then hand it to Load through a file or straight to FromXml. The last
// tests fork, so that a save can run without write rights or be killed midway, and judge the
// result from the files left on disk.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the old content completely. The temporary stream closes at the end of the statement, so
// a Load on the next line sees all the bytes, and binary mode keeps them as given.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Asked at run time because the folder depends on the user and environment the tests run in, so
// the expected paths cannot be fixed text.
std::string Documents() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

// Output of a shell command, and its status.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        // A pipe that could not be opened gives -1, which fails the callers' comparison with 0
        // just as a failing command does.
        status = -1;
        return out;
    }
    // A line longer than 255 characters arrives in several pieces, which the loop joins again
    // without loss.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // This is a wait status and not the plain exit code. It is 0 only when the shell ended
    // normally with code 0, so a tool that is not installed also shows as a failure.
    status = ::pclose(pipe);
    return out;
}

// Changes the first match only, and returns the text as it was when there is none. Callers rely on
// both: nested calls reach the second of two equal pieces, and the table tests compare the result
// with the original to catch a row whose pattern no longer occurs.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A count of zero or less gives an empty text; "<a>" repeated 5000 times gives 15000 characters of
// open tags.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Drops one element (start tag to end tag, same name) from a written file.
std::string DropElement(std::string text, const std::string& name) {
    // Searches without the closing '>' so that a start tag with attributes is found too. It
    // therefore also matches a longer element name that begins with the same letters.
    const auto begin = text.find("<" + name);
    const std::string end = "</" + name + ">";
    // When the start tag was not found, begin is npos and this search finds nothing either, so the
    // test below covers both cases.
    const auto stop = text.find(end, begin);
    if (begin == std::string::npos || stop == std::string::npos) return text;
    // The length runs from the '<' of the start tag through the '>' of the end tag. For
    // <Antialiasing>0</Antialiasing> the end tag lies 15 characters after the start and is 15
    // long, so 30 go. The tabs and the line end around the element stay.
    text.erase(begin, stop + end.size() - begin);
    return text;
}

// Owns the temporary folder and the state of the settings object for one test. TearDown runs
// before the folder member is destroyed, so the reset happens while the files still exist.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        settings().Reset();
        // The order of the list is the order in which Load tries the files. A later Reset inside a
        // test keeps this list, which is what lets tests reset and load again without naming the
        // files anew.
        settings().SetSettingsFiles({m_folder / "program.xml", m_folder / "data.xml"});
    }
    void TearDown() override { settings().Reset(); }

    static QApplicationSettings& settings() { return QApplicationSettings::instance(); }

    // Every stored member away from its default.
    static void FillEverything(QApplicationSettings& s) {
        s.PlayCycle = true;
        s.Debug = true;
        s.SkipFrames = false;
        s.Render = 1;
        s.Deinterlacing = true;
        s.Antialiasing = false;
        s.Watermark = false;
        s.State = 4;
        s.WindowLeft = -20;
        s.WindowTop = 30;
        s.WindowWidth = 1280;
        s.WindowHeight = 720;
        s.VideoSequenceItemViewMode = 0;
        s.SoundVolume = 37;
        s.RememberVideoSource = false;
        s.AppTitle = "Büro <Kamera> & \"Hof\"";
        // The empty map in the middle checks that an entry without titles keeps its place; if it
        // were dropped, the third entry would move to index 1.
        s.SetTitlesSettings({{{"Title1", false}, {"Zeit", true}}, {}, {{"Ort", false}}});
        SettingsProfile& p = s.CurrentProfile();
        p.VideoFolders[SOURCE_DISK] = {"/media/a", "/media/b"};
        p.VideoFolders[SOURCE_FILE] = {"/home/u/Видео/clip.avi"};
        // This choice also decides what is expected of LastOpenedSource, which is not set here:
        // with the file mode it comes out as the path listed under SOURCE_FILE.
        p.SourceMode = SOURCE_FILE;
        p.Channels = {"1", "12", "ß"};
        p.ExportFolder = "/srv/export/";
        p.SourceNativeVideo = true;
        p.FrameBufferForDecode = 9;
        Storage::ExportTask first;
        first.ChannelIds = {"1", "2"};
        // The quarter second checks the fractional part, which the file holds in microseconds:
        // .250 is written as 250000.
        first.FromTime = pt::time_from_string("2024-01-05 07:00:00.250");
        first.ToTime = pt::time_from_string("2024-01-05 08:30:00");
        first.PrefixFileName = "gate_";
        Storage::ExportTask open;  // no period: from the beginning to the end
        p.ExportTasks = {first, open};
        p.Layout = {3, 0, 1, 2};
        p.TopMost = true;
        p.SingleAppInstance = false;
        p.ShowTitles = false;
        p.ShowTracks = false;
        // Larger than 32 bits can hold (4294967295 at most), so a position narrowed on the way
        // through the file would not compare equal. It also comes back as LastOpenedPosition.
        p.LastPosition = 1704438000250;
        // The four fractions are deliberately not zero: they must be gone after a load, which
        // shows that the file does not carry them.
        p.CamSettings["1"] = CameraSettings{3, 1, 1, 90, {0.1, 0.2, 0.3, 0.4}};
        p.CamSettings["12"] = CameraSettings{9, 2, 0, -45, {}};
    }

    // The counterpart of FillEverything; a stored member added there needs its check here, or a
    // lost value goes unnoticed. The size checks are ASSERTs because the lines after them index
    // into the lists; a failed one leaves this function only, not the calling test.
    static void ExpectEverything(QApplicationSettings& s) {
        EXPECT_TRUE(s.PlayCycle);
        EXPECT_TRUE(s.Debug);
        EXPECT_FALSE(s.SkipFrames);
        EXPECT_EQ(s.Render, 1);
        EXPECT_TRUE(s.Deinterlacing);
        EXPECT_FALSE(s.Antialiasing);
        EXPECT_FALSE(s.Watermark);
        EXPECT_EQ(s.State, 4);
        EXPECT_EQ(s.WindowLeft, -20);
        EXPECT_EQ(s.WindowTop, 30);
        EXPECT_EQ(s.WindowWidth, 1280);
        EXPECT_EQ(s.WindowHeight, 720);
        EXPECT_EQ(s.VideoSequenceItemViewMode, 0);
        EXPECT_EQ(s.SoundVolume, 37);
        EXPECT_FALSE(s.RememberVideoSource);
        EXPECT_EQ(s.AppTitle, "Büro <Kamera> & \"Hof\"");
        EXPECT_EQ(s.LastOpenedSource, "/home/u/Видео/clip.avi");
        EXPECT_EQ(s.LastOpenedPosition, 1704438000250);
        const std::vector<std::map<std::string, bool>> titles = {{{"Title1", false}, {"Zeit", true}}, {}, {{"Ort", false}}};
        EXPECT_EQ(s.GetTitlesSettings(), titles);
        // Only the current profile was filled, so finding the values in both shows two steps: Save
        // copied the current profile into the stored one, and Load gave the stored one back as the
        // current.
        for (SettingsProfile* p : {&s.StoredProfile(), &s.CurrentProfile()}) {
            EXPECT_EQ(p->VideoFolders.at(SOURCE_DISK), (std::vector<std::string>{"/media/a", "/media/b"}));
            EXPECT_EQ(p->VideoFolders.at(SOURCE_FILE), std::vector<std::string>{"/home/u/Видео/clip.avi"});
            EXPECT_EQ(p->SourceMode, SOURCE_FILE);
            EXPECT_EQ(p->Channels, (std::vector<std::string>{"1", "12", "ß"}));
            EXPECT_EQ(p->ExportFolder, "/srv/export/");
            EXPECT_TRUE(p->SourceNativeVideo);
            EXPECT_EQ(p->FrameBufferForDecode, 9);
            ASSERT_EQ(p->ExportTasks.size(), 2u);
            EXPECT_EQ(p->ExportTasks[0].ChannelIds, (std::vector<std::string>{"1", "2"}));
            EXPECT_EQ(p->ExportTasks[0].FromTime, pt::time_from_string("2024-01-05 07:00:00.250"));
            EXPECT_EQ(p->ExportTasks[0].ToTime, pt::time_from_string("2024-01-05 08:30:00"));
            EXPECT_EQ(p->ExportTasks[0].PrefixFileName, "gate_");
            // The index is not in the file; it has to match the task's position in the loaded
            // list, 0 for the first and 1 for the second.
            EXPECT_EQ(p->ExportTasks[0].TaskIndex, 0);
            EXPECT_TRUE(p->ExportTasks[1].FromTime.is_not_a_date_time());
            EXPECT_TRUE(p->ExportTasks[1].ToTime.is_not_a_date_time());
            EXPECT_EQ(p->ExportTasks[1].TaskIndex, 1);
            EXPECT_EQ(p->Layout, (std::vector<int32_t>{3, 0, 1, 2}));
            EXPECT_TRUE(p->TopMost);
            EXPECT_FALSE(p->SingleAppInstance);
            EXPECT_FALSE(p->ShowTitles);
            EXPECT_FALSE(p->ShowTracks);
            EXPECT_EQ(p->LastPosition, 1704438000250);
            ASSERT_EQ(p->CamSettings.size(), 2u);
            const CameraSettings& one = p->CamSettings.at("1");
            EXPECT_EQ(std::tie(one.Lens, one.Pos, one.Display, one.Rotation), std::make_tuple(3, 1, 1, 90));
            EXPECT_EQ(one.LensCircle[0], 0.0);  // supplied by the video source, never stored
            const CameraSettings& twelve = p->CamSettings.at("12");
            EXPECT_EQ(std::tie(twelve.Lens, twelve.Pos, twelve.Display, twelve.Rotation),
                      std::make_tuple(9, 2, 0, -45));
        }
    }

    // Saves the filled settings, then starts again from the defaults with the same candidates.
    void SaveFilledAndReset() {
        // The reset after saving is what gives the later checks their meaning: without it a Load
        // that skipped a member would still find the filled value in memory.
        FillEverything(settings());
        ASSERT_TRUE(settings().Save());
        settings().Reset();
    }

    TempFolder m_folder;
};

// The two locations are built from the same helpers the program uses, with one file name for both
// and the program's folder first. The last check needs a process in which nothing has yet been
// saved to the real data folder.
TEST(SettingsPathsTest, CandidatesAreBesideTheProgramAndInTheDataFolderWhichHoldsCrashReports) {
    const std::string data = linuxhost::LocalAppDataFolder();
    EXPECT_EQ(DefaultSettingsFiles(), (std::vector<std::string>{linuxhost::ProgramFolder() + "/player_settings_test.xml",
                                                                data + "/Lumenview/player_settings_test.xml"}));
    EXPECT_EQ(GetAppFolderName(), "Lumenview/");
    EXPECT_EQ(GetAppDataFolder(), data + "/Lumenview/");
    EXPECT_EQ(GetDefaultExportSubfolder(), "Lumenview/Export/Screenshots/");
    QApplicationSettings::instance();
    // The settings object is built on the line before, ahead of asking for the folder. The
    // expected text has no trailing '/', unlike the one from GetAppDataFolder.
    EXPECT_EQ(std::string(MiniDumper::GetDumpFolder()), data + "/Lumenview");
    // Nothing is made or written by building and loading the settings.
    EXPECT_FALSE(std::filesystem::exists(data + "/Lumenview"));
}

TEST_F(SettingsFileTest, EveryMemberRoundTripsThroughBothFiles) {
    SaveFilledAndReset();
    // Save writes each candidate, not just the first that works, and with the same bytes.
    EXPECT_EQ(ReadFile(m_folder / "program.xml"), ReadFile(m_folder / "data.xml"));
    ASSERT_TRUE(settings().Load());
    ExpectEverything(settings());
    EXPECT_TRUE(settings().SaveCurrentProfile);
    // The second candidate alone gives the same.
    std::filesystem::remove(m_folder / "program.xml");
    // Starts from the defaults again; otherwise the values of the first load would satisfy the
    // checks even if the second file gave nothing.
    settings().Reset();
    ASSERT_TRUE(settings().Load());
    ExpectEverything(settings());
}

TEST_F(SettingsFileTest, WritesTheSettingsElementInOrderWithClassVersionTwo) {
    SaveFilledAndReset();
    const std::string xml = ReadFile(m_folder / "data.xml");
    EXPECT_NE(xml.find("<boost_serialization signature=\"serialization::archive\""), std::string::npos);
    EXPECT_NE(xml.find("<Settings class_id=\"0\" tracking_level=\"0\" version=\"2\">"), std::string::npos);
    const char* order[] = {"PlayCycle", "VideoFolders", "Channels", "WindowLeft", "WindowTop", "WindowWidth",
                           "WindowHeight", "State", "Debug", "SourceMode", "VideoSequenceItemViewMode",
                           "SkipFrames", "Render", "Antialiasing", "ExportFolder", "ExportTasks", "LastPosition",
                           "Deinterlacing", "Watermark", "Layout", "TopMost", "SingleAppInstance", "ShowTitles",
                           "ShowTracks", "SourceNativeVideo", "SoundVolume", "RememberVideoSource",
                           "LastOpenedPosition", "LastOpenedSource", "AppTitle", "TitlesSettings", "CamSettings",
                           "FrameBufferForDecode"};
    // The search moves forward only: each name is looked for from where the previous one was
    // found, so an element written too early is reported as well as a missing one.
    std::size_t at = 0;
    for (const char* name : order) {
        // A start tag ends in '>' or, when it carries class attributes, goes on with a space:
        // <PlayCycle> is found by the first form, <VideoFolders class_id=...> by the second.
        // Ending the pattern with one of the two keeps a name from matching a longer one.
        const std::size_t found = xml.find("<" + std::string(name) + ">", at) == std::string::npos
                                      ? xml.find("<" + std::string(name) + " ", at)
                                      : xml.find("<" + std::string(name) + ">", at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
        at = found;
    }
    EXPECT_NE(xml.find("<ChannelIds"), std::string::npos);
    EXPECT_NE(xml.find("<PrefixFileName>gate_</PrefixFileName>"), std::string::npos);
    EXPECT_NE(xml.find("<Enabled>0</Enabled>"), std::string::npos);
    // Neither is stored: the index follows from a task's position, and the lens circle comes from
    // the video source.
    EXPECT_EQ(xml.find("TaskIndex"), std::string::npos);
    EXPECT_EQ(xml.find("LensCircle"), std::string::npos);
}

// The whole file of FillEverything, checked by hand against the archive's forms: tab indents,
// class attributes on a type's first use only (the vector of integers takes id 9 unseen), a
// not-a-date-time without its time of day, escaped title text. Any change to how the file is made
// must keep these bytes.
const char kGoldenFile[] = R"golden(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="18">
<Settings class_id="0" tracking_level="0" version="2">
	<PlayCycle>1</PlayCycle>
	<VideoFolders class_id="1" tracking_level="0" version="0">
		<count>2</count>
		<item_version>0</item_version>
		<item class_id="2" tracking_level="0" version="0">
			<first>0</first>
			<second class_id="3" tracking_level="0" version="0">
				<count>2</count>
				<item_version>0</item_version>
				<item>/media/a</item>
				<item>/media/b</item>
			</second>
		</item>
		<item>
			<first>2</first>
			<second>
				<count>1</count>
				<item_version>0</item_version>
				<item>/home/u/Видео/clip.avi</item>
			</second>
		</item>
	</VideoFolders>
	<Channels>
		<count>3</count>
		<item_version>0</item_version>
		<item>1</item>
		<item>12</item>
		<item>ß</item>
	</Channels>
	<WindowLeft>-20</WindowLeft>
	<WindowTop>30</WindowTop>
	<WindowWidth>1280</WindowWidth>
	<WindowHeight>720</WindowHeight>
	<State>4</State>
	<Debug>1</Debug>
	<SourceMode>2</SourceMode>
	<VideoSequenceItemViewMode>0</VideoSequenceItemViewMode>
	<SkipFrames>0</SkipFrames>
	<Render>1</Render>
	<Antialiasing>0</Antialiasing>
	<ExportFolder>/srv/export/</ExportFolder>
	<ExportTasks class_id="4" tracking_level="0" version="0">
		<count>2</count>
		<item_version>0</item_version>
		<item class_id="5" tracking_level="0" version="0">
			<ChannelIds>
				<count>2</count>
				<item_version>0</item_version>
				<item>1</item>
				<item>2</item>
			</ChannelIds>
			<FromTime class_id="6" tracking_level="0" version="0">
				<ptime_date class_id="7" tracking_level="0" version="0">
					<date>20240105</date>
				</ptime_date>
				<ptime_time_duration class_id="8" tracking_level="0" version="1">
					<is_special>0</is_special>
					<time_duration_hours>7</time_duration_hours>
					<time_duration_minutes>0</time_duration_minutes>
					<time_duration_seconds>0</time_duration_seconds>
					<time_duration_fractional_seconds>250000</time_duration_fractional_seconds>
				</ptime_time_duration>
			</FromTime>
			<ToTime>
				<ptime_date>
					<date>20240105</date>
				</ptime_date>
				<ptime_time_duration>
					<is_special>0</is_special>
					<time_duration_hours>8</time_duration_hours>
					<time_duration_minutes>30</time_duration_minutes>
					<time_duration_seconds>0</time_duration_seconds>
					<time_duration_fractional_seconds>0</time_duration_fractional_seconds>
				</ptime_time_duration>
			</ToTime>
			<PrefixFileName>gate_</PrefixFileName>
		</item>
		<item>
			<ChannelIds>
				<count>0</count>
				<item_version>0</item_version>
			</ChannelIds>
			<FromTime>
				<ptime_date>
					<date>not-a-date-time</date>
				</ptime_date>
			</FromTime>
			<ToTime>
				<ptime_date>
					<date>not-a-date-time</date>
				</ptime_date>
			</ToTime>
			<PrefixFileName></PrefixFileName>
		</item>
	</ExportTasks>
	<LastPosition>1704438000250</LastPosition>
	<Deinterlacing>1</Deinterlacing>
	<Watermark>0</Watermark>
	<Layout>
		<count>4</count>
		<item_version>0</item_version>
		<item>3</item>
		<item>0</item>
		<item>1</item>
		<item>2</item>
	</Layout>
	<TopMost>1</TopMost>
	<SingleAppInstance>0</SingleAppInstance>
	<ShowTitles>0</ShowTitles>
	<ShowTracks>0</ShowTracks>
	<SourceNativeVideo>1</SourceNativeVideo>
	<SoundVolume>37</SoundVolume>
	<RememberVideoSource>0</RememberVideoSource>
	<LastOpenedPosition>1704438000250</LastOpenedPosition>
	<LastOpenedSource>/home/u/Видео/clip.avi</LastOpenedSource>
	<AppTitle>Büro &lt;Kamera&gt; &amp; &quot;Hof&quot;</AppTitle>
	<TitlesSettings class_id="10" tracking_level="0" version="0">
		<count>3</count>
		<item_version>0</item_version>
		<item class_id="11" tracking_level="0" version="0">
			<count>2</count>
			<item_version>0</item_version>
			<item class_id="12" tracking_level="0" version="0">
				<first>Title1</first>
				<second class_id="13" tracking_level="0" version="0">
					<Enabled>0</Enabled>
				</second>
			</item>
			<item>
				<first>Zeit</first>
				<second>
					<Enabled>1</Enabled>
				</second>
			</item>
		</item>
		<item>
			<count>0</count>
			<item_version>0</item_version>
		</item>
		<item>
			<count>1</count>
			<item_version>0</item_version>
			<item>
				<first>Ort</first>
				<second>
					<Enabled>0</Enabled>
				</second>
			</item>
		</item>
	</TitlesSettings>
	<CamSettings class_id="14" tracking_level="0" version="0">
		<count>2</count>
		<item_version>0</item_version>
		<item class_id="15" tracking_level="0" version="0">
			<first>1</first>
			<second class_id="16" tracking_level="0" version="0">
				<Lens>3</Lens>
				<Pos>1</Pos>
				<Display>1</Display>
				<Rotation>90</Rotation>
			</second>
		</item>
		<item>
			<first>12</first>
			<second>
				<Lens>9</Lens>
				<Pos>2</Pos>
				<Display>0</Display>
				<Rotation>-45</Rotation>
			</second>
		</item>
	</CamSettings>
	<FrameBufferForDecode>9</FrameBufferForDecode>
</Settings>
</boost_serialization>
)golden";

// Class ids are handed out in order of first use, which makes the bytes sensitive to the order of
// members and to their content. The vector of strings takes id 3 inside VideoFolders, so Channels,
// of the same type, carries no attributes. A new member or a changed order shifts the ids after
// it, and the golden text has to follow.
TEST_F(SettingsFileTest, WrittenBytesEqualTheGoldenFile) {
    SaveFilledAndReset();
    EXPECT_EQ(ReadFile(m_folder / "data.xml"), kGoldenFile);
    EXPECT_EQ(ReadFile(m_folder / "program.xml"), kGoldenFile);
    // Read back and written again: the same bytes.
    ASSERT_TRUE(settings().Load());
    // Writes from memory without touching a file. Equal bytes show that the load lost nothing and
    // that the ids start afresh with each document.
    EXPECT_EQ(settings().ToXml(), kGoldenFile);
}

// No renderer stored means OpenGL, the one drawn by the graphics card here; a stored 1 is kept.
TEST_F(SettingsFileTest, RendererDefaultsToOpenGLAndAStoredDirect3DIsKept) {
    EXPECT_EQ(settings().Render, 0);
    // With no file there is nothing to load, and the renderer must still be the default
    // afterwards, not some value left by the attempt.
    EXPECT_FALSE(settings().Load());
    EXPECT_EQ(settings().Render, 0);
    SaveFilledAndReset();
    // Checks that the reset really took the 1 away, so that the 1 seen after the load below can
    // only come from the file.
    EXPECT_EQ(settings().Render, 0);
    ASSERT_TRUE(settings().Load());
    EXPECT_EQ(settings().Render, 1);
}

TEST_F(SettingsFileTest, XmllintAcceptsBothFilesAndReadsTheVolume) {
    SaveFilledAndReset();
    // An independent parser checks the form here, since the program's own reader and writer could
    // share a mistake. The single quotes keep a folder name with blanks in one piece.
    for (const char* name : {"program.xml", "data.xml"}) {
        int status = 0;
        RunCommand("xmllint --noout '" + (m_folder / name) + "' 2>&1", status);
        EXPECT_EQ(status, 0) << name;
        const std::string volume =
            RunCommand("xmllint --xpath 'string(//Settings/SoundVolume)' '" + (m_folder / name) + "'", status);
        EXPECT_EQ(status, 0);
        // The tool may end its output with a line end, so "37\n" is cut to "37"; with no line end
        // the search gives npos and the whole text is compared.
        EXPECT_EQ(volume.substr(0, volume.find('\n')), "37");
    }
}

// One older class version of the Settings element. The flag says whether that version already had
// the camera settings: version 1 did, version 0 did not.
struct VersionRow {
    const char* name;
    int version;
    bool camerasKept;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsVersionTest : public SettingsFileTest, public testing::WithParamInterface<VersionRow> {};

// Writer output edited by hand to an older version: the elements that version lacks are removed.
TEST_P(SettingsVersionTest, OlderVersionsLoadWithoutTheirMissingElements) {
    const VersionRow& row = GetParam();
    SaveFilledAndReset();
    // Only the first match changes, and that is the Settings element: the archive's own line above
    // it ends in version="18"> and does not match.
    std::string xml = Replace(ReadFile(m_folder / "data.xml"), "version=\"2\">", "version=\"" + std::to_string(row.version) + "\">");
    xml = DropElement(xml, "Antialiasing");
    if (!row.camerasKept) xml = DropElement(xml, "CamSettings");
    // The program's file is still complete and of version 2. It comes first in the list, so it
    // would be loaded in place of the edited one.
    std::filesystem::remove(m_folder / "program.xml");
    WriteFile(m_folder / "data.xml", xml);
    ASSERT_TRUE(settings().Load());
    // The filled settings stored false, so true can only be the default.
    EXPECT_TRUE(settings().Antialiasing);  // the default: the file has none
    EXPECT_EQ(settings().CurrentProfile().CamSettings.size(), row.camerasKept ? 2u : 0u);
    EXPECT_EQ(settings().SoundVolume, 37);
    // This element follows CamSettings in the file. Its value shows that the reader was still in
    // step after passing the place where version 0 has no cameras.
    EXPECT_EQ(settings().CurrentProfile().FrameBufferForDecode, 9);
    EXPECT_EQ(settings().CurrentProfile().ExportTasks.size(), 2u);
    EXPECT_EQ(ReadFile(m_folder / "data.xml"), xml);  // nothing written back
}

// The row names become part of the test names, so within a table they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsVersionTest,
                         testing::Values(VersionRow{"Version1", 1, true}, VersionRow{"Version0", 0, false}),
                         [](const testing::TestParamInfo<VersionRow>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, DocumentsFolderTravelsAsThePlaceholder) {
    const std::string documents = Documents();
    // An empty path would turn the checks below around: searching for an empty text succeeds at
    // position 0, and the expected folder would be just "/clips/".
    ASSERT_FALSE(documents.empty());
    settings().CurrentProfile().ExportFolder = documents + "/clips/";
    ASSERT_TRUE(settings().Save());
    const std::string xml = ReadFile(m_folder / "data.xml");
    EXPECT_NE(xml.find("<ExportFolder>%USER_DOCUMENTS_PATH%/clips/</ExportFolder>"), std::string::npos);
    EXPECT_EQ(xml.find(documents), std::string::npos);
    // The placeholder exists only in the written text. The profile in memory keeps the real path,
    // so code that uses the folder after a save still gets one it can open.
    EXPECT_EQ(settings().StoredProfile().ExportFolder, documents + "/clips/");
    settings().Reset();
    ASSERT_TRUE(settings().Load());
    EXPECT_EQ(settings().CurrentProfile().ExportFolder, documents + "/clips/");

    // A folder elsewhere is written as it stands.
    settings().CurrentProfile().ExportFolder = "/mnt/share/out/";
    ASSERT_TRUE(settings().Save());
    EXPECT_NE(ReadFile(m_folder / "data.xml").find("<ExportFolder>/mnt/share/out/</ExportFolder>"), std::string::npos);
}

TEST_F(SettingsFileTest, FreshStartGivesTheDefaultExportFolderAndFileModeAndWritesNothing) {
    // False means that no file could be used, not that the settings are unusable: the defaults,
    // among them an export folder under the user's documents, are in place afterwards.
    EXPECT_FALSE(settings().Load());
    const SettingsProfile& p = settings().CurrentProfile();
    EXPECT_EQ(p.ExportFolder, Documents() + "/Lumenview/Export/Screenshots/");
    EXPECT_EQ(p.SourceMode, SOURCE_FILE);
    EXPECT_EQ(settings().SoundVolume, 100);
    EXPECT_TRUE(settings().Antialiasing);
    EXPECT_TRUE(p.SingleAppInstance);
    EXPECT_EQ(p.FrameBufferForDecode, 5);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "program.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "data.xml"));
}

TEST_F(SettingsFileTest, SoundVolumeIsClampedOnLoadAndAfterSave) {
    SaveFilledAndReset();
    // Leaves the edited file as the only candidate; the untouched one comes first and would give
    // 37.
    std::filesystem::remove(m_folder / "program.xml");
    WriteFile(m_folder / "data.xml",
              Replace(ReadFile(m_folder / "data.xml"), "<SoundVolume>37<", "<SoundVolume>150<"));
    ASSERT_TRUE(settings().Load());
    EXPECT_EQ(settings().SoundVolume, 100);

    // Set at run time: written as it stands, clamped in memory right after.
    settings().SoundVolume = 150;
    // SaveTo writes just the path it is given, unlike Save, which goes through the candidates. The
    // file gets the raw 150 and memory is brought to 100 afterwards, so the limit is applied to
    // the file's value when it is next loaded.
    ASSERT_TRUE(settings().SaveTo(m_folder / "data.xml"));
    EXPECT_NE(ReadFile(m_folder / "data.xml").find("<SoundVolume>150<"), std::string::npos);
    EXPECT_EQ(settings().SoundVolume, 100);
    settings().SoundVolume = -5;
    ASSERT_TRUE(settings().SaveTo(m_folder / "data.xml"));
    // The lower end of the range: anything below 0 becomes 0, as anything above 100 becomes 100.
    EXPECT_EQ(settings().SoundVolume, 0);
}

TEST_F(SettingsFileTest, CameraSettingsOfANewChannelAreZeroAndDroppedChannelsLoseThem) {
    // Asking for an unknown channel creates its entry and returns a reference to it, so the
    // assignment to Lens below changes the stored settings and not a copy.
    CameraSettings& fresh = settings().GetCameraSettings("7");
    EXPECT_EQ(std::tie(fresh.Lens, fresh.Pos, fresh.Display, fresh.Rotation), std::make_tuple(0, 0, 0, 0));
    for (double value : fresh.LensCircle) EXPECT_EQ(value, 0.0);
    fresh.Lens = 4;
    settings().GetCameraSettings("8").Lens = 5;
    EXPECT_EQ(settings().GetCameraSettings("7").Lens, 4);
    settings().CurrentProfile().SetChannels({"8"});
    // Looks into the map directly, because GetCameraSettings would create the entry for "7" again
    // and hide that SetChannels had removed it. Channel "8" is in the new list and keeps its lens.
    EXPECT_EQ(settings().CurrentProfile().CamSettings.count("7"), 0u);
    EXPECT_EQ(settings().CurrentProfile().CamSettings.at("8").Lens, 5);
}

TEST_F(SettingsFileTest, ACommandLineSourceLeavesTheStoredProfile) {
    SaveFilledAndReset();
    ASSERT_TRUE(settings().Load());
    settings().CurrentProfile().Channels = {"99"};
    // With this switch off, Save leaves the stored profile as it was loaded, and the "99" set in
    // the current profile does not reach the file. Members outside the profile are still saved,
    // which the volume of 12 shows.
    settings().SaveCurrentProfile = false;
    settings().SoundVolume = 12;
    ASSERT_TRUE(settings().Save());
    settings().Reset();
    ASSERT_TRUE(settings().Load());
    EXPECT_EQ(settings().CurrentProfile().Channels, (std::vector<std::string>{"1", "12", "ß"}));
    EXPECT_EQ(settings().SoundVolume, 12);
}

struct BadFileRow {
    const char* name;
    // Receives a complete good file and returns the damaged one. The lambdas in the table capture
    // nothing, which is what allows a plain function pointer here.
    std::string (*make)(const std::string& good);
};

// Each row damages the file in one way. The count of 4 belongs to Layout, the only list of that
// length, so the edit hits just that one. Reserving room for the huge count before reading the
// items would ask for 16 TB of 4-byte numbers, so the count has to be checked against the content.
// The last row adds 4194304 characters to the title, which takes the file past 4 MiB.
const BadFileRow kBadFiles[] = {
    {"Empty", [](const std::string&) { return std::string(); }},
    {"Garbage", [](const std::string&) { return std::string("not a settings file\n"); }},
    {"CutInHalf", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
    {"TailTruncated", [](const std::string& good) { return good.substr(0, good.rfind("</Settings>")); }},
    {"DamagedTail",
     [](const std::string& good) { return good.substr(0, good.rfind("</boost_serialization>")) + "</Settingz>"; }},
    {"NotUtf8", [](const std::string& good) { return Replace(good, "gate_", "gat\xe9_"); }},
    {"Version3", [](const std::string& good) { return Replace(good, "version=\"2\">", "version=\"3\">"); }},
    {"HugeCount",
     [](const std::string& good) { return Replace(good, "<count>4</count>", "<count>4000000000000</count>"); }},
    {"NegativeCount", [](const std::string& good) { return Replace(good, "<count>4</count>", "<count>-4</count>"); }},
    {"TextWhereANumberBelongs",
     [](const std::string& good) { return Replace(good, "<Render>1</Render>", "<Render>zero</Render>"); }},
    {"BadDate", [](const std::string& good) { return Replace(good, "<date>20240105<", "<date>20241345<"); }},
    {"HugeHours",
     [](const std::string& good) {
         // The value fits a signed 32-bit number, yet it is about 245,000 years; as a time of day
         // it must make the file unusable and not end up in a task.
         return Replace(good, "<time_duration_hours>7<", "<time_duration_hours>2147483647<");
     }},
    {"Over4MiB",
     [](const std::string& good) { return Replace(good, "<AppTitle>", "<AppTitle>" + std::string(4u << 20, 'x')); }},
};

class SettingsBadFileTest : public SettingsFileTest, public testing::WithParamInterface<BadFileRow> {};

TEST_P(SettingsBadFileTest, IsSkippedForTheNextCandidateAndNeverOverwritten) {
    SaveFilledAndReset();
    const std::string good = ReadFile(m_folder / "data.xml");
    const std::string bad = GetParam().make(good);
    // Guards the row itself: if the pattern it replaces no longer occurred, the file would stay
    // good and the test would pass without any damage.
    ASSERT_NE(bad, good);
    WriteFile(m_folder / "program.xml", bad);
    ASSERT_TRUE(settings().Load());
    // The values must all come from the second file. Damage near the end is found only after many
    // members were read, so this also shows that nothing of a half-read file is mixed in.
    ExpectEverything(settings());
    EXPECT_EQ(ReadFile(m_folder / "program.xml"), bad);

    // Alone it leaves the defaults.
    std::filesystem::remove(m_folder / "data.xml");
    settings().Reset();
    // Now the damaged file is the only one, and Load reports that none was usable. Volume and
    // tasks are at their defaults even for rows whose damage comes after those elements.
    EXPECT_FALSE(settings().Load());
    EXPECT_EQ(settings().SoundVolume, 100);
    EXPECT_TRUE(settings().CurrentProfile().ExportTasks.empty());
    EXPECT_EQ(ReadFile(m_folder / "program.xml"), bad);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsBadFileTest, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFileRow>& info) { return std::string(info.param.name); });

// Hand edits the file's reader takes, each with a value that shows it was read as meant.
struct EditRow {
    const char* name;
    std::string (*edit)(const std::string& golden);
    // Returns whether the settings hold the value the edit was meant to give. An accepted file is
    // not enough, since an edit could also be passed over.
    bool (*check)(QApplicationSettings& s);
};

const EditRow kAcceptedEdits[] = {
    {"CrLfLineEnds",
     [](const std::string& g) {
         // Puts a carriage return before each line end and copies the other characters one by one.
         std::string out;
         for (char c : g) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
     },
     [](QApplicationSettings& s) { return s.SoundVolume == 37 && s.StoredProfile().ExportTasks.size() == 2; }},
    {"BlanksAroundTagsAndAttributes",
     [](const std::string& g) {
         // The attributes change order and gain blanks, and the number gets a blank after it. A
         // blank before a number is refused, as a row of the refused table shows, so the two sides
         // are not treated alike.
         return Replace(Replace(g, "<Settings class_id=\"0\" tracking_level=\"0\" version=\"2\">",
                                "<Settings  version = \"2\"\tclass_id=\"0\" tracking_level=\"0\" >"),
                        "<SoundVolume>37</SoundVolume>", "<SoundVolume>37 </SoundVolume >");
     },
     [](QApplicationSettings& s) { return s.SoundVolume == 37 && !s.Antialiasing; }},
    {"ReferencesInText",
     [](const std::string& g) {
         // Decimal and hexadecimal references both count: 65 is 'A' and 0x42 is 'B'. The last,
         // 128512, is U+1F600, which takes four bytes in UTF-8 and lies beyond 16 bits.
         return Replace(g, "<PrefixFileName>gate_</PrefixFileName>",
                        "<PrefixFileName>&#65;&#x42;&apos;&quot;&#xe9;&#128512;</PrefixFileName>");
     },
     [](QApplicationSettings& s) { return s.StoredProfile().ExportTasks[0].PrefixFileName == "AB'\"é😀"; }},
    {"SignsOnNumbers",
     [](const std::string& g) {
         // A plus sign is taken for a switch as well as for a number, so "+1" reads as true.
         return Replace(Replace(g, "<WindowTop>30<", "<WindowTop>+30<"), "<Debug>1<", "<Debug>+1<");
     },
     [](QApplicationSettings& s) { return s.WindowTop == 30 && s.Debug; }},
    {"CommentAndInstructionAfterTheArchive",
     [](const std::string& g) { return g + "<!-- edited by hand -->\n<?note kept?>\n"; },
     [](QApplicationSettings& s) { return s.SoundVolume == 37; }},
    {"WellFormedXmlAfterTheSettingsElement",
     [](const std::string& g) {
         // The reader takes what it needs up to </Settings>, but the rest still has to be well
         // formed: the refused table has a mismatched tag at this same place.
         return Replace(g, "</Settings>\n", "</Settings>\n<Note when=\"now\">text &amp; <b/></Note>\n");
     },
     [](QApplicationSettings& s) { return s.SoundVolume == 37; }},
    // The first item of a collection names its class; without that its holder's attributes count.
    {"FirstItemWithoutClassAttributes",
     [](const std::string& g) {
         return Replace(g, "<item class_id=\"5\" tracking_level=\"0\" version=\"0\">", "<item>");
     },
     [](QApplicationSettings& s) { return s.StoredProfile().ExportTasks[0].PrefixFileName == "gate_"; }},
    // An archive older than item versions has no item_version elements.
    {"ArchiveVersionThreeWithoutItemVersions",
     [](const std::string& g) {
         std::string out = Replace(g, "archive\" version=\"18\"", "archive\" version=\"3\"");
         for (std::size_t at; (at = out.find("<item_version>0</item_version>")) != std::string::npos;) {
             const std::size_t begin = out.rfind('\n', at);
             // The element is 30 characters long. Starting at the line end before it also removes
             // its tabs, so with two tabs 33 characters go and no blank line remains.
             out.erase(begin, at + 30 - begin);
         }
         return out;
     },
     [](QApplicationSettings& s) { return s.StoredProfile().Channels.size() == 3 && s.StoredProfile().Layout.size() == 4; }},
    {"InfiniteTimes",
     [](const std::string& g) {
         // The inner call changes the first match, the start of the second task, and the outer
         // call then finds the only one left, its end. Hence the start becomes plus and the end
         // minus infinity.
         return Replace(Replace(g, "<date>not-a-date-time</date>", "<date>+infinity</date>"),
                        "<date>not-a-date-time</date>", "<date>-infinity</date>");
     },
     [](QApplicationSettings& s) {
         const Storage::ExportTask& open = s.StoredProfile().ExportTasks[1];
         return open.FromTime.is_pos_infinity() && open.ToTime.is_neg_infinity();
     }},
    // Version 0 of a time of day held 32-bit numbers; the text reads the same.
    {"TimeOfDayVersionZero",
     [](const std::string& g) {
         return Replace(g, "class_id=\"8\" tracking_level=\"0\" version=\"1\"", "class_id=\"8\" tracking_level=\"0\" version=\"0\"");
     },
     [](QApplicationSettings& s) {
         return s.StoredProfile().ExportTasks[0].ToTime == pt::time_from_string("2024-01-05 08:30:00");
     }},
    // A repeated key keeps its first value.
    {"RepeatedMapKey",
     [](const std::string& g) { return Replace(g, "<first>12</first>", "<first>1</first>"); },
     [](QApplicationSettings& s) {
         // The edit renames the second camera from 12 to 1, so two items share a key. Lens 3
         // belongs to the first of them; 9 would mean that the later one had replaced it.
         return s.StoredProfile().CamSettings.size() == 1 && s.StoredProfile().CamSettings.at("1").Lens == 3;
     }},
};

class SettingsEditTest : public SettingsFileTest, public testing::WithParamInterface<EditRow> {};

TEST_P(SettingsEditTest, HandEditedFileIsRead) {
    std::string error;
    // Works on the golden text directly, with no file between, so a failure lies in the reading
    // alone; the reader's own message is shown with it.
    ASSERT_TRUE(settings().FromXml(GetParam().edit(kGoldenFile), error)) << error;
    EXPECT_TRUE(GetParam().check(settings()));
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsEditTest, testing::ValuesIn(kAcceptedEdits),
                         [](const testing::TestParamInfo<EditRow>& info) { return std::string(info.param.name); });

struct RefusedRow {
    const char* name;
    const char* from;
    // A std::string and not a pointer, because one row builds its replacement at run time with
    // Repeat.
    std::string to;
};

// Edits that make the file unusable; each is refused and leaves the settings as they were.
const RefusedRow kRefusedEdits[] = {
    {"BlankBeforeANumber", "<WindowTop>30<", "<WindowTop> 30<"},
    {"SwitchOfTwo", "<Debug>1<", "<Debug>2<"},
    {"NumberPastItsType", "<WindowTop>30<", "<WindowTop>2147483648<"},
    {"NumberWithText", "<WindowTop>30<", "<WindowTop>30px<"},
    {"FewerItemsThanCounted", "<count>4</count>", "<count>5</count>"},
    {"MoreItemsThanCounted", "<count>4</count>", "<count>3</count>"},
    {"CountWithBlankBefore", "<count>4</count>", "<count> 4</count>"},
    {"EmptyElementForText", "<PrefixFileName></PrefixFileName>", "<PrefixFileName/>"},
    {"CdataForText", "<PrefixFileName>gate_<", "<PrefixFileName><![CDATA[gate_]]><"},
    {"CommentInsideTheSettings", "<PlayCycle>", "<!-- x --><PlayCycle>"},
    {"UnknownAttribute", "<Settings class_id=\"0\"", "<Settings colour=\"red\" class_id=\"0\""},
    {"RepeatedAttribute", "tracking_level=\"0\" version=\"2\">", "tracking_level=\"0\" version=\"2\" version=\"2\">"},
    {"SingleQuotedAttribute", "version=\"2\">", "version='2'>"},
    {"TrackedObject", "<ExportTasks class_id=\"4\" tracking_level=\"0\"", "<ExportTasks class_id=\"4\" tracking_level=\"1\""},
    {"RenamedElement", "<PlayCycle>1</PlayCycle>", "<Playcycle>1</Playcycle>"},
    {"BareAmpersand", "<PrefixFileName>gate_<", "<PrefixFileName>a & b<"},
    {"UnknownEntity", "<PrefixFileName>gate_<", "<PrefixFileName>&nbsp;<"},
    {"ReferenceToNul", "<PrefixFileName>gate_<", "<PrefixFileName>&#0;<"},
    {"ControlCharacter", "<PrefixFileName>gate_<", "<PrefixFileName>a\x01<"},
    {"NotACharacter", "<PrefixFileName>gate_<", "<PrefixFileName>a\xef\xbf\xbf<"},
    {"CdataEndInText", "<PrefixFileName>gate_<", "<PrefixFileName>a]]>b<"},
    {"OverlongUtf8", "<PrefixFileName>gate_<", "<PrefixFileName>\xc0\xaf<"},
    {"EncodedSurrogate", "<PrefixFileName>gate_<", "<PrefixFileName>\xed\xa0\x80<"},
    {"ByteOrderMark", "<?xml", "\xef\xbb\xbf<?xml"},
    {"NoDeclaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n", ""},
    {"NoDocumentType", "<!DOCTYPE boost_serialization>\n", ""},
    {"WideEncoding", "encoding=\"UTF-8\"", "encoding=\"UTF-16\""},
    {"OtherSignature", "signature=\"serialization::archive\"", "signature=\"other::archive\""},
    {"TextAfterTheArchive", "</boost_serialization>\n", "</boost_serialization>\ntext\n"},
    {"JunkCountAfterTheSettings", "</Settings>\n", "</Settings>\n<count>2</count>\n"},
    {"MismatchedTagAfterTheSettings", "</Settings>\n", "</Settings>\n<a><b></a></b>\n"},
    {"DeepNestingAfterTheSettings", "</Settings>\n", "</Settings>\n" + Repeat("<a>", 5000)},
    {"CameraVersionOne", "<second class_id=\"16\" tracking_level=\"0\" version=\"0\">",
     "<second class_id=\"16\" tracking_level=\"0\" version=\"1\">"},
    {"SettingsWithoutClassAttributes", "<Settings class_id=\"0\" tracking_level=\"0\" version=\"2\">", "<Settings>"},
    {"BadSpecialTime", "<date>not-a-date-time</date>", "<date>sometime</date>"},
};

class SettingsRefusedTest : public SettingsFileTest, public testing::WithParamInterface<RefusedRow> {};

TEST_P(SettingsRefusedTest, DamagedFileIsRefusedAndChangesNothing) {
    const std::string edited = Replace(kGoldenFile, GetParam().from, GetParam().to);
    // A row whose pattern does not occur in the golden text would leave it unchanged and say
    // nothing about refusal.
    ASSERT_NE(edited, kGoldenFile);
    // Differs from both the default 100 and the golden file's 37, so a refusal that reset the
    // settings, or kept part of the file, would show.
    settings().SoundVolume = 64;
    std::string error;
    EXPECT_FALSE(settings().FromXml(edited, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(settings().SoundVolume, 64);
    // Every cut of it is refused too, and none crashes.
    for (std::size_t size = 0; size < edited.size(); size += 97) {
        // Steps of 97 bytes (0, 97, 194 and so on) let the cuts fall inside tags, attributes and
        // texts without trying each length, which would be slow for every row.
        EXPECT_FALSE(settings().FromXml(edited.substr(0, size), error)) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsRefusedTest, testing::ValuesIn(kRefusedEdits),
                         [](const testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, EveryCutOfTheGoldenFileIsRefused) {
    std::string error;
    // The array's size counts the terminating zero. For a text of 10 characters it is 11, so the
    // loop tries the lengths 0 to 8, and the check after it takes 9, the text without its last
    // line end. That one length is whole, because the closing tag is complete.
    for (std::size_t size = 0; size + 1 < sizeof kGoldenFile - 1; ++size)
        ASSERT_FALSE(settings().FromXml(std::string(kGoldenFile, size), error)) << size;
    // Up to its last line end the file is whole.
    EXPECT_TRUE(settings().FromXml(std::string(kGoldenFile, sizeof kGoldenFile - 2), error)) << error;
}

// Text is escaped as the archive escapes it; bytes that are not UTF-8 go out as U+FFFD.
TEST_F(SettingsFileTest, TextIsEscapedAndBadBytesBecomeTheReplacementCharacter) {
    settings().AppTitle = "a<b>c&d\"e'f";
    // The byte 0xff cannot occur in UTF-8 at all, so it stands for text that came from elsewhere
    // in another encoding. The second channel is valid and must pass unchanged next to it.
    settings().CurrentProfile().Channels = {std::string("x\xff" "y"), "Ω"};
    ASSERT_TRUE(settings().Save());
    const std::string xml = ReadFile(m_folder / "data.xml");
    EXPECT_NE(xml.find("<AppTitle>a&lt;b&gt;c&amp;d&quot;e&apos;f</AppTitle>"), std::string::npos);
    // These three bytes are U+FFFD in UTF-8. The original byte is not kept anywhere in the file,
    // so the loaded channel below has the replacement character too.
    EXPECT_NE(xml.find("<item>x\xef\xbf\xbdy</item>"), std::string::npos);
    EXPECT_NE(xml.find("<item>\xce\xa9</item>"), std::string::npos);
    settings().Reset();
    ASSERT_TRUE(settings().Load());
    EXPECT_EQ(settings().AppTitle, "a<b>c&d\"e'f");
    EXPECT_EQ(settings().CurrentProfile().Channels, (std::vector<std::string>{"x\xef\xbf\xbdy", "Ω"}));
}

// An open end of a period is written as the archive writes special times.
TEST_F(SettingsFileTest, InfiniteTimesAreWrittenWithoutATimeOfDay) {
    Storage::ExportTask task;
    task.FromTime = pt::ptime(pt::neg_infin);
    task.ToTime = pt::ptime(pt::pos_infin);
    settings().CurrentProfile().ExportTasks = {task};
    ASSERT_TRUE(settings().Save());
    // The ids follow from the order of first use: VideoFolders is 1, Channels 2, ExportTasks 3 and
    // its item 4. The pair type inside VideoFolders gets none, because an empty map writes no
    // item.
    const std::string xml = ReadFile(m_folder / "data.xml");
    // No folders and no channels: the time classes take the ids 5 and 6.
    EXPECT_NE(xml.find("\t\t\t<FromTime class_id=\"5\" tracking_level=\"0\" version=\"0\">\n"
                       "\t\t\t\t<ptime_date class_id=\"6\" tracking_level=\"0\" version=\"0\">\n"
                       "\t\t\t\t\t<date>-infinity</date>\n"
                       "\t\t\t\t</ptime_date>\n"
                       "\t\t\t</FromTime>\n"
                       "\t\t\t<ToTime>\n"
                       "\t\t\t\t<ptime_date>\n"
                       "\t\t\t\t\t<date>+infinity</date>\n"),
              std::string::npos);
    settings().Reset();
    ASSERT_TRUE(settings().Load());
    // Uses at(0), which throws on an empty list and so fails the test, where an index would read
    // past the end.
    EXPECT_TRUE(settings().CurrentProfile().ExportTasks.at(0).FromTime.is_neg_infinity());
    EXPECT_TRUE(settings().CurrentProfile().ExportTasks.at(0).ToTime.is_pos_infinity());
}

// The program folder cannot be written: its file is not used, and only the other one is saved.
TEST_F(SettingsFileTest, ReadOnlyProgramFolderIsSkippedAndOnlyTheDataFileIsWritten) {
    const std::string programFolder = m_folder / "program";
    const std::string dataFolder = m_folder / "data";
    std::filesystem::create_directories(programFolder);
    std::filesystem::create_directories(dataFolder);
    settings().SetSettingsFiles({programFolder + "/Lumenview.xml", dataFolder + "/Lumenview.xml"});
    // Different volumes in the two files tell later which one was read: 11 is the program
    // folder's, 22 the data folder's.
    settings().SoundVolume = 11;
    ASSERT_TRUE(settings().SaveTo(programFolder + "/Lumenview.xml"));
    settings().SoundVolume = 22;
    ASSERT_TRUE(settings().SaveTo(dataFolder + "/Lumenview.xml"));
    const std::string programBytes = ReadFile(programFolder + "/Lumenview.xml");
    // Without write permission on the folder no file can be created or renamed in it, even though
    // the settings file keeps its own permissions.
    std::filesystem::permissions(programFolder, std::filesystem::perms(0555));
    settings().Reset();

    // Root writes anywhere; in a user namespace of its own it keeps only the owner's rights.
    const pid_t child = ::fork();
    // The child works on its own copy of the settings, so the parent learns of its work only
    // through the exit status and the files.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must come before the first access to the files, since it is what takes root's power over
        // the folder away. Code 10 means that the system did not allow the namespace, which is not
        // a fault of the settings.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0) ::_exit(10);
        // Failed assertions in the child would not reach the parent's test result, so each step
        // has an exit code of its own that names it. _exit also leaves out the exit handlers and
        // the second flush of output buffers inherited from the parent.
        if (!settings().Load()) ::_exit(11);
        if (settings().SoundVolume != 22) ::_exit(12);
        settings().SoundVolume = 33;
        // Save reports failure when one candidate could not be written, even though the other was;
        // the parent checks below that the data file holds the 33.
        if (settings().Save()) ::_exit(13);  // the program folder's file must fail
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Given back before the checks that may leave the test early, so that the temporary folder can
    // be emptied when it goes.
    std::filesystem::permissions(programFolder, std::filesystem::perms(0755));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(programFolder + "/Lumenview.xml"), programBytes);
    EXPECT_NE(ReadFile(dataFolder + "/Lumenview.xml").find("<SoundVolume>33<"), std::string::npos);
}

// A saving process killed at any moment leaves the old or the new file, whole.
// The protocol, not the disk, is under test: a memory file system keeps 200 rounds of flushes quick.
class MemoryFolder {
public:
    // Creates the folder or leaves the path empty, as on a system without /dev/shm; the caller
    // tests for the empty path and uses its own folder then.
    MemoryFolder() {
        // mkdtemp replaces the six X in place with a unique ending, so the text has to be writable
        // and is taken as the path only after success.
        std::string pattern = "/dev/shm/halvik-settings-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~MemoryFolder() {
        // The overload with an error code does not throw, as a destructor must not; a folder that
        // cannot be removed is left behind without failing the test.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    // The object owns the folder on disk: a copy would delete it while the other object still used
    // it.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST_F(SettingsFileTest, SavesKilledAtRandomMomentsLeaveOldOrNewContent) {
    const MemoryFolder memory;
    const std::string folder = memory.Path().empty() ? m_folder.Path() : memory.Path();
    const std::string path = folder + "/program.xml";
    settings().SetSettingsFiles({path});
    // Contents that differ in size as well: volume 5 holds 1 task (the file before any child
    // ran), 10 holds 5 tasks and 20 holds 50; each child saves 20, 10, 20, 10, ...
    const auto tasksOf = [](int volume) { return volume == 5 ? 1u : volume == 10 ? 5u : 50u; };
    // Fills the stored profile directly, because SaveTo writes that one without first copying the
    // current profile into it. Volume and task count are set as a pair, so a file put together
    // from two saves would show a count that does not belong to its volume.
    auto prepare = [&](int volume) {
        QApplicationSettings& s = settings();
        s.SoundVolume = volume;
        s.StoredProfile().ExportTasks.assign(tasksOf(volume), Storage::ExportTask{{"1", "2"}, {}, {}, "p", 0});
    };
    // A fixed seed repeats the same delays in each run; where in a save the kill lands still
    // varies with the machine.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delay(0, 3000);
    for (int round = 0; round < 200; ++round) {
        // The volume of 5 marks the state before the child ran. Finding it after the kill would
        // mean that a save reported as landed had not replaced the file.
        prepare(5);
        ASSERT_TRUE(settings().SaveTo(path));
        // The child says when its first save has landed; the kill comes at a random moment of the
        // saves after it, whatever the machine's speed.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Has no end of its own: once the first save has been announced, the child goes on
            // until the kill. The pass number picks the content, 20 for even passes and 10 for odd
            // ones.
            for (int i = 0;; ++i) {
                prepare(i % 2 ? 10 : 20);
                settings().SaveTo(path);
                if (i == 0 && (::write(ready[1], "1", 1) != 1 || ::close(ready[1]) != 0)) ::_exit(1);
            }
        }
        ::close(ready[1]);
        char mark = 0;
        // Waits for the child's first save. The parent has closed its own writing end, so if the
        // child dies before writing, the read returns 0 and the test fails instead of waiting
        // forever.
        ASSERT_EQ(::read(ready[0], &mark, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that no save is still running when the file is
        // loaded below. This also collects the process, which would otherwise remain as a zombie
        // for the rest of the rounds.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        settings().Reset();
        settings().SetSettingsFiles({path});
        ASSERT_TRUE(settings().Load()) << "round " << round;
        const int volume = settings().SoundVolume;
        ASSERT_TRUE(volume == 10 || volume == 20) << "round " << round << ": volume " << volume;
        // Checks the pair made by prepare: a volume of 10 must come with 5 tasks and 20 with 50.
        ASSERT_EQ(settings().CurrentProfile().ExportTasks.size(), tasksOf(volume));
    }
    // Temporaries of killed writers are cleared by the next save.
    settings().SaveTo(path);
    int leftovers = 0;
    // Counts whatever is in the folder beside the settings file. A writer killed midway can leave
    // its temporary there, and after up to 200 such kills one ordinary save must have removed them
    // all.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        leftovers += entry.path().filename().string() != "program.xml";
    EXPECT_EQ(leftovers, 0);
}

}  // namespace
