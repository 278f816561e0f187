/*
 * Builds the source browser and runs its refresh cycle. Choosing a kind makes one model current; a
 * refresh passes that model's paths to m_configuration, which is opened on a worker thread if it
 * has a file system and listed directly otherwise. OnCompleteChannel then turns the sources into
 * m_thumbnails, and the search slot fills the visible list from that cache. Widgets, models and
 * m_configuration belong to the GUI thread; the worker gets a copy and posts its result back.
 * BuildControls has to run before a kind is selected or a refresh starts.
 */
#include "gui/navigationpanel.h"

#include <QDebug>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <boost/make_shared.hpp>

#include "fsimplementation/sentarafilesystem.h"
#include "gui/customprogressbar.h"
#include "gui/focuswidgets.h"
#include "gui/qtmediasample.h"
#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "gui/skin.h"
#include "gui/sourcetargetwidget.h"
#include "platform/threads/thread_start.h"
#include "settings/applicationsettings.h"
#include "settings/oemsettings.h"
#include "video/decoder.h"
#include "video/ivideosource.h"

namespace {

// The function-local static performs the registration once, however many panels are created.
int RegisterSourceType() {
    static const int id = qRegisterMetaType<filters::IVideoSourceSP>("filters::IVideoSourceSP");
    return id;
}

// Gives these lookups the panel's translation context; QT_TR_NOOP at the call sites marks the
// literals for extraction.
QString Tr(const char* text) { return QNavigationPanel::tr(text); }

// One hook shared by all panels. The opener thread reads it without a lock, so set it while no
// open is running.
std::function<void()>& OpenHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

QNavigationPanel::QNavigationPanel()
    : QAbstractConfigurationPanel(QStringLiteral("navigationPanel")), m_pKindList(boost::make_shared<SimpleRollBoxList>()) {
    RegisterSourceType();
    m_pProgress = new QCustomProgressBar();
    m_pSearch = new QCustomLineEdit();
    m_pList = new QCustomListWidget();
    m_pKinds = new QRollBox(m_pKindList);
    m_pListButton = new QRadioButton();
    m_pDetailButton = new QRadioButton();
    m_configuration.SetFilterChannels(false);
}

QNavigationPanel::~QNavigationPanel() {
    // The opener never waits for this thread, so waiting for it here cannot lock; its queued
    // result dies with this object unread.
    JoinOpener();
    // Cleared after the join, when the opener can no longer emit progress. The handlers capture
    // this, so they are disconnected before the rest of the panel is torn down.
    m_fileSystemConnections.clear();
    m_connections.clear();
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QNavigationPanel::SetOpenHookForTests(std::function<void()> hook) {
    OpenHook() = std::move(hook);
}

std::shared_ptr<Storage::ISentaraFileSystem> QNavigationPanel::GetFileSystem() {
    return m_configuration.GetFileSystem();
}

// Returns the sources of the selected rows, not of the whole listing. The null test skips a row
// that carries no source.
std::vector<std::shared_ptr<filters::IVideoSource>> QNavigationPanel::GetSources() {
    std::vector<std::shared_ptr<filters::IVideoSource>> sources;
    for (QListWidgetItem* item : m_pList->selectedItems())
        if (auto source = item->data(kSourceRole).value<filters::IVideoSourceSP>()) sources.push_back(source);
    return sources;
}

// Before a kind has been chosen there is no current model, and the answer is SOURCE_FILE.
ESourceMode QNavigationPanel::GetSourceMode() {
    return static_cast<ESourceMode>(m_current ? m_current->GetMode() : SOURCE_FILE);
}

// Needs BuildTopPanel to have run, since m_pRefresh is null until then.
void QNavigationPanel::SetRefreshEnabled(bool enabled) {
    m_pRefresh->setEnabled(enabled);
}

// Uses find so that asking for an unknown mode yields null and does not insert an empty entry into
// the map.
std::shared_ptr<model::IBaseSourceModel> QNavigationPanel::Model(int mode) const {
    const auto it = m_models.find(mode);
    return it == m_models.end() ? nullptr : it->second;
}

QSingleSourceTargetWidget* QNavigationPanel::Chooser(int mode) const {
    const auto it = m_choosers.find(mode);
    return it == m_choosers.end() ? nullptr : it->second;
}

// Reads the mode stored with each roll box item, because an item's position is not its mode: with
// just the two file kinds offered, the result is {2, 3}.
std::vector<int> QNavigationPanel::OfferedModes() const {
    std::vector<int> modes;
    for (int i = 0; i < m_pKindList->Count(); ++i) modes.push_back(m_pKindList->Item(i)->data.toInt());
    return modes;
}

std::vector<QImage> QNavigationPanel::Previews() const {
    std::vector<QImage> previews;
    for (const Thumbnail& thumbnail : m_thumbnails) previews.push_back(thumbnail.image);
    return previews;
}

// The order matters: BuildTopPanel fills m_models, which ConnectModels then links together.
void QNavigationPanel::BuildControls(QControlsGuiLayer*) {
    BuildTopPanel();
    BuildOptionPanel();
    m_pList->setObjectName(QStringLiteral("lvVideoSequenceItem"));
    m_pList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pList->setResizeMode(QListView::Adjust);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setIconSize(QSize(kThumbnailWidth, kThumbnailHeight));
    ContentLayout()->addWidget(m_pList);
    // OnOpened emits this signal on the GUI thread, where the panel lives, so the automatic
    // connection calls OnCompleteChannel directly, inside the emit.
    connect(this, &QNavigationPanel::OnCompleteProcess, this, &QNavigationPanel::OnCompleteChannel,
            Qt::AutoConnection);
    // The list is still empty here, so this reports that there is nothing to apply yet.
    on_lvVideoSequenceItem_itemSelectionChanged();
    ConnectModels();
}

void QNavigationPanel::BuildTopPanel() {
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("navigationTopPanel"));
    top->setContentsMargins(0, 0, 0, 0);
    top->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(5, 5, 5, 5);

    m_pKinds->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The setting limits what the roll box offers; the models for modes 0 and 1 are created below
    // in either case. Without it, index 0 stands for mode 2.
    if (QOemSettings::instance().m_bShowAllVideoSource) {
        m_pKindList->Add(Tr(QT_TR_NOOP("Disk")), 0);
        m_pKindList->Add(Tr(QT_TR_NOOP("Folder")), 1);
    }
    m_pKindList->Add(Tr(QT_TR_NOOP("File")), 2);
    m_pKindList->Add(Tr(QT_TR_NOOP("Video files")), 3);
    m_connections.emplace_back(m_pKinds->ItemSelected.connect([this](int index) { OnSourceKindChanged(index); }));
    row->addWidget(m_pKinds);

    auto* choosers = new QVBoxLayout();
    auto drives = std::make_shared<model::QDriverModel>();
    m_pDrives = new QListView();
    m_pDrives->setObjectName(QStringLiteral("lvSourceItem"));
    m_pDrives->setViewMode(QListView::IconMode);
    m_pDrives->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A Qt view does not own its model; the shared pointer kept in m_models[0] keeps it alive.
    m_pDrives->setModel(drives.get());
    m_connections.emplace_back(drives->showRequested.connect([this] { m_pDrives->show(); }));
    m_connections.emplace_back(drives->hideRequested.connect([this] { m_pDrives->hide(); }));
    m_pDrives->hide();
    m_models[0] = drives;
    choosers->addWidget(m_pDrives);
    AddSourceWidget(choosers, std::make_unique<QFolderSourceTargetWidget>(), Tr(QT_TR_NOOP("Folder with video:")), 1);
    AddSourceWidget(choosers, std::make_unique<QFileSourceTargetWidget>(), Tr(QT_TR_NOOP("File with video:")), 2);
    AddSourceWidget(choosers, std::make_unique<QFolderSourceTargetWidget>(), Tr(QT_TR_NOOP("Video files:")), 3);
    row->addLayout(choosers);

    auto* buttons = new QVBoxLayout();
    m_pRefresh = new QPushButton(Tr(QT_TR_NOOP("Refresh")));
    // This name and on_refreshButton_clicked fit the pattern Qt uses to connect slots by name, so
    // rename them together.
    m_pRefresh->setObjectName(QStringLiteral("refreshButton"));
    m_pRefresh->setFlat(true);
    buttons->addWidget(m_pRefresh);
    row->addLayout(buttons);
    // Runs after all four models are in the map and the button exists. A model that turns valid
    // during an open must not enable the button, hence the m_opening test.
    for (auto& [mode, model] : m_models)
        m_connections.emplace_back(model->validChanged.connect([this](bool valid) { m_pRefresh->setEnabled(valid && !m_opening); }));
    ContentLayout()->addWidget(top);
}

// Creates the model for one mode and pairs it with its chooser. The layout's parent widget ends up
// owning the chooser, while m_choosers keeps a borrowed pointer. m_pRefresh is still null when the
// accepted handler is connected; the handler reads it through this when the signal fires.
void QNavigationPanel::AddSourceWidget(QVBoxLayout* layout, std::unique_ptr<QSingleSourceTargetWidget> chooser,
                                       const QString& label, int mode) {
    chooser->label->setText(label);
    auto model = std::make_shared<model::SingleSourceTargetModel>(mode);
    m_models[mode] = model;
    chooser->SetModel(model);
    chooser->hide();
    // Choosing a folder or a file refreshes at once.
    m_connections.emplace_back(chooser->accepted.connect([this] { m_pRefresh->click(); }));
    m_choosers[mode] = chooser.get();
    layout->addWidget(chooser.release());
}

void QNavigationPanel::BuildOptionPanel() {
    auto* options = new QWidget();
    options->setObjectName(QStringLiteral("navigationOptionPanel"));
    auto* row = new QHBoxLayout(options);
    row->setContentsMargins(8, 0, 8, 0);
    auto* group = new QGroupBox();
    group->setObjectName(QStringLiteral("gbVideoSequenceMode"));
    group->setAttribute(Qt::WA_OpaquePaintEvent);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(0);
    for (QRadioButton* button : {m_pListButton, m_pDetailButton}) {
        button->setFixedSize(25, 22);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        groupRow->addWidget(button);
    }
    m_pListButton->setObjectName(QStringLiteral("listButton"));
    m_pDetailButton->setObjectName(QStringLiteral("detailButton"));
    // Radio buttons with the same parent exclude each other, so a change of either one toggles the
    // list button and a single connection is enough.
    connect(m_pListButton, &QRadioButton::toggled, this, &QNavigationPanel::OnListButtonToggled);
    row->addWidget(group);
    row->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pSearch->setObjectName(QStringLiteral("searchEdit"));
    m_pSearch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pSearch->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_pSearch);
    m_pProgress->setObjectName(QStringLiteral("settingProgress"));
    m_pProgress->setMaximumHeight(10);
    m_pProgress->setSizePolicy(QSizePolicy::Expanding, m_pProgress->sizePolicy().verticalPolicy());
    connect(this, SIGNAL(OnProcessed(int)), m_pProgress, SLOT(setValue(int)));
    row->addWidget(m_pProgress);
    ContentLayout()->addWidget(options);
}

