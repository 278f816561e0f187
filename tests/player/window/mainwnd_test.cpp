// The main window: where it opens, what its close keeps, the commands later starts hand over, and
// the end of a run without a render device. Offscreen, except the cases that need a real desktop
// (WindowOnDesktop: skipped on the offscreen screen, run with the rest again under Xvfb).
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QWindow>

#include "app/mainwnd.h"
#include "audio/audiorenderer.h"
#include "controller/playerscontroller.h"
#include "layer/controlsguilayer.h"
#include "localizer/localizer.h"
#include "localizer/localizerpathresolver.h"
#include "gui/videotile.h"
#include "render/nulldevice.h"
#include "render/renderer.h"
#include "render/rendererpin.h"
#include "render/title.h"
#include "render/titlemanager.h"
#include "settings/applicationsettings.h"

// fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1.so\n"; }

namespace {

// Offscreen unless the run asks for the display it was given (the Xvfb run).
QApplication& App() {
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so all three
    // are static rather than locals of this call.
    static int argc = 1;
    static char name[] = "player_window_test";
    static char* argv[] = {name, nullptr};
    // Built on the first call and then shared by all cases. The environment is set ahead of the
    // constructor because Qt picks its platform plugin there. The object is never deleted, so it
    // outlives the windows of the cases.
    static QApplication* app = [] {
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        // The test font configuration is used only if the variable is set and the file exists;
        // otherwise fontconfig keeps its own setup.
        if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
            const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
            if (QFileInfo::exists(QString::fromStdString(fonts))) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
        }
        // Only the exact value "1" keeps the platform of the environment. Otherwise offscreen is
        // forced, even over a QT_QPA_PLATFORM that is already set, since the last argument of
        // setenv is 1.
        const char* real = std::getenv("HALVIK_WINDOW_TEST_DISPLAY");
        if (!real || std::string(real) != "1") ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

class NoAdapterDevice : public render::NullRendererDevice {
public:
    // The throw plays a machine without a usable adapter; the rest of the device stays the null
    // one.
    void Init(QWidget*, const QSize&, bool&) override { throw std::runtime_error("no adapter"); }
};

// Runs the event loop until `done` or 20 s.
template <class Done>
bool SpinUntil(Done done) {
    QElapsedTimer clock;
    // One pass handles events for at most 20 ms, so the condition is looked at often. It is asked
    // once more at the end, so a change made by the very last pass still counts as success.
    clock.start();
    while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// An item on top of the whole scene that notes the presses reaching it.
class PressRecorder : public QGraphicsRectItem {
public:
    explicit PressRecorder(const QRectF& rect) : QGraphicsRectItem(rect) {
        // The scene offers a press to the topmost item under the point first, so the high z value
        // lets this item see it before the others.
        setZValue(1e6);
        setAcceptedMouseButtons(Qt::AllButtons);
    }
    int presses = 0;
    QPointF lastPos;
    Qt::MouseButton lastButton = Qt::NoButton;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
        ++presses;
        lastPos = event->scenePos();
        lastButton = event->button();
        // An accepted press stops here; an ignored one would go on to the items beneath.
        event->accept();
    }
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before a widget does, so this comes first. A failed
        // assertion below ends SetUp and the case body is not run.
        App();
        ASSERT_TRUE(m_dir.isValid());
        QApplicationSettings& settings = QApplicationSettings::instance();
        // The settings are one object for the whole process, so values left by an earlier case are
        // dropped before this case points them at a file in its own temporary folder.
        settings.Reset();
        settings.SetSettingsFiles({SettingsFile()});
        // The null device: these cases are about the window, not about pixels.
        settings.Render = 2;
        PlayersController::SetDeviceFactoryForTests({});
    }
    void TearDown() override {
        // The window goes while the settings of the case and the temporary folder are still there;
        // only then are the factory and the shared settings put back for the next case.
        m_window.reset();
        PlayersController::SetDeviceFactoryForTests({});
        QApplicationSettings::instance().Reset();
    }

    std::string SettingsFile() const { return m_dir.filePath("settings.xml").toStdString(); }
    // The folder is new for each case, so the mere existence of the file proves that this case
    // saved.
    bool SettingsWritten() const { return QFileInfo::exists(QString::fromStdString(SettingsFile())); }

    // The new window is built before the assignment destroys the old one. A case that wants a
    // second window therefore resets m_window first, and references to the first are dead from
    // then on.
    QMainWnd& Make(const PlayerOptions& options = {}) {
        m_window = std::make_unique<QMainWnd>(std::make_shared<PlayersController>(), options);
        return *m_window;
    }
    // Returns only after the window's own `shown` flag is set by the event loop, not right after
    // show(): a shutdown command sent earlier is ignored. EXPECT is used because ASSERT works only
    // in functions that return void.
    QMainWnd& Shown() {
        QMainWnd& window = Make();
        window.show();
        EXPECT_TRUE(SpinUntil([&] { return window.shown; }));
        return window;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QMainWnd> m_window;
};

// One row of the table below. `current` matters to the rows whose stored rectangle is empty; the
// others leave it at the origin. `what` is printed when the row fails.
struct FitRow {
    const char* what;
    QRect stored;
    QPoint current;
    QRect expected;
};

}  // namespace

// A desktop of 1912 x 1056 at (4, 20): its right edge is 1916, its bottom 1076.
TEST(FitWindowRect, PlacesTheStoredRectangleOnTheDesktop) {
    const QRect desktop(4, 20, 1912, 1056);
    // For the row moved left and up, 1916 - 1000 gives x = 916 and 1076 - 700 gives y = 376, size
    // kept. In the wider row only x and width change; 100 and 600 stay.
    const FitRow rows[] = {
        {"an empty rectangle opens 1024 x 768 where the window is", QRect(0, 0, 0, 0), QPoint(30, 40),
         QRect(30, 40, 1024, 768)},
        {"an empty rectangle at the origin is moved inside", QRect(0, 0, 0, 0), QPoint(0, 0), QRect(4, 20, 1024, 768)},
        {"left and top outside: moved right and down", QRect(-300, -100, 1000, 700), QPoint(), QRect(4, 20, 1000, 700)},
        {"right and bottom outside: moved left and up", QRect(1500, 800, 1000, 700), QPoint(),
         QRect(916, 376, 1000, 700)},
        {"larger than the desktop: cut to it", QRect(100, 50, 3000, 2000), QPoint(), QRect(4, 20, 1912, 1056)},
        {"wider only: moved to the left edge and cut on the right", QRect(300, 100, 2500, 600), QPoint(),
         QRect(4, 100, 1912, 600)},
        {"inside: unchanged", QRect(200, 100, 1200, 800), QPoint(), QRect(200, 100, 1200, 800)},
        {"exactly the desktop: unchanged", QRect(4, 20, 1912, 1056), QPoint(), QRect(4, 20, 1912, 1056)},
    };
    // EXPECT lets the loop go on, so one run reports all failing rows by their label.
    for (const FitRow& row : rows) EXPECT_EQ(FitWindowRect(row.stored, row.current, desktop), row.expected) << row.what;
}

TEST(FitWindowRect, DesktopIsTheScreensLessTheFrame) {
    App();
    QRect screens;
    // The union starts from a null rectangle, which adds nothing, and ends as the box around all
    // screens.
    for (const QScreen* screen : QGuiApplication::screens()) screens |= screen->geometry();
    const int frame = QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
    const int title = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Left, right and bottom give up the frame, the top gives up the title bar. One 1920 x 1080
    // screen with a frame of 4 and a title of 20 gives (4, 20, 1912, 1056), since right() is 1919
    // - 4 = 1915 and the width counts both ends.
    const QRect desktop = AvailableDesktopRect();
    EXPECT_EQ(desktop.left(), screens.left() + frame);
    EXPECT_EQ(desktop.top(), screens.top() + title);
    EXPECT_EQ(desktop.right(), screens.right() - frame);
    EXPECT_EQ(desktop.bottom(), screens.bottom() - frame);
}

TEST_F(MainWindow, NamesOthersCallByName) {
    // These names are looked up as strings at run time, so the compiler does not notice a rename.
    // A lookup that finds nothing returns -1; indexOfSlot also demands that the method is declared
    // as a slot.
    const QMetaObject& meta = QMainWnd::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QMainWnd");
    EXPECT_GE(meta.indexOfMethod("createDeviceErrorHandler()"), 0);
    EXPECT_GE(meta.indexOfSlot("OnCommand(QString)"), 0);
}

TEST_F(MainWindow, TakesTitleIconAttributesAndMinimumSize) {
    QMainWnd& window = Make();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Lumenview"));
    EXPECT_EQ(window.minimumSize(), QSize(960, 540));
    for (Qt::WidgetAttribute attribute : {Qt::WA_NoSystemBackground, Qt::WA_PaintOnScreen, Qt::WA_OpaquePaintEvent,
                                          Qt::WA_MouseTracking})
        EXPECT_TRUE(window.testAttribute(attribute)) << attribute;
    // The three sizes must be among those of the icon; further ones do no harm.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (const QSize& size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)}) EXPECT_TRUE(sizes.contains(size)) << size.width();

    // The title is taken over while the window is built, so the new AppTitle is set between the
    // end of the first window and the making of the second.
    m_window.reset();
    QApplicationSettings::instance().AppTitle = "Harbour watch";
    EXPECT_EQ(Make().windowTitle(), QStringLiteral("Harbour watch"));
}

TEST_F(MainWindow, ShutdownBeforeTheFirstShowIsIgnored) {
    QMainWnd& window = Make();
    // The early command must leave no trace: no closing flag, controller still held, no file
    // written.
    window.OnCommand(QStringLiteral("shutdown"));
    EXPECT_FALSE(window.closing);
    EXPECT_TRUE(window.Controller());
    EXPECT_FALSE(SettingsWritten());

    window.show();
    ASSERT_TRUE(SpinUntil([&] { return window.shown; }));
    // The same command now runs the full close: the window hides, lets go of its controller and
    // writes the settings.
    window.OnCommand(QStringLiteral("shutdown"));
    EXPECT_TRUE(window.closing);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Controller());
    EXPECT_TRUE(SettingsWritten());
}

