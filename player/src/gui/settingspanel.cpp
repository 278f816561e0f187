/*
 * Builds the settings controls, fills them from the application settings and the open channels'
 * titles, and writes them back on saving. Lens, position and display choices go first into
 * m_cameras, working copies that LoadSettings takes and SaveSettings commits, while title
 * visibility acts on the live title at once. Much of the flow runs through combo box signals:
 * filling the camera list selects its first entry, which refills the title list and sets the three
 * dewarping lists. BuildControls has to run before the panel loads, validates or saves, since
 * those use the widgets without checking them.
 */
#include "gui/settingspanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryFile>

#include "gui/customcombobox.h"
#include "render/basicrenderer.h"
#include "render/rendererpin.h"
#include "render/title.h"
#include "render/titlemanager.h"
#include "settings/applicationsettings.h"
#include "settings/folderchooser.h"

namespace {

// The panomorph lens codes of the dewarping, after none, fisheye and calibrated.
const char* const kLensCodes[] = {"A0**V", "A1UST", "A8TRT", "B0QQV", "B4QQV", "B5SST", "B6SST"};

// Returns an empty string when the folder can be used, otherwise the reason as a phrase that
// Validate puts into its message. A missing folder is created along with its parents, so a mere
// check can leave a new directory behind.
QString FolderProblem(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) return QSettingsPanel::tr("it cannot be created");
    // QDir reads an empty path as the current directory and finds it existing, so this test is
    // what turns an empty folder name down.
    if (!QFileInfo(folder).isDir()) return QSettingsPanel::tr("it is not a folder");
    // Asking the file system is the only sure answer (permissions, read-only mounts, quotas).
    QTemporaryFile probe(dir.filePath(QStringLiteral(".lumenview-XXXXXX")));
    // Opening creates a real file under a unique name; QTemporaryFile removes it again when probe
    // goes out of scope.
    if (!probe.open()) return QSettingsPanel::tr("it cannot be written");
    return QString();
}

}  // namespace

QSettingsPanel::QSettingsPanel(const QString& panelName) : QAbstractConfigurationPanel(panelName) {}

QSettingsPanel::~QSettingsPanel() {
    // The lists are child widgets that die in the base destructor, after m_titles and m_cameras
    // are gone. Cutting their connections here keeps a late index change from entering a handler
    // that uses those members. The entries are null if BuildControls never ran.
    for (QCustomComboBox* list : m_lists)
        if (list) list->disconnect(this);
    // Detached so that the proxy is not deleted together with the widget it embeds.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QSettingsPanel::SetRenderer(render::BasicRenderer* renderer) {
    if (!renderer) {
        m_channelTitles = nullptr;
        return;
    }
    // The pins are asked for anew at each call, so every LoadSettings sees the channels open at
    // that moment. The raw pointer is captured, so the renderer must stay alive until it is
    // replaced here or cleared with null.
    m_channelTitles = [renderer] {
        std::vector<std::shared_ptr<render::TitleManager>> titles;
        const int count = renderer->GetCount();
        for (int j = 0; j < count; ++j) {
            const std::shared_ptr<render::RendererPin> pin = renderer->GetPin(j);
            // A channel without a pin still gets a null entry, which keeps the position in the
            // vector equal to the channel number.
            titles.push_back(pin ? pin->GetTitleManager() : nullptr);
        }
        return titles;
    };
}

void QSettingsPanel::SetPortable(bool portable) {
    m_bPortable = portable;
    // May be called before or after BuildControls: without the checkbox only the flag is kept, and
    // BuildControls applies it when it creates the box.
    if (m_switches[kSingleAppInstance]) m_switches[kSingleAppInstance]->setVisible(!portable);
}

QString QSettingsPanel::ErrorText() const {
    return m_pError ? m_pError->text() : QString();
}

