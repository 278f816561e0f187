/*
 * Builds the scene that shows the channel grid and the panels around it, and joins their signals
 * to the layer's own. BuildPanels runs once, from the constructor, and SetSize then places
 * everything for a window size. Scene changes arrive in sceneChanged and collect in dirtyRects
 * until FlushDirty, called by the timer or directly, renders and clears them. Page changes run
 * through ShowPlayPage and ShowExportPage, which keep the switcher, the grid's drag-out mode and
 * the time inputs in step. On destruction the connections are cut first, because widgets outlive
 * this part of the object.
 */
#include "layer/controlsguilayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QPushButton>
#include <QTimerEvent>

#include "gui/cameraselectorpanel.h"
#include "gui/custombutton.h"
#include "gui/customcombobox.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/navigationpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/settingscontrolpanel.h"
#include "gui/settingspanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "gui/videotile.h"
#include "layer/imageitem.h"
#include "platform/process/debug_output.h"
#include "render/renderer.h"
#include "settings/applicationsettings.h"

namespace {

// The timer offers about 62 flushes a second; a tick with nothing dirty returns at once.
constexpr int kRenderTickMs = 16;
constexpr int kPrevFrameFadeMs = 500;
constexpr int kPlayPage = 0;
constexpr int kExportPage = 1;

// The two time lines differ only in these fields: frame, gap buttons, bar offset, label colour,
// durations, formats and skin.
TimeLineStyle SelectedLineStyle() {
    return {true, true, 0, QColor(0, 0, 0, 255), false, QStringLiteral("%X%F"), QStringLiteral("%X"), "Selected"};
}

TimeLineStyle UnitedLineStyle() {
    return {false, false, 2, QColor(255, 255, 255, 255), true, QStringLiteral("%X%F"), QStringLiteral("%X"), "United"};
}

void Enable(QWidget* widget, bool on) {
    // A null widget is passed over, so callers need not check their pointers first.
    if (widget) widget->setEnabled(on);
}

}  // namespace

QControlsGuiLayer::QControlsGuiLayer(render::Renderer* renderer)
    : QGuiLayer(renderer), m_grid(renderer, this), m_prevFrameAlpha(this, "PrevFrameAlpha") {
    RegisterEnabledGuiMetaType();
    // The grid hands its title notices from the render thread to itself on its own.
    m_layout.setSpacing(0);
    // Inside a constructor the virtual call resolves to this class's own BuildPanels. The flag is
    // still false here; setting it afterwards turns later calls into no-ops.
    BuildPanels();
    built = true;
    startTimer(kRenderTickMs, Qt::CoarseTimer);
    // Only prepared here, not started. A run takes the alpha from 255 to 0 in 500 ms, about 127 at
    // the halfway point, each step going through SetPrevFrameAlpha.
    m_prevFrameAlpha.setDuration(kPrevFrameFadeMs);
    m_prevFrameAlpha.setStartValue(255);
    m_prevFrameAlpha.setEndValue(0);
    m_prevFrameAlpha.setEasingCurve(QEasingCurve::InOutQuad);
}

QControlsGuiLayer::~QControlsGuiLayer() {
    // Both animations write to properties of objects that are about to be destroyed, so they stop
    // before anything else goes.
    m_prevFrameAlpha.stop();
    m_switcher.Animation().stop();
    // These lambdas hold this layer and raw panel pointers; clearing the scoped connections makes
    // sure none runs during the teardown.
    m_connections.clear();
    // The scene base deletes the widgets after this part of the layer is gone: nothing they emit
    // on the way out may reach its slots.
    disconnect(this, nullptr, this, nullptr);
    for (QObject* sender : std::initializer_list<QObject*>{m_pShotButton, m_pPrintButton, m_pNavigationPanel,
                                                           m_pSettingsPanel, m_pExportTaskSettingsPanel})
        if (sender) disconnect(sender, nullptr, this, nullptr);
}

render::Renderer::GuiLayerParts QControlsGuiLayer::Make(render::Renderer& renderer) {
    auto layer = std::make_unique<QControlsGuiLayer>(&renderer);
    // Taken before the layer is moved into the result. The grid is a member of the layer, so the
    // pointer stays good for as long as the layer lives and must not be deleted on its own.
    render::ITitlesProcessor* titles = &layer->m_grid;
    return {std::move(layer), titles};
}

