// Export progress and outcome in the export panels, frame capture, screenshots and printing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <QImage>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "controller_fixture.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "player/src/video/timehelpers.h"

namespace fs = std::filesystem;

namespace {

// An exporter that does nothing. The tests call the controller's progress and finish callbacks
// themselves and need an object to pass as the sender.
class IdleExport : public Storage::IPlayerExport {
public:
    void Start(const std::string&, const std::vector<Storage::ExportTask>&) override {}
    void Cancel() override {}
};

// Returns standard output only. A tool that cannot start, or is killed after 60 seconds, yields
// empty or partial text, which then fails the caller's comparison.
std::string RunTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000)) process.kill();
    return process.readAllStandardOutput().toStdString();
}

// A folder that does not exist reads as empty, so a test that expects no files passes whether or
// not the folder was made. Subfolders are listed by name but not entered.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

boost::posix_time::ptime At(int64_t ms) { return utils::FromMilliseconds(ms); }

// For its life, writing a file past `bytes` fails in this process as on a full disk (EFBIG rather
// than ENOSPC, and no signal).
class FileSizeLimit {
public:
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error instead. Only the soft limit is lowered and the hard one is kept, because an
    // unprivileged process could not raise the hard limit again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so there is no moment when the low limit meets
        // the default signal action.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// A file that cannot be opened gives an empty string, which differs from any non-empty text a test
// expects.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The overall figure gives each task an equal share. With two tasks, the first at 50 is 50 / 2 =
// 25, the first at 100 is 50, and the second at 100 adds its own half to make 100.
TEST(ControllerExport, TwoTasksReportAQuarterHalfAndAll) {
    ControllerRig rig;
    QExportControlPanel& control = *rig.controller->Layer().m_pExportControlPanel;
    std::vector<int> overall;
    QObject::connect(&control, &QExportControlPanel::OnProcessed, [&](int p) { overall.push_back(p); });
    IdleExport exporter;
    Storage::ExportTask first, second;
    first.TaskIndex = 0;
    second.TaskIndex = 1;
    // Set by hand because no export is started here; the progress calls need the number of tasks
    // to work out each share.
    rig.controller->m_nExportTasks = 2;
    rig.controller->OnExportProgress(exporter, 50, first);
    rig.controller->OnExportProgress(exporter, 100, first);
    rig.controller->OnExportProgress(exporter, 100, second);
    EXPECT_EQ(overall, (std::vector<int>{25, 50, 100}));
}

// Code 1 replaces the exporter's text with the cancel message, code 0 clears the message left by
// the finish before it, and code 11 lets the exporter's own text through. Each of the three
// finishes must signal completion once.
TEST(ControllerExport, ACancelShowsItsMessageASuccessNone) {
    ControllerRig rig;
    QExportControlPanel& control = *rig.controller->Layer().m_pExportControlPanel;
    int completed = 0;
    QObject::connect(&control, &QExportControlPanel::OnComplete, [&] { ++completed; });
    IdleExport exporter;
    rig.controller->m_nExportTasks = 1;
    rig.controller->OnExportFinished(exporter, Storage::ExportError{1, "interrupted", 240});
    EXPECT_EQ(control.Message()->text(), QStringLiteral("Cancelled by user"));
    // The first finish already brings the count to zero, so the two finishes below also show that
    // a finish is reported when no task is counted.
    EXPECT_EQ(rig.controller->m_nExportTasks.load(), 0);
    rig.controller->OnExportFinished(exporter, Storage::ExportError{0, "", 0});
    EXPECT_EQ(control.Message()->text(), QString());
    // Another failure shows the exporter's own text.
    rig.controller->OnExportFinished(exporter, Storage::ExportError{11, "disk went away", 21});
    EXPECT_EQ(control.Message()->text(), QStringLiteral("disk went away"));
    EXPECT_EQ(completed, 3);
}

// The finish comes on the exporter's thread; the seek back to the active end runs on the GUI thread.
TEST(ControllerExport, AFinishOnTheExportThreadSeeksBackOnTheGuiThread) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QControlsGuiLayer& layer = rig.controller->Layer();
    rig.controller->AddChannelToTask(0);
    layer.m_sigExportMode(true);
    // Makes the start of the selection the active end, so the selection set next shows the picture
    // at 4 s and not the one at 6 s. With a frame every 40 ms, 4,000 is exactly frame 100 and the
    // shown time can be compared for equality.
    layer.m_sigActiveSelectorChanged(layer.m_pFromTimeInput->m_pSelector);
    rig.controller->SetSelection(kT0 + 4'000, kT0 + 6'000);
    ASSERT_EQ(rig.Shown(0), kT0 + 4'000);
    // The re-seek is a visible one: its fade shows when it has run.
    QPropertyAnimation& fade = layer.PrevFrameAlphaAnimation();
    // Puts the fade in a known state, so that finding it running later can only come from a new
    // seek.
    fade.stop();
    rig.controller->m_nExportTasks = 1;
    IdleExport exporter;
    std::thread finisher([&] { rig.controller->OnExportFinished(exporter, Storage::ExportError{0, "", 0}); });
    // Joining without pumping events separates the two halves of the finish: what ran on the
    // thread is done, and what was queued for the GUI thread cannot have run yet.
    finisher.join();
    EXPECT_EQ(rig.controller->m_nExportTasks.load(), 0);
    // Still stopped, since the seek must wait for the event loop; a running fade here would mean
    // that the finishing thread did the seek itself.
    EXPECT_EQ(fade.state(), QAbstractAnimation::Stopped);
    EXPECT_TRUE(ControllerRig::SpinUntil([&] { return fade.state() == QAbstractAnimation::Running; }));
    EXPECT_EQ(rig.Shown(0), kT0 + 4'000);
    // Polled rather than checked once, because the controls may be enabled again by a later event
    // than the one that started the fade.
    EXPECT_TRUE(ControllerRig::SpinUntil([&] { return rig.controller->LastEnabledState().m_bPlayback; }));
}

// No channel was added to the task, so there is nothing to start and no exporter will ever report
// a finish. The completion signal has to come from the call itself, exactly once, and the task
// count must stay at zero.
TEST(ControllerExport, NothingToExportResetsTheControls) {
    ControllerRig rig;
    QExportControlPanel& control = *rig.controller->Layer().m_pExportControlPanel;
    int completed = 0;
    QObject::connect(&control, &QExportControlPanel::OnComplete, [&] { ++completed; });
    rig.controller->ExportCurrentTask();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(rig.controller->m_nExportTasks.load(), 0);
}

// ---- frame capture ----

PlayerOptions Capture(const std::string& destination, int64_t time) {
    PlayerOptions options;
    options.destination = destination;
    options.time = At(time);
    return options;
}

// The folder does not exist beforehand, so the capture has to create it. With a single channel the
// file name is used unchanged, and comparing the whole folder also shows that no other file is
// left beside it.
TEST(ControllerCapture, APngFileForOneChannelIsWrittenAsNamed) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    const std::string folder = rig.folder / "shots";
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(folder + "/one.png", kT0 + 1'000)), 0);
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"one.png"});
    QImage image(QString::fromStdString(folder + "/one.png"));
    EXPECT_FALSE(image.isNull());
}