TEST_F(MainWindow, CloseDuringAnExportKeepsTheWindowAndSavesNothing) {
    QMainWnd& window = Shown();
    std::shared_ptr<PlayersController> controller = window.Controller();
    // A count above zero means that exports are running. Both ways to end, close() and the
    // shutdown command, have to be refused while it stands.
    controller->m_nExportTasks = 2;
    EXPECT_FALSE(window.close());
    window.OnCommand(QStringLiteral("shutdown"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.closing);
    // The very same controller must remain, not a new one made after a half-finished close.
    EXPECT_EQ(window.Controller(), controller);
    EXPECT_FALSE(SettingsWritten());

    // Once the export has finished, the same close goes through.
    controller->m_nExportTasks = 0;
    // The case gives up its own share first; otherwise the controller would live on after the
    // window has released it.
    controller.reset();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.closing);
    EXPECT_FALSE(window.Controller());
    EXPECT_TRUE(SettingsWritten());
    // A later close finds no controller and is accepted at once.
    EXPECT_TRUE(window.close());
}

TEST_F(MainWindow, CloseStoresStateGeometryAndVolume) {
    QMainWnd& window = Shown();
    ASSERT_TRUE(window.Controller()->m_pAudio);
    // 0.505 is 50.5 percent, halfway between two whole values, so it tells rounding from
    // truncation, which would store 50.
    window.Controller()->m_pAudio->SetVolume(0.505);
    // Read before the close, so the stored numbers are compared with the window as it stood on the
    // screen.
    const QRect normal = window.normalGeometry();
    ASSERT_TRUE(window.close());
    const QApplicationSettings& settings = QApplicationSettings::instance();
    EXPECT_EQ(settings.State, 0);
    EXPECT_EQ(QRect(settings.WindowLeft, settings.WindowTop, settings.WindowWidth, settings.WindowHeight), normal);
    // floor(50.5 + 0.5)
    EXPECT_EQ(settings.SoundVolume, 51);
    // No players: no position to keep.
    EXPECT_EQ(QApplicationSettings::instance().CurrentProfile().LastPosition, 0);
    EXPECT_TRUE(SettingsWritten());
}

