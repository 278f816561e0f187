// The pickers in the gallery: the time fields, the time input panels, the stand-alone calendar
// button, the calendar and the camera selector, all at 20 March 2024 14:35:07 local time with
// recordings on 4 ... 8 and 18 ... 29 March 2024.
#include <QDateTime>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QPalette>

#include "gui/cameraselectorpanel.h"
#include "gui/customcalendar.h"
#include "gui/customcombobox.h"
#include "gui/timeedit/customedit.h"
#include "gui/timeinputpanel.h"
#include "gui/timeselector.h"
#include <cstdio>

#include "tools/ui-gallery/gallery.h"

namespace {

// A line on standard output, for scripts that drive a shown widget.
void Report(const QString& line) {
    // Names and dates go out as UTF-8. The flush matters when the output is a pipe, where a script
    // would otherwise wait for a line that still sits in the buffer.
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Local time, so the instant depends on the time zone; RenderEachLocale sets TZ to UTC to make it
// the same on every machine.
QDateTime Shown() { return QDateTime(QDate(2024, 3, 20), QTime(14, 35, 7), Qt::LocalTime); }

// Julian day numbers make neighbouring dates neighbouring integers, across months too: 4 March
// 2024 is 2460374 and 20 March is 2460390.
int Day(int y, int m, int d) { return static_cast<int>(QDate(y, m, d).toJulianDay()); }

std::vector<DayRun> Recorded() { return {{Day(2024, 3, 4), 4}, {Day(2024, 3, 18), 11}}; }

// A dark host, as the controls' scene is over the video.
std::unique_ptr<QWidget> Host(const QSize& size) {
    auto host = std::make_unique<QWidget>();
    QPalette colours = host->palette();
    colours.setColor(QPalette::Window, QColor(24, 24, 24));
    host->setPalette(colours);
    // RenderEntries renders without the window background flag, so the dark colour reaches the
    // picture only because the host fills itself.
    host->setAutoFillBackground(true);
    host->resize(size);
    return host;
}

// The scene the panels' calendars live in; kept by the host.
QGraphicsScene* SceneOf(QWidget& host) {
    // The host is the scene's parent and deletes it, so callers must not.
    auto* scene = new QGraphicsScene(&host);
    scene->setSceneRect(0, 0, 1920, 1080);
    return scene;
}

std::unique_ptr<QWidget> TimeEdits(const gallery::ShowOptions&) {
    auto host = Host(QSize(280, 60));
    auto* layout = new QVBoxLayout(host.get());
    auto* combined = new time_edit::QCustomEdit(host.get(), time_edit::EditStyle());
    combined->resize(combined->FittingSize());
    // The fixed size keeps the layout from stretching the field to the width of the host.
    combined->setFixedSize(combined->FittingSize());
    combined->SetDateTime(Shown());
    layout->addWidget(combined);
    return host;
}

// Builds the two panels side by side in one scene. The 10 x 10 host is only a start: adjustSize
// fits it to the layout once both panels are in.
std::unique_ptr<QWidget> TimeInputPanels(const gallery::ShowOptions&) {
    auto host = Host(QSize(10, 10));
    QGraphicsScene* scene = SceneOf(*host);
    auto* layout = new QHBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const bool right : {false, true}) {
        auto* panel = new QTimeInputPanel(scene, right);
        panel->setParent(host.get());
        // The left panel is the active one, so the picture shows both looks.
        panel->SetActive(!right);
        // The right panel stands one hour later: 14:35:07 on the left gives 15:35:07 on the right.
        panel->m_pSelector->SetPosition(Shown().toMSecsSinceEpoch() + (right ? 3600 * 1000 : 0));
        layout->addWidget(panel);
    }
    host->adjustSize();
    return host;
}

std::unique_ptr<QWidget> StandAloneSelector(const gallery::ShowOptions&) {
    auto host = Host(QSize(10, 10));
    QGraphicsScene* scene = SceneOf(*host);
    auto* selector = new QTimeSelector(scene, host.get(), QString(), {});
    selector->SetPosition(Shown().toMSecsSinceEpoch());
    selector->move(4, 4);
    // Four pixels of host stay visible on each side: the button is moved by 4 and the host is 8
    // larger in both directions.
    host->resize(selector->width() + 8, selector->height() + 8);
    return host;
}

std::unique_ptr<QWidget> Calendar(const gallery::ShowOptions&) {
    auto host = Host(QSize(270, 191));
    // Replaces the palette from Host by one built on black; the host still fills itself, now with
    // the new colour.
    host->setPalette(QPalette(Qt::black));
    auto* calendar = new QCustomCalendar();
    calendar->setParent(host.get());
    calendar->SetDays(Recorded(), Day(2024, 3, 4));
    calendar->move(0, 0);
    // The connection has no receiver object and captures nothing, so it lasts as long as the
    // calendar and has nothing that could dangle.
    QObject::connect(calendar, &QCustomCalendar::DateSelected, [](QDate date) {
        Report(QStringLiteral("DateSelected %1").arg(date.toString(Qt::ISODate)));
    });
    calendar->show();
    return host;
}

std::unique_ptr<QWidget> CameraSelector(const gallery::ShowOptions&) {
    auto host = Host(QSize(10, 10));
    auto* panel = new QCameraSelectorPanel();
    panel->setParent(host.get());
    panel->m_sigCameraSelected.connect([](const std::wstring& name) {
        Report(QStringLiteral("CameraSelected %1").arg(QString::fromStdWString(name)));
    });
    panel->SetCameras({L"Gate", L"Yard north", L"Parking deck level three, north-east ramp, camera 17"});
    panel->SelectCamera(L"Parking deck level three, north-east ramp, camera 17");
    panel->resize(QCameraSelectorPanel::kWidth, panel->minimumHeight());
    // The host takes the panel's size last, after the panel has its cameras and its final height.
    host->resize(panel->size());
    return host;
}

std::unique_ptr<QWidget> SkinnedComboBox(const gallery::ShowOptions&) {
    // The eight extra pixels make a border of four around the box, which is moved by (4, 4).
    auto host = Host(QSize(185 + 8, 30 + 8));
    auto* box = new QCustomComboBox(host.get(), false, true);
    box->addItems({QStringLiteral("All cameras"), QStringLiteral("Camera 1")});
    box->move(4, 4);
    return host;
}

// Each pictured once per locale; the state names what the widget shows.
const gallery::Registration kPickers({
    {"time-edit", "combined-field", TimeEdits, {}, true},
    {"time-input", "from-and-to-panels", TimeInputPanels, {}, true},
    {"time-selector", "calendar-button", StandAloneSelector, {}, true},
    {"calendar", "march-2024", Calendar, {}, true},
    {"camera-selector", "long-name", CameraSelector, {}, true},
    {"combobox", "skinned", SkinnedComboBox, {}, true},
});

}  // namespace