// One name cannot serve two pictures, so the id goes between the base name and the extension:
// two.png becomes "two 1.png" and "two 2.png".
TEST(ControllerCapture, TwoChannelsGetTheBaseASpaceAndTheirIds) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    const std::string folder = rig.folder / "shots";
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(folder + "/two.png", kT0 + 1'000)), 0);
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"two 1.png", "two 2.png"}));
}

TEST(ControllerCapture, AFolderGetsTheCaptureTimeAndTheIdAsJpeg) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    const std::string folder = rig.folder / "caps";
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(folder, kT0 + 1'234)), 0);
    // The name carries the time that was asked for, not that of a frame: frames come every 40 ms,
    // so the nearest ones are at 1,200 and 1,240, yet the name says 01-234. The hour is 00 because
    // the rig sets the zone to UTC.
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"01-01-2024 00-00-01-234 1.jpg"});
}

TEST(ControllerCapture, NeighboursInOtherSecondsGiveNoImageAndTheRunFailsKeepingTheRest) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}}, 0, 2'000);  // frames at 0, 2 s, 4 s ...
    rig.Add({{kT0, 10'000}});
    rig.Load();
    const std::string folder = rig.folder / "caps";
    testing::internal::CaptureStdout();
    // At 1 s the first channel has neighbours at 0 s and 2 s, both in another second, so it gives
    // no picture. The second channel has a frame at exactly 1,000 ms and is saved. One missing
    // picture is enough to make the result 22.
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(folder + "/pair.jpg", kT0 + 1'000)), 22);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"pair 2.jpg"});
    // The path of a written file is printed and that of the missing one is not, so the output can
    // be used as the list of results.
    EXPECT_NE(out.find(folder + "/pair 2.jpg"), std::string::npos) << out;
    EXPECT_EQ(out.find("pair 1.jpg"), std::string::npos) << out;
}

// Nothing was loaded, so no channel can fail, and still the result must not be 0: a run that saved
// nothing does not count as a success.
TEST(ControllerCapture, WithoutPlayersNothingIsSavedAndTheRunFails) {
    ControllerRig rig;
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(rig.folder / "caps", kT0)), 22);
}

TEST(ControllerCapture, AFolderThatCannotBeMadeFails) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    // A regular file stands where the parent folder would have to be, so creating "file/sub" fails
    // whatever the permissions are, even for root.
    std::ofstream(rig.folder / "file") << "x";
    EXPECT_EQ(rig.controller->SaveSnapshot(Capture(rig.folder / "file/sub", kT0 + 1'000)), 22);
}

// The stored picture is widened to the 4:3 shape of its height: 576 * 4 / 3 = 768. The size is
// read back with ffprobe, so it is that of the encoded file and not of an image in memory.
TEST(ControllerCapture, A704By576ChannelIsSavedAt768By576) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}}, 0, 40, false, 704, 576);
    rig.Load();
    const std::string folder = rig.folder / "caps";
    ASSERT_EQ(rig.controller->SaveSnapshot(Capture(folder + "/wide.jpg", kT0 + 2'000)), 0);
    const std::string probe = RunTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                                  "csv=p=0", QString::fromStdString(folder + "/wide.jpg")});
    EXPECT_EQ(probe, "mjpeg,768,576\n");
}