TEST_F(MainWindow, HandedOverHelpAndBadOptionsNeitherEndNorBlockTheWindow) {
    QMainWnd& window = Shown();
    // The reference is kept across the commands below and read again after each, so it shows what
    // they change in the profile.
    SettingsProfile& profile = QApplicationSettings::instance().CurrentProfile();
    ASSERT_FALSE(profile.TopMost);
    // The third command puts a valid option before an unknown one: had options been applied one by
    // one, TopMost would already be true when the error is found.
    for (const char* command : {"/opt/lumenview/Lumenview --help", "/opt/lumenview/Lumenview --bogus",
                                "/opt/lumenview/Lumenview --topmost=1 --bogus", "/opt/lumenview/Lumenview --topmost x",
                                "\"unclosed"}) {
        // The clock starts anew for each command. A message that holds up the call for 5 s or more
        // fails the case even if the call returns in the end.
        QElapsedTimer clock;
        clock.start();
        window.OnCommand(QString::fromUtf8(command));
        EXPECT_LT(clock.elapsed(), 5000) << command;
        EXPECT_TRUE(window.isVisible()) << command;
        EXPECT_FALSE(window.closing) << command;
        EXPECT_TRUE(window.Controller()) << command;
        // Nothing of a command line that does not parse is applied.
        EXPECT_FALSE(profile.TopMost) << command;
    }
    // A good one is applied and sets the level of the window.
    window.OnCommand(QStringLiteral("/opt/lumenview/Lumenview --topmost=1"));
    EXPECT_TRUE(profile.TopMost);
    // The native window handle is null until the native window has been created, so it is checked
    // before its flags are read.
    ASSERT_TRUE(window.windowHandle());
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindow, AHandedOverSourceThatDoesNotOpenIsToldAndTheWindowStaysUsable) {
    QMainWnd& window = Shown();
    // The capture spans just the one command, so the text found must come from it. The path has to
    // appear, so that the user learns which source failed.
    testing::internal::CaptureStderr();
    window.OnCommand(QStringLiteral("/opt/lumenview/Lumenview --source /no/such/archive/folder"));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("/no/such/archive/folder"), std::string::npos) << told;
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.closing);
    ASSERT_TRUE(window.Controller());
    // Still answers: a good command is applied afterwards.
    window.OnCommand(QStringLiteral("/opt/lumenview/Lumenview --topmost=1"));
    EXPECT_TRUE(QApplicationSettings::instance().CurrentProfile().TopMost);
}

