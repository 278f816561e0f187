// Lumenview's window on a real X server with GLX, built as the program builds it (the start-up
// table, the command line "--source <archive>", QMainWnd over a PlayersController) and driven from
// inside with QTest's mouse on the native window, so every press reaches the controls through the
// window's own mouse handlers as scene events.
//
// The archive is make_test_archive's: 16 barcode cameras, two 40 s records in one hour. Every
// picture is read back with tools/read_barcode.py and checked against the archive's manifest,
// never against the player: while playing, the 16 numbers lie within one frame of each other;
// while paused, each tile shows the manifest's last frame at or before the time shown. The cases
// run in the order written, one window for all of them, as a user would go through the program.
//
// With HALVIK_SANITIZED=1 (the sanitizer tree) the playing pictures' timing is only printed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/mainwnd.h"
#include "controller/playerscontroller.h"
#include "gui/custombutton.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/settingscontrolpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/videotile.h"
#include "layer/controlsguilayer.h"
#include "localizer/localizerpathresolver.h"
#include "misc/memory/openssl_mem.h"
#include "player/player.h"
#include "program_run.h"
#include "render/renderer.h"
#include "settings/applicationsettings.h"
#include "settings/oemsettings.h"
#include "settings/playeroptions.h"
#include "startup/startuptable.h"
#include "video/ivideosource.h"
#include "video/timeconverter.h"
#include "video/timehelpers.h"

#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
#include <sanitizer/lsan_interface.h>
// As the program: the X platform's helper libraries and the session bus keep blocks of their own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}
#endif

namespace fs = std::filesystem;
using program_run::Quote;

namespace {

constexpr int kCameras = 16;
constexpr int kFps = 25;

bool Sanitized() {
    const char* value = std::getenv("HALVIK_SANITIZED");
    return value && std::string(value) == "1";
}

// Runs the event loop until `done` or the time is up; the machine may be loaded.
bool SpinUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void Spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One frame of the manifest: its time (ms since 1970, UTC) and the number its barcode carries.
struct Frame {
    int64_t time;
    int number;
};

struct Record {
    std::string path;  // inside the archive
    std::vector<Frame> frames;
};

// The archive the whole run plays, with its manifest.
struct Archive {
    fs::path root;
    std::map<int, std::vector<Record>> cameras;

    // The last frame at or before t; the first one before the recording starts.
    int NumberAt(int camera, int64_t t) const {
        const std::vector<Record>& records = cameras.at(camera);
        int shown = records.front().frames.front().number;
        for (const Record& record : records)
            for (const Frame& frame : record.frames) {
                if (frame.time > t) return shown;
                shown = frame.number;
            }
        return shown;
    }
    // Per tile, for the cameras in the grid's order.
    std::vector<int> NumbersAt(int64_t t, const std::vector<int>& order) const {
        std::vector<int> numbers;
        for (int camera : order) numbers.push_back(NumberAt(camera, t));
        return numbers;
    }
};

std::string Text(const std::vector<std::optional<int>>& numbers) {
    std::string line;
    for (const std::optional<int>& n : numbers) line += (line.empty() ? "" : " ") + (n ? std::to_string(*n) : "-");
    return line;
}

std::string Text(const std::vector<int>& numbers) {
    std::string line;
    for (int n : numbers) line += (line.empty() ? "" : " ") + std::to_string(n);
    return line;
}

// The tiles' numbers in a picture of the channel grid, read as the player lays out 16 channels.
// The archive's picture size, for the display aspect the tiles keep.
std::string g_pictureSize = "320x180";

std::vector<std::optional<int>> ReadTiles(const std::string& picture) {
    const QSize size = QImageReader(QString::fromStdString(picture)).size();
    const std::string command = "ffmpeg -nostdin -v error -i " + Quote(picture) +
                                " -f rawvideo -pix_fmt gray - | python3 " +
                                Quote(program_run::SourceDir() + "/tools/read_barcode.py") + " --size " +
                                std::to_string(size.width()) + "x" + std::to_string(size.height()) + " --channels " +
                                std::to_string(kCameras) + " --picture " + g_pictureSize;
    const std::string line = program_run::Output(command);
    std::vector<std::optional<int>> numbers;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        if (word == "-")
            numbers.emplace_back();
        else
            numbers.emplace_back(std::stoi(word));
    }
    return numbers;
}

