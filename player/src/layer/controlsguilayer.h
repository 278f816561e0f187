#pragma once
// The player's whole control surface: one scene holding the channel grid and every panel, button
// and time line, laid out in a grid. The bottom row slides between the play page and the export
// page; a tile's snapshot can be dragged onto the export panel. The players controller connects
// to the signals below and reaches the widgets through the member pointers.
#include <vector>

#include <QGraphicsGridLayout>
#include <QList>
#include <QPropertyAnimation>
#include <QRectF>

#include <boost/signals2/signal.hpp>

#include "gui/channelsgrid.h"
#include "gui/guilayer.h"
#include "layer/panelswitcher.h"
#include "panels/enabledgui.h"
#include "panels/itimelinecontrol.h"

class ISourceConfiguration;
class QCameraSelectorPanel;
class QCustomButton;
class QExportControlPanel;
class QExportPanel;
class QExportTaskSettingsPanel;
class QNavigationPanel;
class QPlayControlPanel;
class QSettingsControlPanel;
class QSettingsPanel;
class QTimeInputPanel;
class QTimeLineControl;
class QTimeSelector;

namespace render {
class Renderer;
}

class QControlsGuiLayer : public QGuiLayer {
    Q_OBJECT
    Q_PROPERTY(int PrevFrameAlpha READ GetPrevFrameAlpha WRITE SetPrevFrameAlpha)

public:
    explicit QControlsGuiLayer(render::Renderer* renderer);
    ~QControlsGuiLayer() override;

    // The layer factory the renderer is built with.
    static render::Renderer::GuiLayerParts Make(render::Renderer& renderer);

    void SetSize(const QSize& size) override;
    void StartItemDrag(QGraphicsItem* item, const QPointF& pos) override;
    void BuildPanels() override;
    bool FlushDirty() override;

    void CloseCalendar();
    void ShowPlayPage();
    void ShowExportPage();
    void OnTimeInputFocused(QTimeInputPanel* input);

    int GetPrevFrameAlpha() const { return 0; }
    void SetPrevFrameAlpha(int alpha);
    QPropertyAnimation& PrevFrameAlphaAnimation() { return m_prevFrameAlpha; }

    boost::signals2::signal<void()> m_sigScreenshot;
    boost::signals2::signal<void()> m_sigPrint;
    boost::signals2::signal<void(ISourceConfiguration&)> m_sigSourcesChosen;
    boost::signals2::signal<void()> m_sigPanelShown;
    boost::signals2::signal<void()> m_sigPanelHidden;
    boost::signals2::signal<void(int)> m_sigChannelDropped;
    boost::signals2::signal<void(bool)> m_sigExportMode;
    boost::signals2::signal<void(ITimeLineControl*)> m_sigActiveSelectorChanged;
    boost::signals2::signal<void(int)> m_sigNewFile;

    QChannelsGrid m_grid;
    QGraphicsGridLayout m_layout;

    QTimeLineControl* m_pSelectedTimeLine = nullptr;
    QTimeLineControl* m_pUnitedTimeLine = nullptr;
    QPlayControlPanel* m_pPlayControlPanel = nullptr;
    QSettingsControlPanel* m_pSettingsControlPanel = nullptr;
    QExportControlPanel* m_pExportControlPanel = nullptr;
    QTimeSelector* m_pTimeSelector = nullptr;
    QNavigationPanel* m_pNavigationPanel = nullptr;
    QExportTaskSettingsPanel* m_pExportTaskSettingsPanel = nullptr;
    QSettingsPanel* m_pSettingsPanel = nullptr;
    QCameraSelectorPanel* m_pCameraSelectorPanel = nullptr;
    QCustomButton* m_pShotButton = nullptr;
    QCustomButton* m_pPrintButton = nullptr;
    QExportPanel* m_pExportPanel = nullptr;
    QTimeInputPanel* m_pFromTimeInput = nullptr;
    QTimeInputPanel* m_pToTimeInput = nullptr;

    QPanelSwitcher m_switcher;

public slots:
    void sceneChanged(const QList<QRectF>& region);
    void onScreenshot();
    void onPrint();
    void onShowSettingsPanel();
    void onHideSettingsPanel();
    Q_INVOKABLE void SetEnabledState(EnabledGui state);
    Q_INVOKABLE void NewFile(int channel);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void Relayout();

    QPropertyAnimation m_prevFrameAlpha;
    // The widgets' own signals into this layer; they go first, before the widgets do.
    std::vector<boost::signals2::scoped_connection> m_connections;
};