TEST_F(MainWindow, TopMostFollowsTheProfileWithoutHidingTheWindow) {
    SettingsProfile& profile = QApplicationSettings::instance().CurrentProfile();
    // Set before the window is made, to check that it opens on top without a call to ApplyTopMost
    // here.
    profile.TopMost = true;
    QMainWnd& window = Shown();
    ASSERT_TRUE(window.windowHandle());
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The widget and its native window each hold flags of their own; both are checked so that the
    // two cannot drift apart.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // QWidget::setWindowFlags hides a visible widget. The geometry is kept here to show that the
    // change of level neither hides nor moves the window.
    const QRect before = window.geometry();
    profile.TopMost = false;
    window.ApplyTopMost();
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), before);
}

TEST_F(MainWindow, RightClickOutsideEveryTileOpensNoMenuButReachesTheLayer) {
    QMainWnd& window = Shown();
    ASSERT_TRUE(window.layer);
    // A press on the tiles' row, over an item that is not a tile.
    const auto recorder = std::make_unique<PressRecorder>(QRectF(0, 0, 10, 10));
    window.layer->addItem(recorder.get());
    // Inside the 10 x 10 rectangle of the recorder, so the press must land on it.
    const QPoint point(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, point, window.mapToGlobal(point), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // sendEvent delivers at once, so the results can be checked without running the event loop.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window.Controller()->m_pMaster, nullptr);
    EXPECT_EQ(recorder->presses, 1);
    // Window and scene coordinates are the same here: a press at (3, 3) of the window arrives at
    // (3, 3) of the scene.
    EXPECT_EQ(recorder->lastPos, QPointF(point));
    EXPECT_EQ(recorder->lastButton, Qt::RightButton);
    // A scene owns the items added to it. Removing the item hands it back, and the unique_ptr
    // alone deletes it.
    window.layer->removeItem(recorder.get());
}

// A Russian user: the window's menu of a channel tile speaks Russian.
TEST_F(MainWindow, ForARussianUserTheTilesMenuIsInRussian) {
    ::setenv("LANGUAGE", "ru", 1);
    // Qt looks a text up when it is asked for, so the translators are loaded before the window and
    // its tile are made.
    QLocalizer::instance().CreateTranslators();
    QLocalizer::instance().SetResolver(std::make_shared<QLocalizerPathResolver>());
    QLocalizer::instance().LoadApplicationTranslators();
    struct Untranslate {
        ~Untranslate() {
            // Runs at the end of the scope even when an ASSERT leaves the case early, so later
            // cases do not inherit the Russian texts.
            QLocalizer::instance().DestroyTranslators();
            ::unsetenv("LANGUAGE");
        }
    } untranslate;
    QMainWnd& window = Shown();
    render::Renderer& renderer = *window.Controller()->m_pRenderer;
    // The pin comes first, since the tile is built from the title manager of that pin.
    renderer.AddPin(renderer.CreatePin(0));
    QControlsGuiLayer& layer = window.Controller()->Layer();
    layer.m_grid.SetChannels({}, {renderer.GetPin(0)->GetTitleManager()});
    QCoreApplication::processEvents();
    QVideoItem* tile = layer.m_grid.GetItem(0);
    ASSERT_TRUE(tile && tile->ContextMenu());
    QStringList texts;
    for (QAction* action : tile->ContextMenu()->actions())
        if (!action->isSeparator()) texts << action->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("\u0421\u0443\u0431\u0442\u0438\u0442\u0440\u044b:")))
        << texts.join('|').toStdString();
    // The tiles go before the guard unloads the translators and before TearDown destroys the
    // window.
    layer.m_grid.Clear();
}