std::vector<std::string> JpegsIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A widget's rectangle in the scene, which is the window's own coordinate space.
QRectF SceneRect(QWidget* widget) {
    QWidget* top = widget;
    while (top->parentWidget()) top = top->parentWidget();
    QGraphicsProxyWidget* proxy = top->graphicsProxyWidget();
    if (!proxy) return {};
    const QPoint offset = top == widget ? QPoint() : widget->mapTo(top, QPoint());
    return proxy->mapRectToScene(QRectF(offset, QSizeF(widget->size())));
}

class WindowFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_work = std::make_unique<QTemporaryDirHolder>();
        s_archive.root = s_work->path / "archive";
        const std::string maker = program_run::BinDir() + "/make_test_archive";
        const std::string command = "TZ=UTC " + Quote(maker) + " --out " + Quote(s_archive.root.string()) +
                                    " --cameras 16 --hours 1 --fps 25 --codec h264 --gop 25 --pattern barcode"
                                    " --size 320x180 --files-per-hour 2 --file-frames 1000 > /dev/null";
        ASSERT_EQ(program_run::Shell(command), 0) << command;
        ReadManifest();

        // The user's stored settings: a full-screen window and an export folder.
        QApplicationSettings& settings = QApplicationSettings::instance();
        settings.WindowLeft = 0;
        settings.WindowTop = 0;
        settings.WindowWidth = 1920;
        settings.WindowHeight = 1080;
        settings.State = 0;
        settings.CurrentProfile().ExportFolder = (s_work->path / "export").string();

        // The command line as the program reads it, then its window road.
        const PlayerOptions options = ParseCommandLine(
            {QCoreApplication::applicationFilePath().toStdString(), "--source", s_archive.root.string()},
            fs::current_path().string());
        QDir::setCurrent(QCoreApplication::applicationDirPath());
        s_window = std::make_unique<QMainWnd>(std::make_shared<PlayersController>(), options);
        s_window->show();
        ASSERT_TRUE(SpinUntil([] { return s_window->shown; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s_window.get(), 20000));
        ASSERT_TRUE(s_window->Controller());
        // Loaded, and every tile shows a picture.
        ASSERT_TRUE(SpinUntil([] { return Controller().m_players.size() == kCameras && Controller().m_pMaster; }));
        Spin(1000);
    }
    static void TearDownTestSuite() {
        if (s_window) {
            if (s_window->Controller()) s_window->Controller()->m_nExportTasks = 0;
            s_window->close();
            s_window.reset();
        }
        QCoreApplication::processEvents();
        s_work.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_window && s_window->Controller()) << "the window did not open";
    }

    struct QTemporaryDirHolder {
        QTemporaryDirHolder() : path(fs::path(QDir::tempPath().toStdString()) / "windowflow") {
            fs::remove_all(path);
            fs::create_directories(path);
        }
        ~QTemporaryDirHolder() {
            std::error_code error;
            fs::remove_all(path, error);
        }
        fs::path path;
    };

    static void ReadManifest() {
        QFile file(QString::fromStdString((s_archive.root / "manifest.json").string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        g_pictureSize = manifest.value("size").toString().toStdString();
        const QJsonObject cameras = manifest.value("cameras").toObject();
        for (int camera = 1; camera <= kCameras; ++camera) {
            std::vector<Record> records;
            for (const QJsonValue& value : cameras.value(QString::number(camera)).toArray()) {
                Record record;
                record.path = value.toObject().value("path").toString().toStdString();
                for (const QJsonValue& frame : value.toObject().value("frames").toArray())
                    record.frames.push_back({static_cast<int64_t>(frame.toArray().at(0).toDouble()),
                                             frame.toArray().at(1).toInt()});
                records.push_back(std::move(record));
            }
            std::sort(records.begin(), records.end(),
                      [](const Record& a, const Record& b) { return a.frames.front().time < b.frames.front().time; });
            ASSERT_FALSE(records.empty()) << "camera " << camera;
            s_archive.cameras[camera] = std::move(records);
        }
    }

    static PlayersController& Controller() { return *s_window->Controller(); }
    static QControlsGuiLayer& Layer() { return Controller().Layer(); }
    static QWindow* Native() { return s_window->windowHandle(); }

    // The camera of each channel, in the grid's row-major order.
    static std::vector<int> CameraOrder() {
        // layout[i] is the cell of channel i.
        const std::vector<int> layout = Layer().m_grid.GetLayoutOrder();
        std::vector<int> order(layout.size(), 0);
        for (size_t channel = 0; channel < layout.size(); ++channel)
            order.at(static_cast<size_t>(layout[channel])) = CameraOf(static_cast<int>(channel));
        return order;
    }
    static int CameraOf(int channel) {
        return std::stoi(QString::fromStdWString(Controller().Sources().at(static_cast<size_t>(channel))->GetId())
                             .toStdString());
    }
    static std::vector<int> Expected(int64_t t) { return s_archive.NumbersAt(t, CameraOrder()); }

    // The time the window shows: the master's position in source time.
    static int64_t ShownTime() {
        PlayersController& c = Controller();
        return c.m_pTimeConverter->ToSource(c.m_pMaster->GetPosition(), 0);
    }

    // A left click in the middle of a widget, through the native window.
    static void Click(QWidget* widget) {
        ASSERT_TRUE(widget);
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
        const QRectF rect = SceneRect(widget);
        ASSERT_FALSE(rect.isEmpty());
        QTest::mouseClick(Native(), Qt::LeftButton, Qt::NoModifier, rect.center().toPoint());
    }

    // A pointer drag in window coordinates: press, moves in small steps, a rest, release.
    static void Drag(const QPoint& from, const QPoint& to, int steps, int restMs) {
        QTest::mousePress(Native(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            QTest::mouseMove(Native(), p);
            Spin(20);
        }
        Spin(restMs);
        QTest::mouseRelease(Native(), Qt::LeftButton, Qt::NoModifier, to);
    }

    // Waits for the picture of a paused seek: the fade from the previous frames has ended.
    static void WaitForStill() {
        ASSERT_TRUE(SpinUntil([] {
            return Layer().PrevFrameAlphaAnimation().state() != QAbstractAnimation::Running;
        }));
        Spin(400);
    }

    // Presses "shot" and returns the new screenshot's path in `folder`.
    static std::string Shot(const std::string& name) {
        const fs::path folder = s_work->path / "shots" / name;
        QApplicationSettings::instance().CurrentProfile().ExportFolder = folder.string();
        const size_t before = JpegsIn(folder).size();
        Click(Layer().m_pShotButton);
        std::vector<std::string> after;
        const bool saved = SpinUntil([&] {
            after = JpegsIn(folder);
            return after.size() > before;
        });
        EXPECT_TRUE(saved) << "no screenshot in " << folder;
        return saved ? (folder / after.back()).string() : std::string();
    }

    // The screenshot's 16 numbers lie within a frame of each other; when `paused`, each is the
    // manifest's frame at that time.
    static void CheckInStep(const std::string& path, std::optional<int64_t> paused, const char* what) {
        ASSERT_FALSE(path.empty()) << what;
        Keep(path);
        const std::vector<std::optional<int>> numbers = ReadTiles(path);
        std::printf("  %-40s %s read: %s\n", what, fs::path(path).filename().c_str(), Text(numbers).c_str());
        ASSERT_EQ(numbers.size(), static_cast<size_t>(kCameras)) << what << ": " << path;
        int low = 1 << 30;
        int high = -1;
        for (const std::optional<int>& n : numbers) {
            ASSERT_TRUE(n) << what << ": a tile without a number in " << path << ": " << Text(numbers);
            low = std::min(low, *n);
            high = std::max(high, *n);
        }
        if (paused) {
            const std::vector<int> expected = Expected(*paused);
            std::vector<std::optional<int>> want(expected.begin(), expected.end());
            EXPECT_EQ(numbers, want) << what << " at " << *paused << ": expected " << Text(expected) << ", read "
                                     << Text(numbers) << " in " << path;
        } else if (high - low > 1) {
            if (Sanitized())
                std::printf("  (sanitizer tree, not checked) %s: tiles more than a frame apart\n", what);
            else
                ADD_FAILURE() << what << ": tiles more than a frame apart: " << Text(numbers) << " in " << path;
        }
    }

    // Copies a picture into the run's screenshot folder for review.
    static void Keep(const std::string& path) {
        const char* dir = std::getenv("HALVIK_SHOT_DIR");
        if (!dir || path.empty()) return;
        fs::create_directories(dir);
        std::error_code error;
        // Named by the step's folder too: two steps' screenshots may fall in one second.
        const fs::path from(path);
        fs::copy_file(from, fs::path(dir) / (from.parent_path().filename().string() + "_" + from.filename().string()),
                      fs::copy_options::overwrite_existing, error);
    }

    // The window's grid area as the X server shows it, grabbed from outside the program.
    static std::string GrabGrid(const std::string& name) {
        const QRect grid = Layer().m_grid.geometry().toRect();
        const QPoint origin = s_window->mapToGlobal(grid.topLeft());
        const std::string out = (s_work->path / (name + ".png")).string();
        const char* display = std::getenv("DISPLAY");
        const std::string command = "ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size " +
                                    std::to_string(grid.width()) + "x" + std::to_string(grid.height()) + " -i " +
                                    Quote(std::string(display ? display : ":0") + "+" + std::to_string(origin.x()) +
                                          "," + std::to_string(origin.y())) +
                                    " -frames:v 1 " + Quote(out);
        EXPECT_EQ(program_run::Shell(command), 0) << command;
        return out;
    }

    static void ExpectControls(bool enabled, const char* when) {
        QControlsGuiLayer& layer = Layer();
        const std::pair<const char*, QWidget*> controls[] = {
            {"play", layer.m_pPlayControlPanel->m_pPlayPause},
            {"step back", layer.m_pPlayControlPanel->m_pBackward},
            {"step forward", layer.m_pPlayControlPanel->m_pForward},
            {"united time line", layer.m_pUnitedTimeLine},
            {"channel time line", layer.m_pSelectedTimeLine},
            {"shot", layer.m_pShotButton},
            {"print", layer.m_pPrintButton},
            {"export panel", layer.m_pExportPanel},
            {"Select_TimeLine", layer.m_pSettingsControlPanel->PlayButton()},
            {"Setting_btn", layer.m_pSettingsControlPanel->SettingsButton()},
        };
        for (const auto& [name, widget] : controls) EXPECT_EQ(widget->isEnabled(), enabled) << name << " " << when;
    }

    static std::unique_ptr<QTemporaryDirHolder> s_work;
    static Archive s_archive;
    static std::unique_ptr<QMainWnd> s_window;
};

std::unique_ptr<WindowFlow::QTemporaryDirHolder> WindowFlow::s_work;
Archive WindowFlow::s_archive;
std::unique_ptr<QMainWnd> WindowFlow::s_window;

}  // namespace

TEST_F(WindowFlow, OpensTheArchivePausedOnTheFirstFrameWithTheControlsEnabled) {
    EXPECT_EQ(s_window->windowTitle(), QStringLiteral("Lumenview"));
    EXPECT_FALSE(Controller().IsPlaying());
    ExpectControls(true, "after the load");
    const EnabledGui state = Controller().LastEnabledState();
    EXPECT_TRUE(state.m_bPlayback);
    EXPECT_TRUE(state.m_bSettings);
    EXPECT_TRUE(state.m_bSnapshot);
    EXPECT_TRUE(state.m_bExportPage);
    // No task names a channel yet.
    EXPECT_FALSE(state.m_bCurrentTask);
    EXPECT_FALSE(state.m_bAllTasks);
    EXPECT_FALSE(Layer().m_pExportControlPanel->AllTasks()->isEnabled());
    EXPECT_EQ(ShownTime(), s_archive.cameras.at(1).front().frames.front().time);
    WaitForStill();
    CheckInStep(Shot("opened"), ShownTime(), "opened");
}

TEST_F(WindowFlow, PlayMovesAllSixteenOnInStep) {
    const int64_t start = ShownTime();
    Click(Layer().m_pPlayControlPanel->m_pPlayPause);
    ASSERT_TRUE(Controller().IsPlaying());
    Spin(2500);
    EXPECT_GT(ShownTime(), start);
    CheckInStep(Shot("playing"), std::nullopt, "playing");
    EXPECT_TRUE(Controller().IsPlaying());
}

TEST_F(WindowFlow, PauseHoldsOneFrame) {
    Click(Layer().m_pPlayControlPanel->m_pPlayPause);
    ASSERT_FALSE(Controller().IsPlaying());
    Spin(300);
    const int64_t held = ShownTime();
    Spin(700);
    EXPECT_EQ(ShownTime(), held);
    CheckInStep(Shot("paused"), held, "paused");
}

TEST_F(WindowFlow, ForwardWhilePlayingDoublesTheSpeed) {
    QPlayControlPanel& panel = *Layer().m_pPlayControlPanel;
    Click(panel.m_pPlayPause);
    ASSERT_TRUE(Controller().IsPlaying());
    Click(panel.m_pForward);
    EXPECT_EQ(panel.m_dSpeed, 2.0);
    EXPECT_EQ(Controller().GetRate(), 2.0);
    Spin(500);
    const int64_t from = ShownTime();
    QElapsedTimer wall;
    wall.start();
    Spin(3000);
    const double ratio = static_cast<double>(ShownTime() - from) / static_cast<double>(wall.elapsed());
    std::printf("  at x2 the shown time moved %.2f times as fast as the wall clock\n", ratio);
    if (!Sanitized()) EXPECT_NEAR(ratio, 2.0, 0.5);
    EXPECT_GT(ratio, Sanitized() ? 0.0 : 1.5);
    CheckInStep(Shot("x2"), std::nullopt, "playing at x2");
    // Paused; back at x1 with a press on the speed label.
    Click(panel.m_pPlayPause);
    ASSERT_FALSE(Controller().IsPlaying());
    QTest::mouseClick(Native(), Qt::LeftButton, Qt::NoModifier,
                      SceneRect(&panel).topLeft().toPoint() + panel.SpeedLabelRect().center().toPoint());
    EXPECT_EQ(panel.m_dSpeed, 1.0);
    EXPECT_EQ(Controller().GetRate(), 1.0);
}

TEST_F(WindowFlow, ATimeLineDragShowsTheTimeAndTheReleaseSeeksThere) {
    QTimeLineControl& line = *Layer().m_pUnitedTimeLine;
    const QRectF rect = SceneRect(&line);
    // Three quarters along the line: its middle lies under the time selector's strip.
    const QRectF inLine = line.LineRect().translated(rect.topLeft());
    const QPoint press = QPointF(inLine.left() + inLine.width() * 0.75, inLine.center().y()).toPoint();
    ASSERT_EQ(Layer().itemAt(QPointF(press), QTransform()), line.graphicsProxyWidget());
    const int64_t before = ShownTime();
    // Dragging the line to the left brings later times under the centre.
    const QPoint release = press - QPoint(60, 0);
    QTest::mousePress(Native(), Qt::LeftButton, Qt::NoModifier, press);
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(Native(), press + (release - press) * i / 6);
        Spin(30);
    }
    // While dragged the video stays; the time line previews the time.
    EXPECT_TRUE(Controller().IsTimelineDrag());
    EXPECT_EQ(ShownTime(), before);
    // A rest before the release: a drop, not a fling.
    Spin(400);
    QTest::mouseRelease(Native(), Qt::LeftButton, Qt::NoModifier, release);
    ASSERT_TRUE(SpinUntil([] { return !Controller().IsTimelineDrag(); }));
    const int64_t after = ShownTime();
    std::printf("  time line dragged 60 px: %lld -> %lld ms\n", static_cast<long long>(before),
                static_cast<long long>(after));
    EXPECT_GT(after, before);
    EXPECT_FALSE(Controller().IsPlaying());
    WaitForStill();
    CheckInStep(Shot("dragged"), ShownTime(), "after the time-line drag");
}