// Creates the widgets, places them and wires them, in that order. Each widget goes to the scene
// through addWidget, whose proxy then owns it, so the member pointers only refer to it. Main
// layout rows: 0 for the grid, 2 for the switcher and the settings buttons, 3 for the time line
// with the strip over it.
void QControlsGuiLayer::BuildPanels() {
    if (built) return;
    // Without an index the scene has no search tree to update as pages slide and tiles move; item
    // lookups scan the list instead.
    setItemIndexMethod(QGraphicsScene::NoIndex);
    m_layout.setSpacing(0);
    addItem(&m_grid);
    m_grid.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout.addItem(&m_grid, 0, 0, 1, 2);

    // The bottom row: the export page (1) and the play page (0).
    m_pExportPanel = new QExportPanel();
    m_pExportPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // AddItem hides an item whose page is not the current one, so with page 0 current the export
    // widgets start out hidden.
    m_switcher.AddItem(addWidget(m_pExportPanel), kExportPage, 0);

    m_pFromTimeInput = new QTimeInputPanel(this, false);
    m_switcher.AddItem(addWidget(m_pFromTimeInput), kExportPage, 2);
    m_pToTimeInput = new QTimeInputPanel(this, true);
    m_switcher.AddItem(addWidget(m_pToTimeInput), kExportPage, 3);
    // Gaining focus in one input deactivates the other and announces its selector, see
    // OnTimeInputFocused.
    for (QTimeInputPanel* input : {m_pFromTimeInput, m_pToTimeInput})
        m_connections.emplace_back(input->m_sigFocused.connect([this, input] { OnTimeInputFocused(input); }));

    m_pExportControlPanel = new QExportControlPanel();
    m_switcher.AddItem(addWidget(m_pExportControlPanel), kExportPage, 4);

    // Builds its own drop-down list, opening upwards and unskinned.
    m_pCameraSelectorPanel = new QCameraSelectorPanel();
    m_pCameraSelectorPanel->setFixedWidth(QCameraSelectorPanel::kWidth);
    m_switcher.AddItem(addWidget(m_pCameraSelectorPanel), kPlayPage, 0);

    m_pSelectedTimeLine = new QTimeLineControl(SelectedLineStyle());
    m_pSelectedTimeLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_switcher.AddItem(addWidget(m_pSelectedTimeLine), kPlayPage, 1);

    m_pPlayControlPanel = new QPlayControlPanel();
    m_switcher.AddItem(addWidget(m_pPlayControlPanel), kPlayPage, 2);

    // The switcher is itself a layout item and reports the size of its current page, so this row's
    // height depends on the page shown.
    m_layout.addItem(&m_switcher, 2, 0, 1, 1, Qt::Alignment());
    m_pSettingsControlPanel = new QSettingsControlPanel();
    m_layout.addItem(addWidget(m_pSettingsControlPanel), 2, 1, 1, 1, Qt::Alignment());

    // The time-line row: a strip of the calendar, "shot" and "print" over the united time line.
    auto* strip = new QGraphicsGridLayout();  // owned by the main layout
    strip->setSpacing(0);
    m_pTimeSelector = new QTimeSelector(this, nullptr, QString(), {});
    QGraphicsProxyWidget* selectorProxy = addWidget(m_pTimeSelector);
    strip->addItem(selectorProxy, 0, 2);
    m_pShotButton = new QCustomButton(QStringLiteral("shot"), nullptr);
    QGraphicsProxyWidget* shotProxy = addWidget(m_pShotButton);
    strip->addItem(shotProxy, 0, 3, Qt::AlignVCenter);
    m_pPrintButton = new QCustomButton(QStringLiteral("print"), nullptr);
    QGraphicsProxyWidget* printProxy = addWidget(m_pPrintButton);
    strip->addItem(printProxy, 0, 4, Qt::AlignVCenter);
    // The strip shares row 3 with the united time line, which is added later and would otherwise
    // be drawn over these three at equal depth.
    for (QGraphicsProxyWidget* proxy : {selectorProxy, shotProxy, printProxy}) proxy->setZValue(1.0);
    connect(m_pShotButton, SIGNAL(clicked(bool)), this, SLOT(onScreenshot()));
    connect(m_pPrintButton, SIGNAL(clicked(bool)), this, SLOT(onPrint()));

    // Columns 0 and 1 are empty and balance the two buttons on the right, keeping the calendar
    // centred. With w = 40 there are 40 + 40 plus a gap of 40 to its left, and a gap of 40 plus 40
    // + 40 to its right, provided "print" is as wide as "shot".
    const int w = m_pShotButton->width();
    strip->setColumnSpacing(1, w);
    strip->setColumnSpacing(2, w);
    strip->setColumnFixedWidth(0, w);
    strip->setColumnFixedWidth(1, w);
    m_layout.addItem(strip, 3, 0, 1, 3, Qt::AlignHCenter | Qt::AlignBottom);

    m_pUnitedTimeLine = new QTimeLineControl(UnitedLineStyle());
    m_pUnitedTimeLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout.addItem(addWidget(m_pUnitedTimeLine), 3, 0, 1, 4);
    // Row 1 stays empty.

    // The configuration panels that slide down over the video.
    m_pNavigationPanel = new QNavigationPanel();
    m_pNavigationPanel->Init(this);
    addWidget(m_pNavigationPanel);
    // Signal to signal: what the panel emits goes straight out through the layer's own signal.
    m_pNavigationPanel->m_sigSourcesChosen.connect(m_sigSourcesChosen);

    m_pSettingsPanel = new QSettingsPanel(QStringLiteral("ExportPanel"));
    m_pSettingsPanel->SetRenderer(renderer);
    m_pSettingsPanel->Init(this);
    addWidget(m_pSettingsPanel);

    m_pExportTaskSettingsPanel = new QExportTaskSettingsPanel(QStringLiteral("ExportTaskSettingsPanel"));
    m_pExportTaskSettingsPanel->Init(this);
    addWidget(m_pExportTaskSettingsPanel);

    // The source browser and the settings never show together; the task settings show over either.
    connect(m_pNavigationPanel, SIGNAL(OnShowPanel()), m_pSettingsPanel, SLOT(HidePanel()));
    connect(m_pNavigationPanel, SIGNAL(OnShowPanel()), m_pExportTaskSettingsPanel, SLOT(HidePanel()));
    connect(m_pSettingsPanel, SIGNAL(OnShowPanel()), m_pNavigationPanel, SLOT(HidePanel()));
    connect(m_pSettingsPanel, SIGNAL(OnShowPanel()), m_pExportTaskSettingsPanel, SLOT(HidePanel()));
    // The casts give the list one common element type. Slots run in the order of connection, so
    // the other panels are told to hide before the layer announces the one being shown.
    for (QAbstractConfigurationPanel* panel :
         {static_cast<QAbstractConfigurationPanel*>(m_pNavigationPanel),
          static_cast<QAbstractConfigurationPanel*>(m_pSettingsPanel),
          static_cast<QAbstractConfigurationPanel*>(m_pExportTaskSettingsPanel)}) {
        connect(panel, SIGNAL(OnShowPanel()), this, SLOT(onShowSettingsPanel()));
        connect(panel, SIGNAL(OnHidePanel()), this, SLOT(onHideSettingsPanel()));
    }

    ISettingsPanel& pages = *m_pSettingsControlPanel;
    m_connections.emplace_back(pages.m_sigSourceBrowser.connect([this] { m_pNavigationPanel->ToggleState(); }));
    m_connections.emplace_back(pages.m_sigSettings.connect([this] { m_pSettingsPanel->ToggleState(); }));
    m_connections.emplace_back(pages.m_sigPlayPage.connect([this] { ShowPlayPage(); }));
    m_connections.emplace_back(pages.m_sigExportPage.connect([this] { ShowExportPage(); }));

    // From here on the scene's repaint regions feed the dirty list.
    connect(this, SIGNAL(changed(QList<QRectF>)), this, SLOT(sceneChanged(QList<QRectF>)));
    // A scene becomes active on this event, which a view normally passes to it; sending it by hand
    // lets items take keyboard focus. sendEvent does not take ownership, so a stack event is fine.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(this, &activate);
}