// Makes the models exclusive: when one asks to be shown, the others are hidden. Four models give 4
// x 3 = 12 connections.
void QNavigationPanel::ConnectModels() {
    for (auto& [a, first] : m_models)
        for (auto& [b, second] : m_models) {
            if (a == b) continue;
            // A weak pointer, because shared ones stored in each other's signals would form a
            // cycle and keep the models alive.
            std::weak_ptr<model::IBaseSourceModel> other = second;
            m_connections.emplace_back(first->showRequested.connect([other] {
                if (auto model = other.lock()) model->Hide();
            }));
        }
}

// Translates the roll box index into a mode and makes that model current. An index out of range or
// a mode without a model leaves the current state as it was. The old listing is dropped first,
// since it belongs to the previous kind.
void QNavigationPanel::OnSourceKindChanged(int index) {
    if (index < 0 || index >= m_pKindList->Count()) return;
    const int mode = m_pKindList->Item(index)->data.toInt();
    const auto it = m_models.find(mode);
    if (it == m_models.end()) return;
    ClearVideoSequence();
    m_current = it->second;
    m_current->Load();
    m_current->Show();
    m_pProgress->setValue(0);
}

// Both containers are emptied together because each holds shared references to the sources.
void QNavigationPanel::ClearVideoSequence() {
    m_pList->clear();
    m_thumbnails.clear();
}