// ---- screenshots and printing ----

QImage Picture() {
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(0xFFC02020u);
    return picture;
}

// The first file takes the bare date and time, and later ones in the same second add a space and a
// number from 1 up, so three calls give the plain name, " 1" and " 2".
TEST(ControllerScreenshot, TwoInOneSecondGetASpaceAndOne) {
    ControllerRig rig;
    PlayersController::SetGrabOverrideForTests([](const QRect&) { return Picture(); });
    const std::string folder = rig.folder / "export";
    // Both must fall in one second; a run that straddles a second boundary tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Clears what an abandoned attempt wrote, since its files would spoil the exact comparison
        // below.
        fs::remove_all(folder);
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh-mm-ss"));
        rig.controller->SaveScreenshot();
        rig.controller->SaveScreenshot();
        rig.controller->SaveScreenshot();
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh-mm-ss"));
        // The second is read before and after the three calls. If it changed, the names may be
        // spread over two seconds and the expected set would not hold.
        if (before != after) continue;
        const std::string date = before.toStdString();
        EXPECT_EQ(FilesIn(folder), (std::set<std::string>{date + ".jpg", date + " 1.jpg", date + " 2.jpg"}));
        const std::string probe = RunTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                      "-of", "csv=p=0", QString::fromStdString(folder + "/" + date + " 1.jpg")});
        EXPECT_EQ(probe, "mjpeg,320,240\n");
        return;
    }
    FAIL() << "no two screenshots fell in one second";
}

// Noise does not compress: its JPEG is far larger than the limit below.
QImage Noise() {
    QImage picture(320, 240, QImage::Format_RGB32);
    // The fixed seed gives the same picture on each run, so the size of its JPEG does not vary
    // between runs.
    std::mt19937 random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return picture;
}

// A screenshot or a capture that does not fit on the disk leaves no cut-off image behind, and a
// capture's earlier file of the same name stays as it was.
TEST(ControllerScreenshot, AFullDiskLeavesNoCutOffImage) {
    ControllerRig rig;
    PlayersController::SetGrabOverrideForTests([](const QRect&) { return Noise(); });
    const std::string folder = rig.folder / "export";
    fs::create_directories(folder);
    {
        // The limit covers the whole process, so it is kept to this one call and lifted before the
        // checks, which may need to write output.
        FileSizeLimit full(4096);
        rig.controller->SaveScreenshot();
    }
    EXPECT_TRUE(FilesIn(folder).empty());
    // The same controller saves again with the limit gone: a failed write must not stop later
    // ones.
    rig.controller->SaveScreenshot();
    EXPECT_EQ(FilesIn(folder).size(), 1u);
}