TEST_F(WindowFlow, SeeksThroughSetPositionShowTheManifestsFrames) {
    const std::vector<Record>& records = s_archive.cameras.at(1);
    ASSERT_GE(records.size(), 2u);
    const int64_t first = records[0].frames.front().time;
    const int64_t lastOfFirst = records[0].frames.back().time;
    const int64_t second = records[1].frames.front().time;
    const struct {
        const char* name;
        int64_t time;
    } rows[] = {
        {"on a frame", first + 2'000},
        {"1 ms after a frame", first + 2'001},
        {"39 ms after a frame", first + 2'039},
        {"in the gap", lastOfFirst + 60'000},
        {"across a file boundary", second + 1},
        {"a later frame of the second file", second + 5'000},
        {"on the first frame", first},
    };
    PlayersController& controller = Controller();
    for (const auto& row : rows) {
        controller.SetPosition(controller.m_pTimeConverter->ToTimeline(row.time, 1), false);
        WaitForStill();
        const std::string picture = GrabGrid(std::string("seek-") + std::to_string(&row - rows));
        const std::vector<std::optional<int>> numbers = ReadTiles(picture);
        const std::vector<int> expected = Expected(row.time);
        std::printf("  seek %-34s expected %d, read: %s\n", row.name, expected.front(), Text(numbers).c_str());
        EXPECT_EQ(numbers, std::vector<std::optional<int>>(expected.begin(), expected.end())) << row.name;
        Keep(picture);
    }
    // A step back on the first frame stays there.
    Click(Layer().m_pPlayControlPanel->m_pBackward);
    WaitForStill();
    const std::vector<std::optional<int>> numbers = ReadTiles(GrabGrid("seek-step-back"));
    const std::vector<int> expected = Expected(first);
    std::printf("  step back on the first frame          expected %d, read: %s\n", expected.front(),
                Text(numbers).c_str());
    EXPECT_EQ(numbers, std::vector<std::optional<int>>(expected.begin(), expected.end()));
}

TEST_F(WindowFlow, ATileDroppedOnTheExportPanelIsExportedAsTheArchiveHoldsIt) {
    QControlsGuiLayer& layer = Layer();
    Click(layer.m_pSettingsControlPanel->ExportButton());
    ASSERT_TRUE(Controller().IsExportMode());
    ASSERT_TRUE(SpinUntil([&] { return layer.m_switcher.Animation().state() != QAbstractAnimation::Running; }));
    Spin(300);

    // The channel drag: press on a tile, onto the export panel, release; then the drop's shrink.
    const int channel = 5;
    QVideoItem* tile = layer.m_grid.GetItem(channel);
    ASSERT_TRUE(tile);
    const QPoint pressAt = tile->sceneBoundingRect().center().toPoint();
    const QPoint dropAt = SceneRect(layer.m_pExportPanel).center().toPoint();
    QElapsedTimer clock;
    clock.start();
    Drag(pressAt, dropAt, 10, 100);
    Storage::ExportTask task;
    ASSERT_TRUE(SpinUntil([&] {
        layer.m_pExportPanel->GetTask(0, task);
        return !task.ChannelIds.empty();
    }, 20000)) << "the dropped tile's channel never reached the task";
    EXPECT_GE(clock.elapsed(), 450) << "the channel went to the task before the drop's shrink ended";
    ASSERT_EQ(task.ChannelIds.size(), 1u);
    const std::string camera = task.ChannelIds.front();
    EXPECT_EQ(camera, std::to_string(CameraOf(channel)));
    ASSERT_TRUE(SpinUntil([&] { return layer.m_pExportControlPanel->AllTasks()->isEnabled(); }, 20000));
    EXPECT_TRUE(Controller().LastEnabledState().m_bCurrentTask);
    EXPECT_TRUE(Controller().LastEnabledState().m_bAllTasks);
    layer.m_pExportPanel->GetTask(0, task);
    ASSERT_FALSE(task.FromTime.is_special());
    ASSERT_FALSE(task.ToTime.is_special());

    // While the export runs every control that could disturb it is off.
    bool checkedDuring = false;
    boost::signals2::scoped_connection during = layer.m_pExportControlPanel->m_sigExportAll.connect([&] {
        checkedDuring = true;
        ExpectControls(false, "during the export");
        EXPECT_FALSE(Controller().LastEnabledState().m_bPlayback);
        EXPECT_FALSE(layer.m_pExportControlPanel->AllTasks()->isEnabled());
        EXPECT_FALSE(layer.m_pExportControlPanel->CurrentTask()->isEnabled());
    });
    const fs::path out = QApplicationSettings::instance().CurrentProfile().ExportFolder;
    Click(layer.m_pExportControlPanel->AllTasks());
    EXPECT_TRUE(checkedDuring);
    ASSERT_TRUE(SpinUntil([&] {
        return Controller().m_nExportTasks.load() == 0 && layer.m_pExportControlPanel->AllTasks()->isEnabled();
    }, 300000)) << "the export never ended";
    ExpectControls(true, "after the export");
    EXPECT_TRUE(Controller().LastEnabledState().m_bPlayback);
    EXPECT_EQ(Controller().LastResult().value, 0) << Controller().LastResult().text;

    // The files the manifest names for the task's channel and period, each the archive's own bytes.
    const auto utc = [](const boost::posix_time::ptime& t) {
        return QDateTime::fromMSecsSinceEpoch(utils::ToMilliseconds(t), Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
            .toStdString();
    };
    const std::string expectedText = program_run::Output(
        "python3 " + Quote(program_run::SourceDir() + "/tests/support/expected_export_files.py") + " " +
        Quote((s_archive.root / "manifest.json").string()) + " --channels " + camera + " --from " +
        Quote(utc(task.FromTime)) + " --to " + Quote(utc(task.ToTime)));
    std::vector<std::string> expected = program_run::NonEmptyLines(expectedText);
    std::printf("  exported camera %s over [%s, %s): %zu files expected\n", camera.c_str(), utc(task.FromTime).c_str(),
                utc(task.ToTime).c_str(), expected.size());
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = "/" + fs::relative(entry.path(), out).string();
        if (relative.find("/VIDEO/") != std::string::npos && relative.find("/INDEX/") == std::string::npos &&
            entry.path().filename() != "Settings.json")
            got.push_back(relative.substr(1));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    for (const std::string& file : got) {
        // The archive's file of the same hour folder and name.
        const fs::path relative(file);
        const fs::path source = s_archive.root / "VIDEO" / relative.parent_path().filename() / relative.filename();
        EXPECT_EQ(program_run::Shell("cmp -s " + Quote(source.string()) + " " + Quote((out / file).string())), 0)
            << file << " differs from " << source;
    }
    during.disconnect();

    // Back to the play page.
    Click(layer.m_pSettingsControlPanel->PlayButton());
    EXPECT_FALSE(Controller().IsExportMode());
    ASSERT_TRUE(SpinUntil([&] { return layer.m_switcher.Animation().state() != QAbstractAnimation::Running; }));
}

TEST_F(WindowFlow, TwoScreenshotsInOneSecondAreNamedApart) {
    QControlsGuiLayer& layer = Layer();
    WaitForStill();
    const int64_t shown = ShownTime();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path folder = s_work->path / "shots" / ("same-second-" + std::to_string(attempt));
        QApplicationSettings::instance().CurrentProfile().ExportFolder = folder.string();
        // Start early in a second, so both presses fit in it on a loaded machine too.
        SpinUntil([] { return QDateTime::currentDateTime().time().msec() < 100; }, 5000);
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh-mm-ss"));
        Click(layer.m_pShotButton);
        Click(layer.m_pShotButton);
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh-mm-ss"));
        ASSERT_TRUE(SpinUntil([&] { return JpegsIn(folder).size() >= 2; }));
        if (before != after) continue;
        const std::string date = before.toStdString();
        EXPECT_EQ(JpegsIn(folder), (std::vector<std::string>{date + " 1.jpg", date + ".jpg"}));
        for (const std::string& name : JpegsIn(folder)) {
            const std::string path = (folder / name).string();
            const std::string probe = program_run::Output(
                "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + Quote(path));
            const QRect grid = layer.m_grid.geometry().toRect();
            EXPECT_EQ(probe, "mjpeg," + std::to_string(grid.width()) + "," + std::to_string(grid.height()) + "\n")
                << name;
            CheckInStep(path, shown, "one of two in a second");
        }
        return;
    }
    FAIL() << "no two presses of \"shot\" fell in one second";
}

TEST_F(WindowFlow, PrintGivesOnePdfPage) {
    const fs::path pdf = s_work->path / "print.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // A zero-time single shot runs inside the modal preview's loop, hands it the PDF printer and
    // closes it; it looks again while the preview is not up yet.
    bool caught = false;
    int looks = 0;
    std::function<void()> catchPreview = [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++looks < 2000) QTimer::singleShot(10, catchPreview);
            return;
        }
        caught = true;
        emit dialog->paintRequested(&printer);
        dialog->reject();
    };
    QTimer::singleShot(0, catchPreview);
    Click(Layer().m_pPrintButton);
    ASSERT_TRUE(caught) << "no modal print preview";
    const std::string info = program_run::Output("pdfinfo " + Quote(pdf.string()));
    EXPECT_TRUE(std::regex_search(info, std::regex("(^|\n)Pages:\\s+1\n"))) << info;
    const char* dir = std::getenv("HALVIK_SHOT_DIR");
    if (dir) {
        fs::create_directories(dir);
        program_run::QuietShell("pdftoppm -r 20 -png -singlefile " + Quote(pdf.string()) + " " +
                                Quote((fs::path(dir) / "print").string()));
    }
}

int main(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
        const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
        if (fs::exists(fonts)) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !program_run::HavePrograms({"make_test_archive"})) {
        std::puts("skipped: needs an X display (run_under_xvfb.sh) and the built make_test_archive");
        return 77;
    }
    for (const char* tool : {"ffmpeg", "ffprobe", "pdfinfo", "cmp", "python3"})
        if (program_run::QuietShell(std::string("command -v ") + tool) != 0) {
            std::printf("skipped: %s is not installed\n", tool);
            return 77;
        }
    // A private runtime folder, as a desktop session gives one.
    QTemporaryDir runtime;
    if (!runtime.isValid()) return 1;
    fs::permissions(runtime.path().toStdString(), fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);

    // The program's own start: the start-up table, then the application and its settings.
    halvikmisc::InstallOpenSslMemoryHooks();
    startup::StartupContext context;
    const startup::StartupGuard teardown(context);
    startup::RunStartupTable(context);
    int status = 0;
    {
        QApplication application(argc, argv);
        QLocalizer& localizer = QLocalizer::instance();
        localizer.SetResolver(std::make_shared<QLocalizerPathResolver>());
        localizer.LoadApplicationTranslators();
        QApplicationSettings::instance();
        QOemSettings::instance().Load();
        status = RUN_ALL_TESTS();
#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
        // While the X platform's libraries are still loaded, as the program checks.
        __lsan_do_leak_check();
#endif
    }
    return status;
}