// Starts a refresh, which ends in one of two ways: with a file system the listing follows later
// through OnOpened, otherwise OnCompleteChannel builds it before this slot returns.
void QNavigationPanel::on_refreshButton_clicked() {
    // One open at a time; the button is off meanwhile, but the slot can be reached without it.
    if (m_opening) return;
    try {
        SetRefreshEnabled(false);
        if (!m_current) return;
        std::vector<std::wstring> paths;
        m_current->GetSources(paths);
        // With no paths the configuration is left as it is, and the listing is rebuilt from it.
        if (paths.empty()) {
            OnCompleteChannel(true);
            return;
        }
        std::string joined;
        // Several paths travel as one string in the local 8-bit encoding, so "a" and "b" become
        // "a|b".
        for (const std::wstring& path : paths) {
            if (!joined.empty()) joined += '|';
            joined += QString::fromStdWString(path).toLocal8Bit().toStdString();
        }
        m_configuration.Refresh(joined, static_cast<ESourceMode>(m_current->GetMode()));
        on_lvVideoSequenceItem_itemSelectionChanged();
        // Progress from the previous file system must not move the bar for the new one.
        m_fileSystemConnections.clear();
        if (std::shared_ptr<Storage::ISentaraFileSystem> fileSystem = m_configuration.GetFileSystem()) {
            StartOpen(fileSystem);
            return;
        }
        QApplicationSettings::instance().CurrentProfile().SourceNativeVideo = false;
        OnCompleteChannel(true);
    } catch (const std::exception& error) {
        qDebug() << "Exception:" << error.what();
    }
}