// The order matters: the base class sets the size first, the export width is fixed before the
// layout runs, and the grid's geometry is read only after it.
void QControlsGuiLayer::SetSize(const QSize& size) {
    QGuiLayer::SetSize(size);
    const QSize scene = sceneRect().size().toSize();
    const int width = scene.width();
    const int height = scene.height();
    // Half the window less the two fixed panels beside it; a window too small for it gets none.
    const int exportWidth =
        std::max(0, (width - 1) / 2 - m_pSettingsControlPanel->width() - m_pToTimeInput->width() + 2);
    // Equal minimum and maximum fix the width. A scene 1281 wide with panels of 100 and 200 gives
    // 640 - 100 - 200 + 2 = 342; one 500 wide gives 249 - 300 + 2 = -49, so 0.
    m_pExportControlPanel->setMinimumWidth(exportWidth);
    m_pExportControlPanel->setMaximumWidth(exportWidth);
    m_layout.setGeometry(QRectF(0, 0, width, height));
    // The configuration panels slide within the area the grid has just received, not the whole
    // window.
    const QRect area = m_grid.geometry().toRect();
    for (QAbstractConfigurationPanel* panel :
         {static_cast<QAbstractConfigurationPanel*>(m_pNavigationPanel),
          static_cast<QAbstractConfigurationPanel*>(m_pSettingsPanel),
          static_cast<QAbstractConfigurationPanel*>(m_pExportTaskSettingsPanel)})
        panel->SetArea(area.size());
    bounds = area;
}