TEST(ControllerCapture, AFullDiskFailsAndKeepsTheEarlierFile) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    const std::string folder = rig.folder / "shots";
    fs::create_directories(folder);
    const std::string earlier = "earlier picture";
    // The temporary stream closes at the end of the statement, so the earlier content is on disk
    // before the capture starts.
    std::ofstream(folder + "/one.png", std::ios::binary) << earlier;
    int code = 0;
    {
        FileSizeLimit full(64);
        // The result is kept in a variable and checked outside the block, where a failure message
        // can be written without meeting the limit.
        code = rig.controller->SaveSnapshot(Capture(folder + "/one.png", kT0 + 1'000));
    }
    EXPECT_EQ(code, 22);
    // The exact set also rules out a partly written picture left under another name.
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"one.png"});
    EXPECT_EQ(ReadAll(folder + "/one.png"), earlier);
}

TEST(ControllerScreenshot, ANullGrabWritesNothing) {
    ControllerRig rig;
    PlayersController::SetGrabOverrideForTests([](const QRect&) { return QImage(); });
    rig.controller->SaveScreenshot();
    EXPECT_TRUE(FilesIn(rig.folder / "export").empty());
}

// No grab override is set, so the picture comes from the renderer itself. The grid's geometry is
// in floating point and is rounded to whole pixels before the sizes are compared.
TEST(ControllerScreenshot, TheRenderedGridIsSavedAtItsSize) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    rig.controller->SaveScreenshot();
    const std::set<std::string> files = FilesIn(rig.folder / "export");
    ASSERT_EQ(files.size(), 1u);
    const QRect grid = rig.controller->Layer().m_grid.geometry().toRect();
    const QImage saved(QString::fromStdString(rig.folder / "export" + "/" + *files.begin()));
    EXPECT_EQ(saved.size(), grid.size());
}

TEST(ControllerScreenshot, AfterTheRenderLoopEndedNothingIsWritten) {
    ControllerRig rig;
    // The renderer is stopped by hand while the controller lives on. With no override in place
    // there is no picture to fall back on, so the call must return and leave the folder empty.
    rig.controller->m_pRenderer->Stop();
    rig.controller->SaveScreenshot();
    EXPECT_TRUE(FilesIn(rig.folder / "export").empty());
}

TEST(ControllerPrint, PrintsTheGridOnOnePdfPage) {
    ControllerRig rig;
    PlayersController::SetGrabOverrideForTests([](const QRect&) { return Picture(); });
    const QString pdf = QString::fromStdString(rig.folder / "page.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // Looks for the modal preview until it is up, hands it the PDF printer and closes it.
    bool caught = false;
    // The preview is modal and runs its own event loop inside PrintFrame, so the test can reach it
    // only from a timer that was started before the call.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || caught) return;
        // Set before the signal is emitted, so a timer tick that arrives while the page is painted
        // or the dialog closes does not print again.
        caught = true;
        // Asks for the page as the preview would, but on the PDF printer. The slots run before
        // emit returns if they live on this thread, so the page is painted by the time the dialog
        // is rejected.
        emit dialog->paintRequested(&printer);
        dialog->reject();
    });
    poll.start(20);
    rig.controller->PrintFrame();
    ASSERT_TRUE(caught) << "the preview dialog was not modal";
    const QString info = QString::fromStdString(RunTool("pdfinfo", {pdf}));
    // pdfinfo prints one field per line; the multiline option lets ^ and $ match around the
    // "Pages:" line in the middle of the text.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption).match(info);
    ASSERT_TRUE(m.hasMatch()) << info.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), 1);
}

TEST(ControllerPrint, ANullGrabOpensNoDialog) {
    ControllerRig rig;
    PlayersController::SetGrabOverrideForTests([](const QRect&) { return QImage(); });
    bool dialog = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* open = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            dialog = true;
            // Closes a dialog that should not be there, so that PrintFrame returns and the test
            // fails instead of hanging in the modal loop.
            open->reject();
        }
    });
    poll.start(20);
    rig.controller->PrintFrame();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog);
}

}  // namespace