void QNavigationPanel::StartOpen(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    JoinOpener();
    // The opener works on its own copy, so the GUI thread never reads what it writes; the copy
    // replaces the panel's configuration once it is back.
    auto opening = std::make_shared<SourceConfiguration>(m_configuration);
    // Emitted on the opener's thread, the progress reaches the bar queued.
    m_fileSystemConnections.emplace_back(fileSystem->OpenProgress.connect(
        [this](const Storage::ISentaraFileSystem&, int percent) { emit OnProcessed(percent); }));
    m_opening = true;
    // The lambda holds the copied configuration by shared pointer, so it lives until both the
    // thread and the queued call are done with it.
    m_opener = linuxhost::StartThread([this, opening] {
        if (const std::function<void()>& hook = OpenHook()) hook();
        // Stays false when Open throws; the result is posted all the same, so that OnOpened can
        // end the opening state.
        bool isOpen = false;
        try {
            // The configuration falls back to plain video files when a folder or file is no archive.
            isOpen = opening->Open();
        } catch (const std::exception& error) {
            qDebug() << "Exception:" << error.what();
        }
        // With this as the context object, Qt runs the call on the panel's thread and discards it
        // if the panel is destroyed first.
        QMetaObject::invokeMethod(this, [this, opening, isOpen] { OnOpened(opening, isOpen); },
                                  Qt::QueuedConnection);
    });
}

// Finishes an open on the GUI thread. The worker has already posted its last call, so the join
// waits just for it to return.
void QNavigationPanel::OnOpened(const std::shared_ptr<SourceConfiguration>& opened, bool isOpen) {
    m_fileSystemConnections.clear();
    JoinOpener();
    // Reset before the listing is rebuilt, so that Refresh is accepted again once the button comes
    // back on.
    m_opening = false;
    try {
        m_configuration = *opened;
        // Judged by what is left after the open: true if the configuration still has a file
        // system, false if it has none.
        QApplicationSettings::instance().CurrentProfile().SourceNativeVideo = m_configuration.GetFileSystem() != nullptr;
        emit OnCompleteProcess(isOpen);
    } catch (const std::exception& error) {
        qDebug() << "Exception:" << error.what();
    }
}

// The joinable test makes repeated calls harmless, also when no thread was ever started. Call it
// from the GUI thread, as a thread cannot join itself.
void QNavigationPanel::JoinOpener() {
    if (m_opener.joinable()) m_opener.join();
}

// Applies the panel's style sheet again; a running open is not affected.
void QNavigationPanel::on_pauseButton_clicked() {
    LoadStyleSheet(GetAppDir(), this, QStringLiteral("SettingPanel.css"));
}

// Ties the changed state to the selection: with no row selected there is nothing to apply.
void QNavigationPanel::on_lvVideoSequenceItem_itemSelectionChanged() {
    SetDataChanged(!m_pList->selectedItems().isEmpty());
}

// Rebuilds the rows from m_thumbnails without decoding again. An empty text matches everything,
// and case is ignored, so "cam" finds "Front CAM". Clearing the list also loses the previous
// selection.
void QNavigationPanel::on_searchEdit_textChanged(QString text) {
    m_pList->clear();
    const QPixmap badge(GetResourceImagePath(GetAppDir(), QStringLiteral("Watermark.png")));
    for (const Thumbnail& thumbnail : m_thumbnails) {
        if (!text.isEmpty() && !thumbnail.name.contains(text, Qt::CaseInsensitive)) continue;
        auto* item = new QListWidgetItem();
        if (!thumbnail.source) {
            // Nothing to play: shown so the user sees why, never selected.
            item->setFlags(Qt::ItemIsEnabled);
            item->setData(Qt::DisplayRole, thumbnail.name + QLatin1Char('\n'));
            item->setData(kSignedRole, false);
            m_pList->addItem(item);
            continue;
        }
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // The copy shares its pixels until the painter writes to it, so the badge never ends up in
        // the cached preview.
        QImage picture = thumbnail.image;
        const bool signedFile = thumbnail.source->IsWatermarked();
        if (signedFile && !badge.isNull() && !picture.isNull()) {
            QPainter painter(&picture);
            // Top right corner with a margin of 4 pixels: a badge 30 wide on a picture 150 wide
            // starts at x = 116.
            painter.drawPixmap(picture.width() - badge.width() - 4, 4, badge);
        }
        item->setData(Qt::DecorationRole, picture);
        item->setData(Qt::DisplayRole,
                      thumbnail.name + QLatin1Char('\n') + m_description.Describe(*thumbnail.source));
        item->setData(kSourceRole, QVariant::fromValue(thumbnail.source));
        item->setData(kSignedRole, signedFile);
        m_pList->addItem(item);
    }
}

