/*
 * Runs a source selection panel against real video files and child processes. The fixture makes a
 * temporary folder with generated videos, a script that takes the place of the signing program and
 * records its runs, and a stored key. The panel then lists the videos, and names, signature marks
 * and previews are compared with answers obtained separately through openssl and ffmpeg. The open
 * cases install a hook that delays opening a source, so that the panel can be examined, or
 * destroyed, while it is still busy. Settings, program folder, hook and environment variables
 * belong to the whole process, so what set-up changes has to be undone in tear-down. The last
 * cases need no files and check the offered modes, text formats and the meta-object.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>
#include <QMetaMethod>
#include <QPushButton>
#include <gtest/gtest.h>

#include "controller/signingkey.h"
#include "controller/sourceconfiguration.h"
#include "gui/channeldescription.h"
#include "gui/customprogressbar.h"
#include "gui/focuswidgets.h"
#include "gui/navigationpanel.h"
#include "gui/rollbox.h"
#include "gui/sourcetargetwidget.h"
#include "gui_app.h"
#include "platform/process/debug_output.h"
#include "settings/applicationsettings.h"
#include "settings/oemsettings.h"
#include "video/ivideosource.h"

namespace fs = std::filesystem;

namespace {

// Signs the fixture videos and is also the key stored for the panel, so the two agree. It goes
// into shell commands without quotes, so it must stay free of spaces and characters special to the
// shell.
const std::string kKey = "KEYOFTHEFIXTURESIGNATURE";

// Binary mode matters because videos and run records contain zero bytes. A file that cannot be
// opened gives an empty string and no error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns what the command writes to standard output. The exit status is dropped, so a failed
// command shows only as empty or short output and the callers have to judge by that.
std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Appending by length keeps the zero bytes that raw pixel data contains.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Puts text in single quotes for sh. A quote inside ends the string, adds an escaped quote and
// starts the string again, so a'b becomes 'a'\''b'. One fixture file has such a quote in its name.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The truth of a signature: SHA-256 of the body and the key against the 64-character trailer.
bool TrulySigned(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    // For a shorter file size() - 64 would wrap round to a huge offset and substr would throw, so
    // such files count as unsigned first.
    if (bytes.size() < 64) return false;
    const std::string trailer = bytes.substr(bytes.size() - 64);
    // head drops the trailer and printf adds the key without a newline, which would change the
    // digest. With -r the digest comes first in the output, so its first 64 characters are
    // compared. If the command fails, the digest is empty and the answer is false.
    const std::string digest = Run("{ head -c -64 " + Quoted(file.string()) + "; printf %s " + kKey +
                                   "; } | openssl dgst -sha256 -r");
    return digest.substr(0, 64) == trailer;
}

// PSNR of a preview against ffmpeg decoding the first frame scaled to the preview's size.
double PreviewPsnr(const QImage& preview, const fs::path& file) {
    // ffmpeg scales to the preview's own size and writes plain RGB, three bytes per pixel with no
    // padding between rows.
    const std::string command = "ffmpeg -nostdin -v error -i " + Quoted(file.string()) +
                                " -frames:v 1 -vf scale=" + std::to_string(preview.width()) + ":" +
                                std::to_string(preview.height()) + ":flags=neighbor -f rawvideo -pix_fmt rgb24 -";
    const std::string raw = Run(command);
    // Output of another length cannot be compared pixel by pixel. A preview of 150 by 100 needs
    // exactly 45000 bytes; anything else gives 0, which fails the caller's limit of 30.
    if (raw.size() != static_cast<std::size_t>(preview.width() * preview.height() * 3)) return 0;
    const QImage rgb = preview.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        // QImage pads each row to a multiple of four bytes, 452 for 150 RGB pixels, while the raw
        // data has 450. The image is therefore read row by row and the raw offset is worked out
        // from the width.
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width() * 3; ++x) {
            // char may be signed, in which case a raw value of 200 would be read as -56, hence the
            // cast to uchar first.
            const double d = double(line[x]) - double(static_cast<uchar>(raw[(y * rgb.width() * 3) + x]));
            sum += d * d;
        }
    }
    const double mse = sum / (rgb.width() * rgb.height() * 3.0);
    // Identical pictures would divide by zero and get 99 instead. A mean square error of about 65
    // corresponds to the 30 dB the listing case asks for.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives each test its own folder and program directory, and puts the shared settings back
// afterwards.
class NavigationPanelTest : public testing::Test {
protected:
    void SetUp() override {
        PanelApplication();
        QApplicationSettings::instance().Reset();
        // mkdtemp replaces the six X characters in place, so the string must be writable, and
        // m_dir is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "navigation-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_program = m_dir / "bin";
        fs::create_directories(m_program);
        fs::copy_file(fs::path(HALVIK_SOURCE_DIR) / "tests/support/signing_fixtures/fake_watermark.sh",
                      m_program / "watermark");
        // Replacing the permissions makes the copy executable for the owner whatever mode the
        // script had in the source tree.
        fs::permissions(m_program / "watermark", fs::perms::owner_all, fs::perm_options::replace);
        SourceConfiguration::SetProgramFolderForTests(m_program.string());
        ::setenv("FAKE_WATERMARK_RECORDS", (m_dir / "runs").c_str(), 1);
        ::setenv("FAKE_WATERMARK_REAL", HALVIK_WATERMARK_EXE, 1);
        ASSERT_TRUE(signing::StoreSigningKey(kKey));
        const std::string make = "sh " + Quoted((fs::path(HALVIK_SOURCE_DIR) /
                                                 "tests/support/signing_fixtures/make_video_folder.sh").string()) +
                                 " " + Quoted((m_dir / "videos").string()) + " " + Quoted(HALVIK_WATERMARK_EXE) + " " +
                                 kKey;
        // A fatal failure here skips the test body, but gtest still runs TearDown, so a half-made
        // folder is removed as well.
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    void TearDown() override {
        ::unsetenv("FAKE_WATERMARK_RECORDS");
        ::unsetenv("FAKE_WATERMARK_REAL");
        SourceConfiguration::SetProgramFolderForTests({});
        QApplicationSettings::instance().Reset();
        QOemSettings::instance().m_bShowAllVideoSource = false;
        // With an error code, remove_all reports a failure there and does not throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // The panel opened on "Video files" with the fixture folder, refreshed.
    std::unique_ptr<QNavigationPanel> Listed() {
        // Mode and folder are stored before the panel is built and shown, so that it opens on
        // them. Refresh comes last, because opening the panel empties its list.
        QApplicationSettings::instance().CurrentProfile().SourceMode = SOURCE_AVI_FILES;
        QApplicationSettings::instance().SetVideoFolders(SOURCE_AVI_FILES, {(m_dir / "videos").string()});
        auto panel = std::make_unique<QNavigationPanel>();
        panel->Init(nullptr);
        panel->SetArea(QSize(1000, 500));
        panel->ShowPanel();
        // In this mode the list is complete when click returns, and the tests read it without
        // running the event loop.
        panel->RefreshButton()->click();
        return panel;
    }

    // An item's text has the name on its first line and the description on the lines below.
    // Without a line break, Description gives an empty string.
    static QString Name(QListWidgetItem* item) { return item->text().section(QLatin1Char('\n'), 0, 0); }
    static QString Description(QListWidgetItem* item) { return item->text().section(QLatin1Char('\n'), 1); }

    fs::path m_dir;
    fs::path m_program;
};

}  // namespace

TEST_F(NavigationPanelTest, ListsTheFixtureFolderWithTrueSignatureMarksAndFaithfulPreviews) {
    // Debug output goes to this file only while the panel is listed. The setting is reloaded after
    // each change of the variable so that the change takes effect.
    const std::string logFile = (m_dir / "debug.txt").string();
    ::setenv("HALVIK_DEBUG_OUTPUT", logFile.c_str(), 1);
    linuxhost::ReloadDebugOutputSetting();
    auto panel = Listed();
    ::unsetenv("HALVIK_DEBUG_OUTPUT");
    linuxhost::ReloadDebugOutputSetting();
    QListWidget* list = panel->SequenceList();
    // Maps the shown name to the file. Some names are awkward on a command line on purpose: a
    // leading dash looks like an option, and another name holds quotes, spaces and something like
    // a flag.
    const std::map<QString, std::string> files = {{"Gate", "Gate.mp4"}, {"Yard", "Yard.mkv"},
                                                  {"-Ramp", "-Ramp.mp4"}, {"Dock 'q\" -s x", "Dock 'q\" -s x.mp4"},
                                                  {"Roof", "Roof.mp4"}, {"Lobby", "Lobby.avi"}};
    std::map<QString, bool> marks;
    const std::vector<QImage> previews = panel->Previews();
    // Previews run parallel to the rows, so one index serves both below.
    ASSERT_EQ(static_cast<int>(previews.size()), list->count());
    int playable = 0;
    QStringList unplayable;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // A row without a source is a file that could not be opened. It is listed by name only and
        // cannot be selected.
        if (!item->data(QNavigationPanel::kSourceRole).isValid()) {
            unplayable << Name(item);
            EXPECT_TRUE(Description(item).isEmpty()) << Name(item).toStdString();
            EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable);
            continue;
        }
        if (Name(item) == "Silent") {
            // Sound only: listed with its name and no preview.
            EXPECT_TRUE(previews[i].isNull());
            continue;
        }
        ++playable;
        const auto found = files.find(Name(item));
        ASSERT_NE(found, files.end()) << Name(item).toStdString();
        const fs::path file = m_dir / "videos" / found->second;
        EXPECT_EQ(item->data(QNavigationPanel::kSignedRole).toBool(), TrulySigned(file)) << found->second;
        marks[Name(item)] = item->data(QNavigationPanel::kSignedRole).toBool();
        // Playable rows start out selected, which is what lets Apply be enabled further down.
        EXPECT_TRUE(item->isSelected());
        const QImage& preview = previews[i];
        ASSERT_FALSE(preview.isNull()) << found->second;
        EXPECT_EQ(preview.width(), 150);
        EXPECT_GE(PreviewPsnr(preview, file), 30.0) << found->second;
        // Four line breaks mean five lines of description.
        EXPECT_EQ(Description(item).count(QLatin1Char('\n')), 4) << Description(item).toStdString();
        EXPECT_TRUE(Description(item).startsWith("Codec: ")) << Description(item).toStdString();
        EXPECT_NE(Description(item).indexOf("Resolution: 320x240"), -1);
    }
    EXPECT_EQ(playable, 6);
    unplayable.sort();
    EXPECT_EQ(unplayable, (QStringList{"Broken"}));
    // Comparing with TrulySigned alone would also pass if both sides called every file unsigned,
    // so the expected marks are spelled out too.
    EXPECT_EQ(marks, (std::map<QString, bool>{{"Gate", true}, {"Yard", true}, {"-Ramp", true},
                                              {"Dock 'q\" -s x", true}, {"Roof", false}, {"Lobby", false}}));
    EXPECT_TRUE(panel->ApplyButton()->isEnabled());
    // Six playable files and Silent have a source. Broken has none, so eight rows give seven
    // sources.
    EXPECT_EQ(static_cast<int>(panel->GetSources().size()), 7);

    // One run per video file, each with its path as one argument, the key never on the line.
    std::vector<std::string> checked;
    // The folder holds two kinds of record: the arguments of a run, and files ending in .env with
    // its environment. The key must appear in the second kind and be absent from the first.
    for (const auto& entry : fs::directory_iterator(m_dir / "runs")) {
        if (entry.path().extension() == ".env") {
            EXPECT_NE(ReadFile(entry.path()).find("SECRET=" + kKey + "\n"), std::string::npos);
            continue;
        }
        const std::string bytes = ReadFile(entry.path());
        std::vector<std::string> argv;
        // Each argument ends with a zero byte, and the loop cuts at every one of them. A space or
        // quote in a file name therefore cannot split it, and a name split by the shell would show
        // up as a fourth argument.
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            argv.push_back(bytes.substr(start, end - start));
        ASSERT_EQ(argv.size(), 3u);
        EXPECT_EQ(argv[0], "-V");
        EXPECT_EQ(argv[1], "-v");
        EXPECT_EQ(bytes.find(kKey), std::string::npos);
        checked.push_back(fs::path(argv[2]).filename().string());
    }
    // A directory iterator promises no order, so the names are sorted before the comparison.
    // Broken and Silent were checked too, although neither has a preview.
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, (std::vector<std::string>{"-Ramp.mp4", "Broken.mp4", "Dock 'q\" -s x.mp4", "Gate.mp4",
                                                 "Lobby.avi", "Roof.mp4", "Silent.mp4", "Yard.mkv"}));
    const std::string logged = ReadFile(logFile);
    // Finding the command first proves that logging was on; otherwise the missing key could just
    // mean an empty log.
    EXPECT_NE(logged.find("CheckSigned command"), std::string::npos);
    EXPECT_EQ(logged.find(kKey), std::string::npos);
}

TEST_F(NavigationPanelTest, SearchInMixedCaseFindsNamesAnywhereAndDropsTheSelection) {
    auto panel = Listed();
    const auto names = [&] {
        QStringList shown;
        for (int i = 0; i < panel->SequenceList()->count(); ++i) shown << Name(panel->SequenceList()->item(i));
        return shown;
    };
    panel->SearchEdit()->setText("gAtE");
    EXPECT_EQ(names(), QStringList{"Gate"});
    // Filtering leaves nothing selected, and without a selection Apply is disabled.
    EXPECT_TRUE(panel->SequenceList()->selectedItems().isEmpty());
    EXPECT_FALSE(panel->ApplyButton()->isEnabled());
    panel->SearchEdit()->setText("OCK");
    EXPECT_EQ(names(), QStringList{"Dock 'q\" -s x"});
    panel->SearchEdit()->setText("A");
    // One letter matches in either case and at any place: -Ramp, Gate and Yard contain an a, the
    // other five names do not.
    EXPECT_EQ(names(), (QStringList{"-Ramp", "Gate", "Yard"}));
    panel->SearchEdit()->setText("");
    EXPECT_EQ(names().size(), 8);
}

// The panel on "File" with the fixture folder: it opens as a folder file system, finds no
// record in it and falls back to its video files.
class NavigationOpenTest : public NavigationPanelTest {
protected:
    void SetUp() override {
        // The base has to run first: it creates m_dir and resets the settings, which would wipe a
        // mode and folder stored earlier.
        NavigationPanelTest::SetUp();
        QNavigationPanel::SetOpenHookForTests([this] {
            ++m_opens;
            // Slow enough that the GUI thread is still busy with the click when it ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        QApplicationSettings::instance().CurrentProfile().SourceMode = SOURCE_FILE;
        QApplicationSettings::instance().SetVideoFolders(SOURCE_FILE, {(m_dir / "videos").string()});
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it is removed before the fixture goes away.
        QNavigationPanel::SetOpenHookForTests({});
        NavigationPanelTest::TearDown();
    }

    // Stops short of the refresh that Listed performs, so a test can look at the panel before,
    // during and after the open.
    std::unique_ptr<QNavigationPanel> Shown() {
        auto panel = std::make_unique<QNavigationPanel>();
        panel->Init(nullptr);
        panel->SetArea(QSize(1000, 500));
        panel->ShowPanel();
        return panel;
    }

    // Runs the event loop until the open has come back; false when it never does.
    static bool WaitOpened(QNavigationPanel& panel) {
        QElapsedTimer timer;
        timer.start();
        // The result is delivered through the event loop, so sleeping alone would never end the
        // wait. After 120 seconds the loop gives up and the caller's assertion fails.
        while (panel.IsOpening() && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !panel.IsOpening();
    }

    // Counts the hook's calls. It is atomic because the hook can run on the opener's thread while
    // the test reads the count on its own.
    std::atomic<int> m_opens{0};
};

TEST_F(NavigationOpenTest, RefreshReturnsBeforeTheSourceOpensAndListsItOnceBack) {
    auto panel = Shown();
    auto* bar = panel->findChild<QCustomProgressBar*>(QStringLiteral("settingProgress"));
    ASSERT_NE(bar, nullptr);
    std::vector<int> progress;
    std::atomic<bool> fromGuiThread{false};
    // A direct connection runs the lambda on the thread that emits, which is how the emitting
    // thread is found out. The plain vector is read only after WaitOpened has seen the open
    // finish.
    QObject::connect(panel.get(), &QNavigationPanel::OnProcessed, panel.get(), [&](int percent) {
        if (QThread::currentThread() == panel->thread()) fromGuiThread = true;
        progress.push_back(percent);
    }, Qt::DirectConnection);
    ASSERT_TRUE(panel->RefreshButton()->isEnabled());
    panel->RefreshButton()->click();
    // Nothing has come back without the event loop, however fast the opener was.
    EXPECT_TRUE(panel->IsOpening());
    EXPECT_FALSE(panel->RefreshButton()->isEnabled());
    EXPECT_EQ(panel->SequenceList()->count(), 0);
    EXPECT_EQ(bar->Value(), 0);
    // Neither the slot reached by name nor the chooser's model turning valid starts or enables
    // anything while the source opens.
    EXPECT_TRUE(QMetaObject::invokeMethod(panel.get(), "on_refreshButton_clicked", Qt::DirectConnection));
    panel->CurrentModel()->Show();
    EXPECT_FALSE(panel->RefreshButton()->isEnabled());
    ASSERT_TRUE(WaitOpened(*panel));
    EXPECT_EQ(m_opens.load(), 1);
    // The open's progress was reported on its own thread and reached the bar queued.
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_FALSE(fromGuiThread.load());
    EXPECT_EQ(bar->Value(), 100);
    EXPECT_TRUE(panel->RefreshButton()->isEnabled());
    EXPECT_EQ(panel->GetSources().size(), 7u);
    // No file system and a cleared native flag show that the panel fell back to ordinary video
    // files.
    EXPECT_EQ(panel->GetFileSystem(), nullptr);
    EXPECT_FALSE(QApplicationSettings::instance().CurrentProfile().SourceNativeVideo);
    // A second refresh opens again and lists the same.
    panel->RefreshButton()->click();
    EXPECT_TRUE(panel->IsOpening());
    ASSERT_TRUE(WaitOpened(*panel));
    EXPECT_EQ(m_opens.load(), 2);
    EXPECT_EQ(panel->GetSources().size(), 7u);
}

TEST_F(NavigationOpenTest, PanelDestroyedWhileTheSourceOpens) {
    {
        // The inner block destroys the panel while the open is still under way, which the check of
        // IsOpening confirms just before.
        auto panel = Shown();
        panel->RefreshButton()->click();
        EXPECT_TRUE(panel->IsOpening());
    }
    // Read without further waiting, so it relies on the opener having reached the hook by the time
    // the panel is gone.
    EXPECT_EQ(m_opens.load(), 1);
    // The open's queued result went with the panel; delivering what is left touches nothing freed.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The same while the opener is still in its delay, destroyed before it ever started opening.
    QNavigationPanel::SetOpenHookForTests([this] {
        ++m_opens;
        // A full second against only 20 ms of event handling below means the panel is normally
        // destroyed while the opener still sleeps here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    });
    {
        auto panel = Shown();
        panel->RefreshButton()->click();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(panel->IsOpening());
    }
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The counter was not reset between the two halves, so one open in each gives two.
    EXPECT_EQ(m_opens.load(), 2);
}

TEST_F(NavigationPanelTest, ApplyStoresThePathAndHandsItselfOver) {
    auto panel = Listed();
    int chosen = 0;
    panel->m_sigSourcesChosen.connect([&](ISourceConfiguration& configuration) {
        // The checks inside this callback would pass silently if it never ran, so the calls are
        // counted and compared below.
        ++chosen;
        EXPECT_EQ(configuration.GetSourceMode(), SOURCE_AVI_FILES);
        EXPECT_EQ(configuration.GetSources().size(), 7u);
        EXPECT_EQ(configuration.GetFileSystem(), nullptr);
    });
    // The stored folder is emptied first, so a path found there after the click can only have been
    // written by Apply.
    QApplicationSettings::instance().SetVideoFolders(SOURCE_AVI_FILES, {});
    panel->ApplyButton()->click();
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(QApplicationSettings::instance().CurrentProfile().VideoFolders[SOURCE_AVI_FILES],
              std::vector<std::string>{(m_dir / "videos").string()});
    EXPECT_FALSE(QApplicationSettings::instance().CurrentProfile().SourceNativeVideo);
}

TEST_F(NavigationPanelTest, OpeningAgainEmptiesTheList) {
    auto panel = Listed();
    EXPECT_GT(panel->SequenceList()->count(), 0);
    // Hidden first, so that the following ShowPanel is a real opening.
    panel->HidePanel();
    panel->ShowPanel();
    EXPECT_EQ(panel->SequenceList()->count(), 0);
}

TEST(NavigationPanel, KindsOfferedDependOnTheOemFlag) {
    PanelApplication();
    // There is no fixture here, so the test resets the shared settings itself, both now and at the
    // end.
    QApplicationSettings::instance().Reset();
    QOemSettings::instance().m_bShowAllVideoSource = false;
    {
        QNavigationPanel panel;
        panel.Init(nullptr);
        EXPECT_EQ(panel.OfferedModes(), (std::vector<int>{2, 3}));
        // A stored drive mode selects nothing: no chooser and no current model.
        QApplicationSettings::instance().CurrentProfile().SourceMode = SOURCE_DISK;
        panel.ShowPanel();
        EXPECT_EQ(panel.CurrentModel(), nullptr);
        // isHidden looks at the widget's own state, whereas isVisible would also depend on whether
        // its parents are on screen.
        EXPECT_TRUE(panel.Chooser(2)->isHidden());
        EXPECT_TRUE(panel.Chooser(3)->isHidden());
        // All four models exist whatever is offered.
        for (int mode = 0; mode < 4; ++mode) EXPECT_NE(panel.Model(mode), nullptr) << mode;
        EXPECT_EQ(panel.Model(1)->GetMode(), 1);
    }
    // The flag is changed before a second panel is built, so each panel sees one value from its
    // construction on.
    QOemSettings::instance().m_bShowAllVideoSource = true;
    {
        QNavigationPanel panel;
        panel.Init(nullptr);
        EXPECT_EQ(panel.OfferedModes(), (std::vector<int>{0, 1, 2, 3}));
        QApplicationSettings::instance().CurrentProfile().SourceMode = SOURCE_FILE;
        panel.ShowPanel();
        ASSERT_NE(panel.CurrentModel(), nullptr);
        EXPECT_EQ(panel.CurrentModel()->GetMode(), 2);
        EXPECT_FALSE(panel.Chooser(2)->isHidden());
        EXPECT_TRUE(panel.Chooser(3)->isHidden());
        EXPECT_TRUE(panel.Chooser(1)->isHidden());
    }
    QOemSettings::instance().m_bShowAllVideoSource = false;
    QApplicationSettings::instance().Reset();
}

TEST(NavigationPanel, DurationPrintsHundredHoursWithThreeDigits) {
    PanelApplication();
    struct Row { int64_t ms; const char* text; };
    // The second row is one hour, two minutes and three seconds plus 4 ms, which are cut off. From
    // 100 hours on, the hours take a third digit and do not wrap. The last row is 1 ms short of
    // 101 hours and must not be rounded up.
    const Row rows[] = {{0, "Duration: 00:00:00 (h:m:s)"},
                        {3723004, "Duration: 01:02:03 (h:m:s)"},
                        {360000000, "Duration: 100:00:00 (h:m:s)"},
                        {360000000 + 59 * 60000 + 59999, "Duration: 100:59:59 (h:m:s)"}};
    for (const Row& row : rows) EXPECT_EQ(ChannelDescription::Duration(row.ms).toStdString(), row.text);
}

TEST(NavigationPanel, MomentsUseTheChannelsOffsetAndTheLocaleFormat) {
    PanelApplication();
    // Passing the classic locale keeps the expected text independent of the machine. Moment takes
    // milliseconds but an offset in seconds, so 7200 means two hours.
    const ChannelDescription description{std::locale::classic()};
    // 2024-03-20 12:00:00 UTC, shown two hours east; the classic "%x %X" is mm/dd/yy hh:mm:ss.
    EXPECT_EQ(description.Moment(1710936000000, 7200).toStdString(), "03/20/24 14:00:00");
}

TEST(NavigationPanel, MetaObjectNamesInOrderAndTheInterface) {
    PanelApplication();
    const QMetaObject& meta = QNavigationPanel::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QNavigationPanel");
    // Counting starts behind the inherited methods, so each name must have exactly the next index;
    // a missing one gives -1.
    int at = meta.methodOffset();
    for (const char* name : {"OnProcessed(int)", "OnCompleteProcess(bool)", "on_refreshButton_clicked()",
                             "on_pauseButton_clicked()", "on_lvVideoSequenceItem_itemSelectionChanged()",
                             "on_searchEdit_textChanged(QString)", "OnListButtonToggled(bool)",
                             "OnCompleteChannel(bool)"})
        EXPECT_EQ(meta.indexOfMethod(name), at++) << name;
    EXPECT_EQ(meta.method(meta.indexOfMethod("OnCompleteChannel(bool)")).access(), QMetaMethod::Public);
    QNavigationPanel panel;
    // The pointer goes through ISourceConfiguration first, because that part of the object may
    // have an address of its own.
    EXPECT_EQ(panel.qt_metacast("ISourceConfiguration"),
              static_cast<void*>(static_cast<ISourceConfiguration*>(&panel)));
    // Ids from QMetaType::User upwards belong to registered custom types, so the name must have
    // been registered in exactly this spelling.
    EXPECT_GE(QMetaType::type("filters::IVideoSourceSP"), QMetaType::User);
}