void QSettingsPanel::BuildControls(QControlsGuiLayer*) {
    auto* box = new QVBoxLayout();
    box->setContentsMargins(5, 5, 5, 5);
    box->setSpacing(5);
    // The order must follow the Switch enum, because the loop pairs each text with the checkbox of
    // the same index. QT_TR_NOOP only marks the texts for translation; tr looks them up below.
    const char* const texts[kSwitchCount] = {QT_TR_NOOP("Is debug"),         QT_TR_NOOP("Deinterlacing"), QT_TR_NOOP("Skip frames"),
                                             QT_TR_NOOP("Stay on top"),      QT_TR_NOOP("Single app instance"), QT_TR_NOOP("Show titles"),
                                             QT_TR_NOOP("Remember video source"), QT_TR_NOOP("Antialiasing"), QT_TR_NOOP("Watermark"),
                                             QT_TR_NOOP("Show tracks"),      QT_TR_NOOP("OpenGL render")};
    for (int i = 0; i < kSwitchCount; ++i) {
        m_switches[i] = new QCheckBox(tr(texts[i]));
        // clicked comes from the user and not from setChecked, so LoadSettings can set the
        // switches without reporting a change.
        connect(m_switches[i], SIGNAL(clicked()), this, SLOT(onSettingChanged()));
        box->addWidget(m_switches[i]);
    }
    m_switches[kSingleAppInstance]->setVisible(!m_bPortable);

    auto* folderGrid = new QGridLayout();
    auto* folderLabel = new QLabel(tr("Export Folder:"));
    folderLabel->setObjectName(QStringLiteral("lblChooseDescribe"));
    folderGrid->addWidget(folderLabel, 0, 0);
    m_pExportFolder = new QLineEdit();
    m_pExportFolder->setObjectName(QStringLiteral("lblChooseSource"));
    folderGrid->addWidget(m_pExportFolder, 1, 0);
    auto* choose = new QPushButton(QStringLiteral("..."));
    choose->setObjectName(QStringLiteral("btnChooseButton"));
    folderGrid->addWidget(choose, 0, 1, 2, 1, Qt::AlignBottom);
    connect(choose, SIGNAL(clicked()), this, SLOT(onChooseExportDir()));
    // textChanged, unlike textEdited, also fires for setText, so a folder picked in the chooser
    // reaches onSettingChanged as well.
    connect(m_pExportFolder, SIGNAL(textChanged(const QString&)), this, SLOT(onSettingChanged()));
    box->addLayout(folderGrid);
    m_pError = new QLabel();
    m_pError->setObjectName(QStringLiteral("lblExportFolderError"));
    m_pError->setWordWrap(true);
    // Takes no room until Validate has a problem to show.
    m_pError->hide();
    box->addWidget(m_pError);

    auto* cameraGrid = new QGridLayout();
    // column is the label's grid column and the list goes into the next one: kLens at row 1,
    // column 2 has its list in column 3. Each List value needs an entry here, as this table is
    // what fills m_lists.
    struct Place { List list; const char* text; int row; int column; };
    const Place places[] = {{kCamera, QT_TR_NOOP("Camera:"), 0, 0},  {kFrameBuffer, QT_TR_NOOP("Frame buffer for decoding"), 1, 0},
                            {kTitle, QT_TR_NOOP("Title:"), 0, 2},    {kLens, QT_TR_NOOP("Lens:"), 1, 2},
                            {kPosition, QT_TR_NOOP("Position:"), 2, 2}, {kDisplay, QT_TR_NOOP("Display:"), 3, 2}};
    for (const Place& place : places) {
        auto* list = new QCustomComboBox(nullptr, false, true);
        list->Icons() = LoadStateImageSets(QStringLiteral("tilesSetupIco"));
        m_lists[place.list] = list;
        auto* label = new QLabel(tr(place.text));
        label->setObjectName(QStringLiteral("lblChooseDescribe"));
        cameraGrid->addWidget(label, place.row, place.column);
        cameraGrid->addWidget(list, place.row, place.column + 1);
        cameraGrid->setColumnMinimumWidth(place.column + 1, list->width());
    }
    // The row number itself is what CameraSettings stores as Lens, so the order must not change.
    // Rows 0 to 2 are these three and the codes follow, from A0**V at 3 to B6SST at 9.
    m_lists[kLens]->addItems({tr("None"), tr("Standart fishey lens"), tr("Auto calibrated")});
    for (const char* code : kLensCodes) m_lists[kLens]->addItem(QString::fromLocal8Bit(code));
    // Position and display are stored by row number too: Wall is 1, Perimeter is 1.
    m_lists[kPosition]->addItems({tr("Ceiling"), tr("Wall"), tr("Floor")});
    m_lists[kDisplay]->addItems({tr("PTZ"), tr("Perimeter")});
    // Here the text is the value, not the row: LoadSettings looks the number up with findText and
    // SaveSettings parses the current text.
    m_lists[kFrameBuffer]->addItems({QStringLiteral("5"), QStringLiteral("3")});
    // Connected after the fixed lists are filled, so the index changes caused by filling them do
    // not reach the handlers.
    connect(m_lists[kCamera], SIGNAL(currentIndexChanged(int)), this, SLOT(currentCameraChanged(int)));
    connect(m_lists[kTitle], SIGNAL(currentIndexChanged(int)), this, SLOT(currentTitleChanged(int)));
    connect(m_lists[kLens], SIGNAL(currentIndexChanged(int)), this, SLOT(currentLensChanged(int)));
    connect(m_lists[kPosition], SIGNAL(currentIndexChanged(int)), this, SLOT(currentPosChanged(int)));
    connect(m_lists[kDisplay], SIGNAL(currentIndexChanged(int)), this, SLOT(currentDisplayChanged(int)));
    m_pShowTitle = new QCheckBox(tr("Show title"));
    cameraGrid->addWidget(m_pShowTitle, 0, 4);
    connect(m_pShowTitle, SIGNAL(stateChanged(int)), this, SLOT(showTitleChanged(int)));
    cameraGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 5);
    box->addLayout(cameraGrid);
    box->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding));
    ContentLayout()->addLayout(box);
}

