/*
 * Keeps the list of export tasks that the user edits in a roll box and hands them out as
 * Storage::ExportTask values. Each list item holds a task as its data and channels as its entries;
 * GetTask joins the two into one task. The setters work on the currently selected item and do
 * nothing when there is none. Selection and settings requests from the box are passed on through
 * the panel's own signals.
 */
#include "gui/exportpanel.h"

#include <QGraphicsProxyWidget>

#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include <algorithm>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include "platform/text/text_convert.h"
#include "video/playerutils.h"
#include "settings/applicationsettings.h"

namespace {

void RegisterTypes() {
    // The static makes the registration run once, however many panels are created.
    static const bool registered = [] {
        qRegisterMetaType<std::wstring>("std::wstring");
        qRegisterMetaType<Storage::ExportTask>("Storage::ExportTask");
        return true;
    }();
    (void)registered;
}

Storage::ExportTask TaskOf(const RollBoxItem& item) {
    // An item that has not been given a task yet yields a default one.
    return item.data.canConvert<Storage::ExportTask>() ? item.data.value<Storage::ExportTask>()
                                                       : Storage::ExportTask();
}

boost::posix_time::ptime ToPtime(const QDateTime& time) {
    // An invalid time stands for an open end of the period and must stay distinct from a real
    // date.
    if (!time.isValid()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    // Counted in UTC whatever the time's own zone: 1,500 ms becomes 1970-01-01 00:00:01.5.
    return boost::posix_time::from_time_t(0) + boost::posix_time::milliseconds(time.toMSecsSinceEpoch());
}

}  // namespace

QExportPanel::QExportPanel() : m_pList(boost::make_shared<ExtendedRollBoxList>()) {
    RegisterTypes();
    m_pTaskBox = new QRollBox(m_pList);
    m_pTaskBox->setParent(this);
    m_pTaskBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Attach();
}

QExportPanel::~QExportPanel() {
    // The handlers capture this, and the box, being a child widget, is destroyed after this body
    // has run.
    m_selected.disconnect();
    m_settings.disconnect();
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QExportPanel::Attach() {
    m_selected = m_pTaskBox->ItemSelected.connect([this](int) { m_sigTaskChanged(); });
    m_settings = m_pTaskBox->ItemSettingsRequested.connect([this](int index) { m_sigTaskSettings(index); });
}

void QExportPanel::resizeEvent(QResizeEvent* event) {
    QBasePanel::resizeEvent(event);
    const QRect r = rect().adjusted(5, 5, -5, -5);
    const int h = m_pTaskBox->height();
    const int rh = r.bottom() - r.top() + 1;
    // The box keeps its own height and is centred vertically. In a panel 200 x 100 the inner
    // height is 90, so a box 40 high starts at 5 + (90 - 40) / 2 = 30.
    m_pTaskBox->setGeometry(r.left(), r.top() + (rh - h) / 2, r.width(), h);
}

void QExportPanel::AddChannel(const std::wstring& id, const std::wstring& name) {
    const int index = m_pTaskBox->CurrentIndex();
    if (index == -1) return;
    RollBoxItem item;
    item.entries.push_back({QString::fromStdWString(name), QVariant::fromValue(id)});
    // The item is replaced as a whole, so its task is carried over to keep the times already set.
    item.data = m_pList->Item(index)->data;
    m_pList->SetItem(index, item);
}

void QExportPanel::SetTaskTime(const QDateTime& begin, const QDateTime& end) {
    const int index = m_pTaskBox->CurrentIndex();
    if (index == -1) return;
    // Starts from the stored task so that its other fields survive.
    Storage::ExportTask task = TaskOf(*m_pList->Item(index));
    task.FromTime = ToPtime(begin);
    task.ToTime = ToPtime(end);
    // The export reports its progress by this index.
    task.TaskIndex = index;
    m_pList->SetData(index, QVariant::fromValue(task));
}

void QExportPanel::SetTask(const Storage::ExportTask& task) {
    const int index = m_pTaskBox->CurrentIndex();
    if (index != -1) m_pList->SetData(index, QVariant::fromValue(task));
}

void QExportPanel::GetTask(int index, Storage::ExportTask& out) {
    if (index < 0 || index >= m_pList->Count()) return;
    const RollBoxItem& item = *m_pList->Item(index);
    // Leaves out untouched, as a bad index does; GetTasks relies on this, passing a fresh task and
    // dropping it when it has no channels.
    if (item.entries.empty()) return;
    out = TaskOf(item);
    for (const RollBoxEntry& entry : item.entries) {
        const std::string id = utils::ToNarrow(entry.data.value<std::wstring>(), linuxhost::kCodePageAnsi);
        // Ids already stored in the task are not repeated: a task with "1" and entries "1" and "2"
        // ends up with "1", "2".
        if (std::find(out.ChannelIds.begin(), out.ChannelIds.end(), id) == out.ChannelIds.end())
            out.ChannelIds.push_back(id);
    }
}

void QExportPanel::GetTasks(std::list<Storage::ExportTask>& out) {
    out.clear();
    for (int i = 0; i < m_pList->Count(); ++i) {
        Storage::ExportTask task;
        GetTask(i, task);
        if (!task.ChannelIds.empty()) out.push_back(task);
    }
}

// Can be lower than the number of list items, as those without channels are not counted.
int QExportPanel::CountTasks() {
    std::list<Storage::ExportTask> tasks;
    GetTasks(tasks);
    return static_cast<int>(tasks.size());
}

void QExportPanel::Initialize() {
    // Disconnected while the list is reset, so that selection changes on the way do not reach the
    // panel's listeners.
    m_selected.disconnect();
    m_settings.disconnect();
    m_pList->Clear();
    m_pTaskBox->SelectItem(0, false);
    m_pTaskBox->settingsButtonVisible = !QApplicationSettings::instance().CurrentProfile().SourceNativeVideo;
    Attach();
    m_pList->Updated();
    m_pList->Changed();
}

void QExportPanel::SelectTask(int index) {
    m_pTaskBox->SelectItem(index, true);
}

void QExportPanel::SetProgressItem(int index, int progress) {
    m_pList->SetProgress(index, progress);
    // The check mark goes on at exactly 100, and a lower value takes it off again.
    m_pList->SetChecked(index, progress == 100);
}