TEST_F(MainWindow, RightClickOnATileShowsItsLiveCaptionsAndDoubleClickMaximisesIt) {
    QMainWnd& window = Shown();
    QControlsGuiLayer& layer = window.Controller()->Layer();
    render::Renderer& renderer = *window.Controller()->m_pRenderer;
    std::vector<std::shared_ptr<render::TitleManager>> titles;
    // The position in `titles` is the channel number, and the grid gets the managers in that
    // order.
    for (int channel = 0; channel < 2; ++channel) {
        renderer.AddPin(renderer.CreatePin(channel));
        titles.push_back(renderer.GetPin(channel)->GetTitleManager());
    }
    // Channel 0 gets one title of each kind: shown, hidden by the user's choice, and stale.
    // Channel 1 has a stale one only.
    const std::shared_ptr<render::Title> shown = titles[0]->CreateTitle(render::kTitleSource, "subtitle en", false);
    const std::shared_ptr<render::Title> hidden = titles[0]->CreateTitle(render::kTitleSource, "subtitle de", false);
    const std::shared_ptr<render::Title> stale = titles[0]->CreateTitle(render::kTitleSource, "subtitle fr", false);
    hidden->SetVisible(false);
    const std::shared_ptr<render::Title> onlyStale = titles[1]->CreateTitle(render::kTitleSource, "subtitle it", false);
    layer.m_grid.SetChannels({}, titles);
    QCoreApplication::processEvents();
    // Marked stale after the tiles were built, so the menu must take the state into account later
    // than that to leave these titles out.
    stale->SetStale(true);
    onlyStale->SetStale(true);

    // Worked out anew at each call, because a maximised tile has another centre than a restored
    // one.
    const auto centreOf = [&](int channel) {
        return layer.m_grid.GetItem(channel)->sceneBoundingRect().center().toPoint();
    };
    const auto press = [&](QEvent::Type type, const QPoint& point, Qt::MouseButton button) {
        QMouseEvent event(type, point, window.mapToGlobal(point), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    // Makes sure that the points really hit the two tiles before the clicks are judged.
    ASSERT_EQ(layer.m_grid.ChannelAt(centreOf(0)), 0);
    ASSERT_EQ(layer.m_grid.ChannelAt(centreOf(1)), 1);

    QVideoItem* tile = layer.m_grid.GetItem(0);
    press(QEvent::MouseButtonPress, centreOf(0), Qt::RightButton);
    ASSERT_TRUE(tile->ContextMenu()->isVisible());
    std::map<std::string, std::pair<bool, bool>> seen;  // name: visible, checked
    // A title without an action would read as {false, false} from the map, so the two `true`
    // entries also prove that their actions exist.
    tile->ForEachCaptionAction([&seen](QAction* action, render::Title& title) {
        seen[title.GetName()] = {action->isVisible(), action->isChecked()};
    });
    EXPECT_EQ(seen["subtitle en"], std::make_pair(true, true));
    // A hidden caption is still offered, only unchecked, so that it can be switched on again. A
    // stale one is not offered.
    EXPECT_EQ(seen["subtitle de"], std::make_pair(true, false));
    EXPECT_FALSE(seen["subtitle fr"].first);
    // With live captions in the menu the placeholder stays out of sight.
    EXPECT_FALSE(tile->NoCaptionsAction()->isVisible());
    tile->ContextMenu()->hide();

    // Only stale titles: the placeholder stands alone.
    QVideoItem* other = layer.m_grid.GetItem(1);
    press(QEvent::MouseButtonPress, centreOf(1), Qt::RightButton);
    ASSERT_TRUE(other->ContextMenu()->isVisible());
    EXPECT_TRUE(other->NoCaptionsAction()->isVisible());
    other->ContextMenu()->hide();

    // A double click toggles the tile between maximised and restored.
    press(QEvent::MouseButtonDblClick, centreOf(1), Qt::LeftButton);
    // The second double click aims at the centre of the maximised tile and must bring it back.
    EXPECT_TRUE(other->IsMaximized());
    press(QEvent::MouseButtonDblClick, centreOf(1), Qt::LeftButton);
    EXPECT_FALSE(other->IsMaximized());

    // The close keeps the cell of each channel.
    ASSERT_TRUE(window.close());
    EXPECT_EQ(QApplicationSettings::instance().CurrentProfile().Layout, (std::vector<int32_t>{0, 1}));
}

TEST_F(MainWindow, PaintingLeavesQtOutOfIt) {
    // A message handler is a plain function pointer, so the lambda cannot capture; a static list
    // is within its reach. It is cleared in case the test is repeated in one process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    QMainWnd& window = Shown();
    // repaint() paints at once, and the pass through the event loop covers paints that were only
    // queued.
    window.repaint();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    // QPainter warns with this text when it is opened on a widget that offers no paint engine.
    // Other warnings do not fail the case.
    for (const QString& warning : warnings) EXPECT_FALSE(warning.contains("engine == 0")) << warning.toStdString();
}

TEST_F(MainWindow, NoRenderDeviceEndsTheRunWithAMessageAndSavedSettings) {
    // Set before Make(), which creates the controller. The factory ignores its argument and hands
    // out a device that throws in Init.
    PlayersController::SetDeviceFactoryForTests([](int) { return std::make_shared<NoAdapterDevice>(); });
    testing::internal::CaptureStderr();
    QMainWnd& window = Make();
    window.show();
    // Kept in a variable and asserted only after the capture has ended, since a failed ASSERT here
    // would leave stderr redirected for the cases that follow.
    const bool closed = SpinUntil([&] { return window.closing; });
    const std::string stderrText = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(window.DeviceFailed());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Controller());
    EXPECT_NE(stderrText.find("No Direct3D device."), std::string::npos) << stderrText;
    EXPECT_TRUE(SettingsWritten());
}

TEST_F(MainWindow, DeviceErrorDuringAnExportKeepsTheWindow) {
    QMainWnd& window = Shown();
    window.Controller()->m_nExportTasks = 1;
    testing::internal::CaptureStderr();
    // Called by name, which fails at run time if the method is gone. On the same thread the call
    // is direct, so its effects are in place when it returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "createDeviceErrorHandler"));
    // The text is dropped; the capture only ends here and keeps the message out of the test log.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Controller());
    // Back to zero, so that TearDown destroys the window with no export counted.
    window.Controller()->m_nExportTasks = 0;
}

// ---- On a real desktop (the Xvfb run, 1920 x 1080) ----

class WindowOnDesktop : public MainWindow {
protected:
    void SetUp() override {
        // The base goes first because it creates the application, and the platform name is known
        // only after that.
        MainWindow::SetUp();
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            GTEST_SKIP() << "needs the 1920 x 1080 screen of the Xvfb run";
        m_desktop = AvailableDesktopRect();
    }
    // To be called before Make(): the window takes place, size and state from the settings while
    // it is built. The state holds Qt::WindowState bits, 0 for none.
    void Store(const QRect& rect, int state = 0) {
        QApplicationSettings& settings = QApplicationSettings::instance();
        settings.WindowLeft = rect.x();
        settings.WindowTop = rect.y();
        settings.WindowWidth = rect.width();
        settings.WindowHeight = rect.height();
        settings.State = state;
    }
    QRect m_desktop;
};

TEST_F(WindowOnDesktop, EmptyStoredGeometryOpens1024By768) {
    Store(QRect(0, 0, 0, 0));
    QMainWnd& window = Make();
    // Only the size is exact; for the place it is enough that the window lies within the desktop.
    EXPECT_EQ(window.geometry().size(), QSize(1024, 768));
    EXPECT_TRUE(m_desktop.contains(window.geometry()));
}

TEST_F(WindowOnDesktop, PartlyOutsideIsMovedInside) {
    Store(QRect(-300, -200, 1000, 700));
    QMainWnd& window = Make();
    // Both coordinates are too small, so the window moves to the top left corner and keeps its
    // size.
    EXPECT_EQ(window.geometry(), QRect(m_desktop.topLeft(), QSize(1000, 700)));
    m_window.reset();
    Store(QRect(1700, 900, 1000, 700));
    // right() and bottom() name the last pixel inside, so 1 is added to get the edge. With a last
    // column of 1915 the left side is 1916 - 1000 = 916.
    EXPECT_EQ(Make().geometry(), QRect(m_desktop.right() + 1 - 1000, m_desktop.bottom() + 1 - 700, 1000, 700));
}

TEST_F(WindowOnDesktop, LargerThanTheDesktopIsCutToIt) {
    Store(QRect(50, 50, 2600, 1600));
    EXPECT_EQ(Make().geometry(), m_desktop);
}

TEST_F(WindowOnDesktop, StoredStateZeroLeavesTheStateAlone) {
    Store(QRect(100, 100, 1200, 800), 0);
    QMainWnd& window = Make();
    EXPECT_EQ(window.windowState(), Qt::WindowNoState);
    EXPECT_EQ(window.geometry(), QRect(100, 100, 1200, 800));
}

TEST_F(WindowOnDesktop, MaximisedIsRestoredMaximisedWithItsNormalGeometry) {
    const QRect normal(120, 140, 1100, 700);
    Store(normal, Qt::WindowMaximized);
    QMainWnd& window = Make();
    // Already true before show(), so the window does not open at its normal size first.
    EXPECT_TRUE(window.isMaximized());
    window.show();
    ASSERT_TRUE(SpinUntil([&] { return window.shown; }));
    EXPECT_TRUE(window.isMaximized());
    ASSERT_TRUE(window.close());
    const QApplicationSettings& settings = QApplicationSettings::instance();
    // Compared through a mask, since other state bits may be set next to this one.
    EXPECT_EQ(settings.State & Qt::WindowMaximized, Qt::WindowMaximized);
    // The normal rectangle is stored, not the maximised one; otherwise a later restore would have
    // no smaller size to go back to.
    EXPECT_EQ(QRect(settings.WindowLeft, settings.WindowTop, settings.WindowWidth, settings.WindowHeight), normal);
}