void QSettingsPanel::LoadSettings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    const SettingsProfile& profile = settings.CurrentProfile();
    m_pError->clear();
    m_pError->hide();
    m_switches[kDebug]->setChecked(settings.Debug);
    m_switches[kDeinterlacing]->setChecked(settings.Deinterlacing);
    m_switches[kSkipFrames]->setChecked(settings.SkipFrames);
    m_switches[kTopMost]->setChecked(profile.TopMost);
    // A portable panel neither shows nor loads this switch, so the stored value is left for
    // SaveSettings to skip as well.
    if (!m_bPortable) m_switches[kSingleAppInstance]->setChecked(profile.SingleAppInstance);
    m_switches[kShowTitles]->setChecked(profile.ShowTitles);
    // Sources named on the command line are remembered whatever is stored, until a panel closes.
    m_switches[kRememberVideoSource]->setChecked(settings.SaveCurrentProfile ? settings.RememberVideoSource : true);
    m_switches[kAntialiasing]->setChecked(settings.Antialiasing);
    m_switches[kWatermark]->setChecked(settings.Watermark);
    m_switches[kShowTracks]->setChecked(profile.ShowTracks);
    m_switches[kOpenGL]->setChecked(settings.Render == 0);
    m_pExportFolder->setText(QString::fromStdString(profile.ExportFolder));

    // Fetched before the camera list is touched, because the handlers that its signals start look
    // channels up in m_titles.
    m_titles = m_channelTitles ? m_channelTitles() : std::vector<std::shared_ptr<render::TitleManager>>();
    const int count = static_cast<int>(m_titles.size());
    // Dropping a selected entry sends currentCameraChanged(-1), which empties the title list and
    // stops there.
    m_lists[kCamera]->clear();
    m_cameras.assign(count, CameraSettings());
    for (int j = 0; j < count; ++j) {
        // Copied before the camera's entry is added below: the first addItem selects row 0 and so
        // runs currentCameraChanged, which reads m_cameras straight away. Channels beyond the
        // profile's list keep default settings.
        if (j < static_cast<int>(profile.Channels.size())) m_cameras[j] = settings.GetCameraSettings(profile.Channels[j]);
        if (!m_titles[j]) continue;
        const std::shared_ptr<render::Title> camera = m_titles[j]->GetTitle("title_camera");
        if (camera && camera->GetKind() == render::kTitleCamera)
            m_lists[kCamera]->addItem(QString::fromStdWString(camera->GetText()));
    }
    // A stored 3 selects row 1; a number that is not offered, such as 4, gives -1 and leaves the
    // selection alone.
    const int buffer = m_lists[kFrameBuffer]->findText(QString::number(profile.FrameBufferForDecode));
    if (buffer >= 0) m_lists[kFrameBuffer]->setCurrentIndex(buffer);
}

// Tests the folder as it stands in the edit, not the stored one. On refusal the reason stays
// visible in m_pError, where ErrorText reads it, until a later check passes or LoadSettings clears
// it.
bool QSettingsPanel::Validate() {
    const QString folder = m_pExportFolder->text();
    const QString problem = FolderProblem(folder);
    if (problem.isEmpty()) {
        m_pError->clear();
        m_pError->hide();
        return true;
    }
    // Nothing is saved: the stored folder stays until one that works is given.
    m_pError->setText(tr("The export folder \"%1\" cannot be used: %2.").arg(folder, problem));
    m_pError->show();
    return false;
}

