#include "app/mainwnd.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "app/messagebox.h"
#include "audio/audiorenderer.h"
#include "controller/playerscontroller.h"
#include "gui/channelsgrid.h"
#include "gui/exportpanel.h"
#include "gui/skin.h"
#include "gui/videotile.h"
#include "layer/controlsguilayer.h"
#include "log/halviklogger.h"
#include "player/player.h"
#include "render/renderer.h"
#include "render/title.h"
#include "settings/applicationsettings.h"
#include "video/timeconverter.h"

namespace {

QGuiLayer* LayerOf(const std::shared_ptr<PlayersController>& controller) {
    return controller && controller->m_pRenderer ? &controller->m_pRenderer->GuiLayer() : nullptr;
}

// One axis of the move inside the desktop: towards the start when the window begins before it,
// but never so far that its end passes the desktop's end.
double AxisOffset(double desktopStart, double desktopSize, double start, double size) {
    return std::min(std::max(0.0, desktopStart - start), (desktopStart + desktopSize) - (start + size));
}

}  // namespace

QRect FitWindowRect(const QRect& stored, const QPoint& currentPos, const QRect& desktop) {
    QRectF window(stored.x(), stored.y(), stored.width(), stored.height());
    if (stored.width() == 0 && stored.height() == 0)
        window = QRectF(currentPos, QSizeF(QMainWnd::kDefaultWidth, QMainWnd::kDefaultHeight));
    window.translate(AxisOffset(desktop.x(), desktop.width(), window.x(), window.width()),
                     AxisOffset(desktop.y(), desktop.height(), window.y(), window.height()));
    return window.toRect().intersected(desktop);
}

QRect AvailableDesktopRect() {
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens()) desktop = desktop.united(screen->geometry());
    const QStyle* style = QApplication::style();
    const int frame = style->pixelMetric(QStyle::PM_SplitterWidth);
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight);
    return desktop.adjusted(frame, title, -frame, -frame);
}

QMainWnd::QMainWnd(std::shared_ptr<PlayersController> controller, const PlayerOptions& options)
    : QCustomPaintWindow(LayerOf(controller)),
      m_pController(std::move(controller)),
      m_options(options),
      m_pControls(dynamic_cast<QControlsGuiLayer*>(layer)) {
    setObjectName(QStringLiteral("QMainWnd"));
    setMinimumSize(kMinWidth, kMinHeight);

    QApplicationSettings& settings = QApplicationSettings::instance();
    const QRect stored(settings.WindowLeft, settings.WindowTop, settings.WindowWidth, settings.WindowHeight);
    setGeometry(FitWindowRect(stored, pos(), AvailableDesktopRect()));
    if (settings.State != 0) setWindowState(static_cast<Qt::WindowStates>(settings.State));

    setWindowTitle(StartupAppTitle());
    setWindowIcon(LoadAppIcon(GetAppDir()));

    if (m_pController && m_pController->m_pRenderer) {
        // Raised on the render thread: the call by name is queued to this window's thread.
        m_deviceErrorConnection = m_pController->m_pRenderer->m_createDeviceError.connect(
            [this] { QMetaObject::invokeMethod(this, "createDeviceErrorHandler"); });
    }
    if (m_pControls) {
        m_panelHiddenConnection = m_pControls->m_sigPanelHidden.connect([this] {
            ApplyTopMost();
            QApplicationSettings::instance().SaveCurrentProfile = true;
        });
    }
}

QMainWnd::~QMainWnd() {
    m_deviceErrorConnection.disconnect();
    m_panelHiddenConnection.disconnect();
    // The renderer draws into this window: it stops before the native window goes.
    m_pController.reset();
}

QChannelsGrid* QMainWnd::Grid() const {
    return m_pControls ? &m_pControls->m_grid : nullptr;
}

void QMainWnd::Start() {
    ApplyTopMost();
    // Held here too: a close while pending events run inside the start releases the window's copy.
    if (const std::shared_ptr<PlayersController> controller = m_pController) {
        controller->Start(m_options, this, rect());
        TellSourceProblem(*controller, m_options);
    }
}

// A source the user named that did not open is told; the window stays as it was.
void QMainWnd::TellSourceProblem(const PlayersController& controller, const PlayerOptions& options) {
    if (options.source.empty() || controller.OpenError().empty()) return;
    HALVIK_LOG_WARNING("[SHELL] %s", controller.OpenError().c_str());
    ShowMessageBox(MessageIcon::Warning, QString::fromStdString(controller.OpenError()));
}

// The window manager keeps the level (_NET_WM_STATE_ABOVE on X11). Only the native window's
// flags change: setting the widget's own flags would recreate the window and hide it.
void QMainWnd::SetStaysOnTop(bool on) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (flags == windowFlags() && (!windowHandle() || windowHandle()->flags() == flags)) return;
    overrideWindowFlags(flags);
    if (QWindow* native = windowHandle()) native->setFlags(flags);
}

void QMainWnd::ApplyTopMost() {
    SetStaysOnTop(QApplicationSettings::instance().CurrentProfile().TopMost);
}

