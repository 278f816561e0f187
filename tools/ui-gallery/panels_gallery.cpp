// The player's panels in the gallery: the settings control panel, the settings and export-task
// settings panels, the source browser (on "Video files"; with --folder it lists that folder), the
// export task list and the export controls.
#include <stdexcept>

#include <QDateTime>
#include <QPushButton>

#include "gui/configurationpanel.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/navigationpanel.h"
#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "gui/settingscontrolpanel.h"
#include "gui/settingspanel.h"
#include "gui/sourcetargetwidget.h"
#include "settings/applicationsettings.h"
#include "tools/ui-gallery/gallery.h"

namespace {

// A slide-in panel standing open over an area of this size.
template <class Panel>
std::unique_ptr<QWidget> Opened(std::unique_ptr<Panel> panel, const QSize& area) {
    // The caller gets a panel that already stands at its final place. ShowPanel starts a slide, so
    // the animation is stopped first and the geometry set after it; the other way round a running
    // slide could still move the panel.
    panel->Init(nullptr);
    panel->SetArea(area);
    panel->ShowPanel();
    panel->Animation().stop();
    panel->setGeometry(0, 0, area.width(), area.height());
    return panel;
}

// The height is at least 120, so a panel that reports less still gets that much; the width is
// always the panel's own constant.
std::unique_ptr<QWidget> SettingsControl(bool exportPage) {
    auto panel = std::make_unique<QSettingsControlPanel>();
    if (exportPage) panel->ExportButton()->setChecked(true);
    panel->resize(QSettingsControlPanel::kWidth, std::max(panel->height(), 120));
    return panel;
}

std::unique_ptr<QWidget> Settings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    // The settings object is shared by the whole process, so the folder is written before the
    // panel exists, and the value stays for entries made later in the same run.
    settings.CurrentProfile().ExportFolder = "/srv/export/";
    return Opened(std::make_unique<QSettingsPanel>(), QSize(900, 480));
}

std::unique_ptr<QWidget> TaskSettings() {
    auto panel = std::make_unique<QExportTaskSettingsPanel>();
    // The channels go in before Opened calls Init, so the panel has its task when it is set up.
    panel->m_task.ChannelIds = {"1", "2"};
    return Opened(std::move(panel), QSize(600, 160));
}

std::unique_ptr<QWidget> Navigation(const gallery::ShowOptions& options) {
    const std::string folder = options.Value("--folder");
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.CurrentProfile().SourceMode = SOURCE_AVI_FILES;
    settings.SetVideoFolders(SOURCE_AVI_FILES, {folder.empty() ? std::string("/srv/video") : folder});
    auto panel = std::make_unique<QNavigationPanel>();
    // Opened takes the panel over and returns a plain QWidget, so this pointer keeps the typed
    // access needed for the button. It is valid as long as widget is.
    QNavigationPanel* raw = panel.get();
    auto widget = Opened(std::move(panel), QSize(1000, 520));
    // Only a folder given by the user is refreshed. RenderEntries passes no options, so its
    // picture is made without this click.
    if (!folder.empty()) raw->RefreshButton()->click();
    return widget;
}

std::unique_ptr<QWidget> Tasks() {
    auto panel = std::make_unique<QExportPanel>();
    panel->resize(340, 130);
    panel->Initialize();
    panel->AddChannel(L"2", L"Yard");
    panel->AddChannel(L"1", L"North gate");
    panel->TaskBox()->SelectItem(1, false);
    panel->AddChannel(L"3", L"Loading dock");
    panel->SetProgressItem(0, 100);
    panel->SetProgressItem(1, 45);
    panel->TaskBox()->SelectItem(0, false);
    // Stopped last, after the final selection, so that the picture does not catch the caption in
    // motion.
    panel->TaskBox()->m_captionAnimation.stop();
    return panel;
}

std::unique_ptr<QWidget> Controls(bool finished) {
    auto panel = std::make_unique<QExportControlPanel>();
    panel->resize(260, 110);
    if (finished) {
        // The slot is looked up by its name at run time, so renaming it still compiles but leaves
        // the message unset.
        QMetaObject::invokeMethod(panel.get(), "setMessage", Q_ARG(QString, QStringLiteral("Export finished")));
    } else {
        panel->AllTasks()->click();
        // Raises the panel's own progress signal by hand, as no export runs here.
        emit panel->OnProcessed(60);
    }
    return panel;
}

const gallery::Registration kPanels({
    {"settingscontrol", "play", [](const gallery::ShowOptions&) { return SettingsControl(false); }},
    {"settingscontrol", "export", [](const gallery::ShowOptions&) { return SettingsControl(true); }},
    {"settingspanel", "open", [](const gallery::ShowOptions&) { return Settings(); }},
    {"exporttasksettings", "open", [](const gallery::ShowOptions&) { return TaskSettings(); }},
    {"navigation", "video-files", [](const gallery::ShowOptions& o) { return Navigation(o); }, {"--folder"}},
    {"exportpanel", "tasks", [](const gallery::ShowOptions&) { return Tasks(); }},
    {"exportcontrol", "running", [](const gallery::ShowOptions&) { return Controls(false); }},
    {"exportcontrol", "finished", [](const gallery::ShowOptions&) { return Controls(true); }},
});

}  // namespace