void QControlsGuiLayer::StartItemDrag(QGraphicsItem* item, const QPointF& pos) {
    auto* tile = dynamic_cast<QVideoItem*>(item);
    // A disabled export panel means there is nowhere to drop, so no snapshot is made;
    // SetEnabledState controls that through m_bPlayback.
    if (!tile || !renderer || !m_pExportPanel->isEnabled()) return;
    const QRect rect = tile->sceneBoundingRect().toRect();
    // The position is relative to the tile: a tile at (100, 50) pressed at (20, 10) gives (120,
    // 60), and the point must lie within the tile.
    const QPointF p = tile->pos() + pos;
    if (!rect.contains(p.toPoint())) return;
    const QImage grab = renderer->Grab(rect);
    // No picture to drag: the drag is left to the grid.
    if (grab.isNull()) return;
    auto* snapshot = new QImageItem(grab, tile->ChannelIndex(), this);
    snapshot->setPos(rect.topLeft());
    // The release ends the press the tile received. Only then is the snapshot added, so that the
    // new press lands on it and the following mouse moves drag it. Once added it belongs to the
    // scene, and it removes itself after the drop.
    SendMouseRelease(p.toPoint(), Qt::LeftButton, Qt::NoModifier);
    addItem(snapshot);
    SendMousePress(p.toPoint(), Qt::LeftButton, Qt::NoModifier);
}

// Returns whether there was anything to render. The list is cleared only after RenderDirty, which
// takes no argument and needs it still filled.
bool QControlsGuiLayer::FlushDirty() {
    if (dirtyRects.empty()) return false;
    const auto begin = std::chrono::steady_clock::now();
    RenderDirty();
    dirtyRects.clear();
    m_grid.FlushGeometry();
    // The flush's cost, for the window benchmark; only written when the debugger output is on.
    if (linuxhost::DebugOutputEnabled()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
        char line[80];
        std::snprintf(line, sizeof line, "QControlsGuiLayer::FlushDirty : %.3f ms\n", took.count());
        linuxhost::DebugOutput(line);
    }
    return true;
}

void QControlsGuiLayer::timerEvent(QTimerEvent*) { FlushDirty(); }

void QControlsGuiLayer::sceneChanged(const QList<QRectF>& region) {
    for (const QRectF& rect : region) {
        // Empty rectangles are dropped, so they cannot trigger a flush on their own.
        if (rect.width() > 0 && rect.height() > 0) AddDirtyRect(rect);
    }
}

void QControlsGuiLayer::onScreenshot() { m_sigScreenshot(); }

void QControlsGuiLayer::onPrint() { m_sigPrint(); }

void QControlsGuiLayer::onShowSettingsPanel() { m_sigPanelShown(); }

void QControlsGuiLayer::onHideSettingsPanel() {
    // Done before the signal, so listeners find the buttons already released.
    m_pSettingsControlPanel->UncheckButtons();
    m_sigPanelHidden();
}

void QControlsGuiLayer::NewFile(int channel) { m_sigNewFile(channel); }