// Checked selects icon mode and is stored as 1, unchecked selects list mode and is stored as 0.
// LoadSettings calls this directly, so the buttons are set here as well.
void QNavigationPanel::OnListButtonToggled(bool checked) {
    m_pList->setViewMode(checked ? QListView::IconMode : QListView::ListMode);
    LoadStyleSheet(GetAppDir(), m_pList,
                   checked ? QStringLiteral("SettingPanel_VideoSequence_Icon.css")
                           : QStringLiteral("SettingPanel_VideoSequence_List.css"));
    // Without the blockers, setChecked would emit toggled and enter this slot again.
    const QSignalBlocker list(m_pListButton);
    const QSignalBlocker detail(m_pDetailButton);
    m_pListButton->setChecked(checked);
    m_pDetailButton->setChecked(!checked);
    QApplicationSettings::instance().VideoSequenceItemViewMode = checked ? 1 : 0;
}

// Moves the source to its start as a side effect. A null image means that there was no frame or
// that it could not be decoded or rendered.
QImage QNavigationPanel::MakeThumbnail(filters::IVideoSource& source) const {
    source.Seek(0);
    VideoFrame* frame = source.GetCurrentFrame();
    if (!frame) return QImage();
    QtMediaSample sample;
    {
        filters::Decoder decoder;
        if (!decoder.DecodeToSample(frame, &sample, QApplicationSettings::instance().Deinterlacing, QSize()))
            return QImage();
    }
    const QImage still = sample.RenderImage(source.GetCameraSettings().Rotation);
    if (still.isNull()) return still;
    // Scaled after the rotation, so the turned picture is what has to fit: 1920x1080 becomes
    // 150x84, and 1080x1920 becomes 65x116.
    return still.scaled(kThumbnailWidth, kThumbnailHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
}

// Rebuilds the cache and the list from m_configuration. The flag is ignored, so a failed open
// still lists whatever the configuration holds.
void QNavigationPanel::OnCompleteChannel(bool) {
    ClearVideoSequence();
    for (const std::shared_ptr<filters::IVideoSource>& source : m_configuration.GetSources()) {
        if (!source) continue;
        QImage image;
        // The try block covers a single source, so one failure does not stop the rest from being
        // listed.
        try {
            image = MakeThumbnail(*source);
        } catch (const std::exception& error) {
            // A file that does not decode is still listed, with its name.
            qDebug() << "Exception:" << error.what();
        }
        m_thumbnails.push_back({image, source, QString::fromStdWString(source->GetName())});
    }
    // These follow the playable sources and have no source pointer. Just the last suffix is cut
    // off: "clip.part1.avi" is listed as "clip.part1".
    for (const std::string& path : m_configuration.Unplayable())
        m_thumbnails.push_back({QImage(), nullptr, QFileInfo(QString::fromStdString(path)).completeBaseName()});
    // Fills the list through the search slot, so a filter already typed in stays in force.
    on_searchEdit_textChanged(m_pSearch->text());
    // Selects the rows that passed the filter; unplayable ones lack the selectable flag and stay
    // out.
    m_pList->selectAll();
    SetRefreshEnabled(true);
}

// Restores the saved kind and view mode. A saved mode that the roll box does not offer, such as 0
// when just the file kinds are listed, selects nothing.
void QNavigationPanel::LoadSettings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    const int mode = settings.CurrentProfile().SourceMode;
    const int index = m_pKindList->Find(mode);
    if (index >= 0) {
        m_pKinds->SelectItem(index, false);
        OnSourceKindChanged(index);
    }
    OnListButtonToggled(settings.VideoSequenceItemViewMode != 0);
}

// The model stores its own choice first; the receivers then get this panel as an
// ISourceConfiguration and can read the selected rows from it.
void QNavigationPanel::SaveSettings() {
    if (m_current) m_current->Save();
    m_sigSourcesChosen(*this);
}