void QMainWnd::StoreSettings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.State = static_cast<int32_t>(windowState());
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    settings.WindowLeft = normal.x();
    settings.WindowTop = normal.y();
    settings.WindowWidth = normal.width();
    settings.WindowHeight = normal.height();
    SettingsProfile& profile = settings.CurrentProfile();
    PlayersController& controller = *m_pController;
    profile.LastPosition = controller.m_pMaster && controller.m_pTimeConverter
                               ? controller.m_pTimeConverter->ToSource(controller.m_pMaster->GetPosition(), 0)
                               : 0;
    if (m_pControls) {
        if (m_pControls->m_pExportPanel) {
            // Only tasks that name a channel are worth keeping.
            std::list<Storage::ExportTask> panelTasks;
            m_pControls->m_pExportPanel->GetTasks(panelTasks);
            profile.ExportTasks.clear();
            for (const Storage::ExportTask& task : panelTasks)
                if (!task.ChannelIds.empty()) profile.ExportTasks.push_back(task);
        }
        try {
            const std::vector<int> order = m_pControls->m_grid.GetLayoutOrder();
            profile.Layout.assign(order.begin(), order.end());
        } catch (const std::logic_error& error) {
            // The grid is between two loads: the stored layout stays.
            HALVIK_LOG_WARNING("Channel layout not stored: %s", error.what());
        }
    }
    if (controller.m_pAudio)
        settings.SoundVolume = static_cast<int32_t>(std::floor(controller.m_pAudio->GetVolume() * 100.0 + 0.5));
}

void QMainWnd::closeEvent(QCloseEvent* event) {
    if (!m_pController) {
        event->accept();
        return;
    }
    // No hint: the user closes again once the export has finished.
    if (m_pController->m_nExportTasks > 0) {
        event->ignore();
        return;
    }
    closing = true;
    StoreSettings();
    m_pController->SaveTitlesVisibility();
    QApplicationSettings::instance().Save();
    m_deviceErrorConnection.disconnect();
    m_pController.reset();
    event->accept();
}

bool QMainWnd::event(QEvent* event) {
    // The main window's own paint handling (dock separators, of which there are none) would open
    // a painter on a window without a paint engine.
    if (event->type() == QEvent::Paint) {
        paintEvent(static_cast<QPaintEvent*>(event));
        return true;
    }
    return QCustomPaintWindow::event(event);
}

void QMainWnd::paintEvent(QPaintEvent*) {
    // Never the base class: this window has no paint engine, the renderer draws it.
    if (m_pController && m_pController->m_pRenderer)
        m_pController->m_pRenderer->Invalidate(m_pController->m_pRenderer->GetWindowRect());
}

void QMainWnd::resizeEvent(QResizeEvent* event) {
    const QSize size = event->size();
    if (size.width() <= 0 || size.height() <= 0) return;
    if (m_pController && m_pController->m_pRenderer) m_pController->m_pRenderer->Resize(QRect(QPoint(0, 0), size));
    QCoreApplication::processEvents();
}

void QMainWnd::mousePressEvent(QMouseEvent* event) {
    QChannelsGrid* grid = Grid();
    const int channel = grid ? grid->ChannelAt(event->pos()) : -1;
    if (channel >= 0) {
        QVideoItem* tile = grid->GetItem(channel);
        if (event->button() == Qt::RightButton && tile && tile->ContextMenu()) {
            bool anyShown = false;
            tile->ForEachCaptionAction([&anyShown](QAction* action, render::Title& title) {
                const bool shown = !title.IsStale();
                action->setVisible(shown);
                action->setChecked(title.IsVisible());
                anyShown = anyShown || shown;
            });
            if (QAction* none = tile->NoCaptionsAction()) none->setVisible(!anyShown);
            tile->ContextMenu()->popup(event->globalPos());
        }
        if (const std::shared_ptr<PlayersController> controller = m_pController)
            controller->SelectChannel(static_cast<size_t>(channel));
    }
    if (!closing) QCustomPaintWindow::mousePressEvent(event);
}

void QMainWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    QChannelsGrid* grid = Grid();
    const int channel = grid ? grid->ChannelAt(event->pos()) : -1;
    if (channel < 0) return;
    if (QVideoItem* tile = grid->GetItem(channel)) grid->Maximize(channel, !tile->IsMaximized(), true);
}

void QMainWnd::OnCommand(QString command) {
    if (!shown) {
        HALVIK_LOG_WARNING("[SHELL] handed-over command dropped: the window is not shown yet");
        return;
    }
    if (command == QLatin1String("shutdown")) {
        close();
        return;
    }
    if (!m_pController) return;
    PlayerOptions options;
    try {
        // Our texts are UTF-8 in memory, which is this system's local 8-bit encoding.
        options = ParseReceivedCommand(command.toUtf8().toStdString(), QDir::currentPath().toStdString());
    } catch (const std::exception& error) {
        // A later start never ends or blocks this one: help and errors are only noted.
        HALVIK_LOG_WARNING("[SHELL] handed-over command ignored: %s", error.what());
        return;
    }
    HALVIK_LOG_INFO("[SHELL] handed-over command applied; source: %s", options.source.c_str());
    const std::shared_ptr<PlayersController> controller = m_pController;
    controller->ApplyOptions(options);
    TellSourceProblem(*controller, options);
    // To the front without taking the focus, then back to the chosen level, then active.
    SetStaysOnTop(true);
    raise();
    ApplyTopMost();
    activateWindow();
}

void QMainWnd::createDeviceErrorHandler() {
    m_bDeviceFailed = true;
    ShowMessageBox(MessageIcon::Critical, tr("No Direct3D device."));
    QApplicationSettings::instance().Save();
    close();
}