void QControlsGuiLayer::SetEnabledState(EnabledGui state) {
    // Leaves the export page before its button is disabled; otherwise the user would remain on a
    // page that is no longer offered.
    if (!state.m_bExportPage && m_switcher.CurrentPage() == kExportPage) ShowPlayPage();

    Enable(m_pSelectedTimeLine, state.m_bPlayback);
    Enable(m_pUnitedTimeLine, state.m_bPlayback);
    Enable(m_pTimeSelector, state.m_bPlayback);
    Enable(m_pCameraSelectorPanel, state.m_bPlayback);
    Enable(m_pPlayControlPanel->m_pBackward, state.m_bPlayback);
    Enable(m_pPlayControlPanel->m_pPlayPause, state.m_bPlayback);
    Enable(m_pPlayControlPanel->m_pForward, state.m_bPlayback);
    Enable(m_pExportPanel, state.m_bPlayback);

    Enable(m_pFromTimeInput, state.m_bCurrentTask);
    Enable(m_pToTimeInput, state.m_bCurrentTask);

    Enable(m_pShotButton, state.m_bSnapshot);
    Enable(m_pPrintButton, state.m_bSnapshot);

    Enable(m_pExportControlPanel->AllTasks(), state.m_bAllTasks);
    Enable(m_pExportControlPanel->CurrentTask(), state.m_bCurrentTask);

    Enable(m_pSettingsControlPanel->PlayButton(), state.m_bPlayback);
    // Needs both flags: with playback on but the export page withheld, the button stays disabled.
    Enable(m_pSettingsControlPanel->ExportButton(), state.m_bPlayback && state.m_bExportPage);
    Enable(m_pSettingsControlPanel->SettingsButton(), state.m_bSettings);
    Enable(m_pSettingsControlPanel->BrowserButton(), state.m_bSettings);

    // The setting is read again on each state change, so a changed value takes effect at the next
    // one.
    m_pSettingsControlPanel->BrowserButton()->setVisible(
        QApplicationSettings::instance().SourceBrowserButtonVisible);
}

void QControlsGuiLayer::Relayout() {
    // The two pages need not be of one height: the rows follow the page being shown.
    if (!m_layout.geometry().isEmpty()) SetSize(sceneRect().size().toSize());
}

// The page is set before Relayout, because the row's size comes from the current page. Both time
// inputs end up inactive, and the null selector tells listeners that none is active.
void QControlsGuiLayer::ShowPlayPage() {
    m_switcher.SetPage(kPlayPage);
    Relayout();
    m_grid.SetDragOutMode(false);
    m_sigExportMode(false);
    for (QTimeInputPanel* input : {m_pFromTimeInput, m_pToTimeInput}) {
        if (input->IsActive()) input->SetActive(false);
    }
    m_sigActiveSelectorChanged(nullptr);
}

void QControlsGuiLayer::ShowExportPage() {
    m_switcher.SetPage(kExportPage);
    Relayout();
    m_grid.SetDragOutMode(true);
    m_sigExportMode(true);
    // Entering the page selects the "from" input. Raising m_sigFocused by hand runs
    // OnTimeInputFocused as a real focus would, which deactivates the "to" input and sends out the
    // new selector.
    if (!m_pFromTimeInput->IsActive()) {
        m_pFromTimeInput->SetActive(true);
        m_pFromTimeInput->m_sigFocused();
        m_pFromTimeInput->update();
    }
}

// A null input deactivates both inputs and announces a null selector.
void QControlsGuiLayer::OnTimeInputFocused(QTimeInputPanel* input) {
    for (QTimeInputPanel* other : {m_pFromTimeInput, m_pToTimeInput}) {
        if (other != input && other->IsActive()) other->SetActive(false);
    }
    ITimeLineControl* selector = input && input->m_pSelector ? static_cast<ITimeLineControl*>(input->m_pSelector) : nullptr;
    m_sigActiveSelectorChanged(selector);
}

void QControlsGuiLayer::CloseCalendar() {
    m_pTimeSelector->CloseCalendar();
    // The scene reports its changes through queued calls. Delivering them now fills the dirty
    // list, so the flush below can draw the closed calendar without waiting for a tick.
    QCoreApplication::sendPostedEvents();
    FlushDirty();
}

void QControlsGuiLayer::SetPrevFrameAlpha(int alpha) {
    if (renderer) renderer->SetPrevFrameAlpha(alpha);
}