void QSettingsPanel::SaveSettings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    SettingsProfile& profile = settings.CurrentProfile();
    settings.Debug = m_switches[kDebug]->isChecked();
    settings.Deinterlacing = m_switches[kDeinterlacing]->isChecked();
    settings.SkipFrames = m_switches[kSkipFrames]->isChecked();
    profile.TopMost = m_switches[kTopMost]->isChecked();
    if (!m_bPortable) profile.SingleAppInstance = m_switches[kSingleAppInstance]->isChecked();
    profile.ShowTitles = m_switches[kShowTitles]->isChecked();
    settings.RememberVideoSource = m_switches[kRememberVideoSource]->isChecked();
    settings.Antialiasing = m_switches[kAntialiasing]->isChecked();
    settings.Watermark = m_switches[kWatermark]->isChecked();
    profile.ShowTracks = m_switches[kShowTracks]->isChecked();
    // Render holds 0 for OpenGL and this switch writes 1 for anything else, matching the test in
    // LoadSettings.
    settings.Render = m_switches[kOpenGL]->isChecked() ? 0 : 1;
    profile.ExportFolder = m_pExportFolder->text().toStdString();
    bool ok = false;
    const int buffer = m_lists[kFrameBuffer]->currentText().toInt(&ok);
    // Text that is no number, such as that of an empty selection, leaves the stored buffer count
    // unchanged.
    if (ok) profile.FrameBufferForDecode = buffer;
    for (std::size_t j = 0; j < m_cameras.size(); ++j) {
        if (j < profile.Channels.size()) {
            // A reference into the settings: just the three fields edited here are overwritten,
            // and whatever else the entry holds survives.
            CameraSettings& stored = settings.GetCameraSettings(profile.Channels[j]);
            stored.Lens = m_cameras[j].Lens;
            stored.Pos = m_cameras[j].Pos;
            stored.Display = m_cameras[j].Display;
        }
        // Sent after this channel's values are stored, so that a listener reading the settings
        // finds the new ones. A channel the profile does not list has nothing stored but is still
        // notified.
        if (j < m_titles.size() && m_titles[j]) m_titles[j]->m_settingsChanged();
    }
}

// Gives null for an index out of range, including the -1 of an empty list, and for a channel that
// has no title manager, so callers need one test for both.
std::shared_ptr<render::TitleManager> QSettingsPanel::ChannelAt(int index) const {
    if (index < 0 || index >= static_cast<int>(m_titles.size())) return nullptr;
    return m_titles[index];
}

void QSettingsPanel::onSettingChanged() {
    // With the folder edit empty the panel reports no change, even after a switch was clicked.
    SetDataChanged(!m_pExportFolder->text().isEmpty());
}

void QSettingsPanel::onChooseExportDir() {
    const std::string folder = ToCanonicalFolderPath(QApplication::activeWindow(), tr("Current Selection"),
                                                      m_pExportFolder->text().toStdString());
    // An empty result means no folder was chosen, and the present text stays.
    if (!folder.empty()) m_pExportFolder->setText(QString::fromStdString(folder));
}

void QSettingsPanel::currentCameraChanged(int index) {
    m_lists[kTitle]->clear();
    if (const std::shared_ptr<render::TitleManager> titles = ChannelAt(index))
        for (const std::shared_ptr<render::Title>& title : titles->GetTitles(true, render::kTitleSource))
            if (title->IsMain()) m_lists[kTitle]->addItem(QString::fromUtf8(title->GetName().c_str()));
    if (index < 0 || index >= static_cast<int>(m_cameras.size())) return;
    // Each setCurrentIndex below can re-enter a handler that writes to this same m_cameras entry,
    // so the values are read from a copy.
    const CameraSettings copy = m_cameras[index];
    m_lists[kLens]->setCurrentIndex(copy.Lens);
    m_lists[kPosition]->setCurrentIndex(copy.Pos);
    m_lists[kDisplay]->setCurrentIndex(copy.Display);
}

void QSettingsPanel::currentTitleChanged(int index) {
    const std::shared_ptr<render::TitleManager> titles = ChannelAt(m_lists[kCamera]->currentIndex());
    // Clearing the title list arrives here with index -1.
    if (!titles || index < 0) return;
    if (titles->GetTitle(m_lists[kTitle]->itemText(index).toStdString())) m_pShowTitle->setChecked(true);
}

// Changes just the working copy of the selected camera; nothing reaches the settings until
// SaveSettings. The range check covers the time when no camera is selected. The position and
// display handlers work the same way.
void QSettingsPanel::currentLensChanged(int index) {
    const int camera = m_lists[kCamera]->currentIndex();
    if (camera >= 0 && camera < static_cast<int>(m_cameras.size())) m_cameras[camera].Lens = index;
}

void QSettingsPanel::currentPosChanged(int index) {
    const int camera = m_lists[kCamera]->currentIndex();
    if (camera >= 0 && camera < static_cast<int>(m_cameras.size())) m_cameras[camera].Pos = index;
}

void QSettingsPanel::currentDisplayChanged(int index) {
    const int camera = m_lists[kCamera]->currentIndex();
    if (camera >= 0 && camera < static_cast<int>(m_cameras.size())) m_cameras[camera].Display = index;
}

void QSettingsPanel::showTitleChanged(int state) {
    const std::shared_ptr<render::TitleManager> titles = ChannelAt(m_lists[kCamera]->currentIndex());
    if (!titles) return;
    // Takes effect on the title at once, without waiting for SaveSettings, and hands the result of
    // SetVisible to MarkChanged.
    if (const std::shared_ptr<render::Title> title = titles->GetTitle(m_lists[kTitle]->currentText().toStdString()))
        titles->MarkChanged(title->SetVisible(state == Qt::Checked));
}
