#pragma once
// The player's only top-level window. Qt never paints it: the renderer draws the video and the
// controls layer into it. It holds the players controller, keeps its geometry across runs, starts
// playback on the first show, forwards input to the controls layer and the channel grid, refuses
// to close while an export runs, and takes the command lines that later starts hand over.
#include <memory>

#include <QRect>
#include <QString>
#include <boost/signals2/connection.hpp>

#include "gui/custompaintwindow.h"
#include "settings/playeroptions.h"

class PlayersController;
class QChannelsGrid;
class QControlsGuiLayer;

// The stored window rectangle placed on the desktop: an empty one (0 x 0) becomes 1024 x 768 at
// `currentPos`, then it is moved inside `desktop` and cut to it.
QRect FitWindowRect(const QRect& stored, const QPoint& currentPos, const QRect& desktop);

// The union of all screens, less the frame the window manager adds: the splitter width on the
// left, right and bottom, the title-bar height on top.
QRect AvailableDesktopRect();

class QMainWnd : public QCustomPaintWindow {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 960;
    static constexpr int kMinHeight = 540;
    static constexpr int kDefaultWidth = 1024;
    static constexpr int kDefaultHeight = 768;

    QMainWnd(std::shared_ptr<PlayersController> controller, const PlayerOptions& options);
    ~QMainWnd() override;

    void Start() override;
    // The current profile's TopMost on the native window, without moving, resizing or activating it.
    void ApplyTopMost();

    // The renderer could make no device: the run ends with a failure status.
    bool DeviceFailed() const { return m_bDeviceFailed; }
    // Held until the close is accepted.
    const std::shared_ptr<PlayersController>& Controller() const { return m_pController; }

public slots:
    void OnCommand(QString command);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static void TellSourceProblem(const PlayersController& controller, const PlayerOptions& options);
    Q_INVOKABLE void createDeviceErrorHandler();

    QChannelsGrid* Grid() const;
    void SetStaysOnTop(bool on);
    void StoreSettings();

    std::shared_ptr<PlayersController> m_pController;
    PlayerOptions m_options;
    QControlsGuiLayer* m_pControls = nullptr;
    bool m_bDeviceFailed = false;
    boost::signals2::scoped_connection m_deviceErrorConnection;
    boost::signals2::scoped_connection m_panelHiddenConnection;
};
