// The export page: which selector follows the time, the period kept in order and written into the
// current task, the time line of the task's channels, and the tasks filled and edited.
#include "controller/playerscontroller.h"

#include <algorithm>

#include <QDateTime>

#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/rollbox.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "player/src/player/player.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timehelpers.h"
#include "settings/applicationsettings.h"

namespace {

// Gaps up to this long are closed in the export period's time line.
constexpr int64_t kJoinGapMs = 100;

// The cast gives null both for a null selector and for one of another kind, and both read as 0.
// Callers can therefore pass FromSelector() or ToSelector() unchecked.
int64_t SelectorTime(ITimeLineControl* selector) {
    const auto* time = dynamic_cast<const QTimeSelector*>(selector);
    return time ? time->Time() : 0;
}

// Special values such as not_a_date_time become 0, which RebuildExportSelection then takes as no
// time set.
int64_t PtimeMs(const boost::posix_time::ptime& time) { return time.is_special() ? 0 : utils::ToMilliseconds(time); }

QDateTime UtcOf(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

}  // namespace

// The export converter is used only on the export page and once it holds intervals; otherwise the
// playback one decides. With no intervals at all the time passes unchanged, and with a time line
// but no source intervals the result is 0. Otherwise the time is held inside the interval
// FindInterval picks: for one of 1000 to 5000, a time of 7000 becomes 5000.
int64_t PlayersController::ClampToIntervals(int64_t time) {
    const bool useExport = m_bExportMode && !m_pExportTimeConverter->m_source.empty();
    const utils::TimeConverter& converter = useExport ? *m_pExportTimeConverter : *m_pTimeConverter;
    if (converter.m_source.empty() && converter.m_timeline.empty()) return time;
    if (converter.m_source.empty()) return 0;
    const filters::Interval& interval = converter.m_source[utils::TimeConverter::FindInterval(time, converter.m_source)];
    return std::clamp(time, interval.start, interval.End());
}

// Playback stops before the flag changes, because ClampToIntervals picks its converter by
// m_bExportMode and a playing position belongs to the page being left.
void PlayersController::SwitchPage(bool exportPage) {
    Stop();
    PlayPanel().SetPlaying(false);
    m_bExportMode = exportPage;
    PushIntervals();
}

void PlayersController::SetActiveSelector(ITimeLineControl* selector) {
    // Read before the member is overwritten: only the step from no selector to one rebuilds the
    // selection, while switching between the two selectors keeps it. The rebuild ends in
    // SetSelection, which needs m_pActiveSelector to be set already.
    const bool rebuild = !m_pActiveSelector && selector;
    m_pActiveSelector = selector;
    if (rebuild) RebuildExportSelection();
    QTimeLineControl* united = Layer().m_pUnitedTimeLine;
    if (selector) {
        if (united) united->SetSelectionMode(selector == FromSelector() ? CUT_SELECTION_START : CUT_SELECTION_END);
        // During a drag the time line keeps its own position; otherwise it moves to the time of
        // the selector that became active.
        if (!m_bTimelineDrag) SetTimelinePosition(ClampToIntervals(SelectorTime(selector)));
    } else if (united) {
        united->SetSelectionMode(CUT_SELECTION_NONE);
        united->ClearSelection();
    }
}

void PlayersController::MoveSelectionMarker(ECutSelectionMode mark, int64_t time) {
    m_bTimelineDrag = true;
    if (ITimeLineControl* from = FromSelector()) from->SetPosition(time);
    if (ITimeLineControl* to = ToSelector()) to->SetPosition(time);
    QControlsGuiLayer& layer = Layer();
    QTimeInputPanel* panel = mark == CUT_SELECTION_START ? layer.m_pFromTimeInput : layer.m_pToTimeInput;
    // A panel that is already active is left alone, so further moves of the same marker do not
    // raise the focus signal again.
    if (!panel || panel->IsActive()) return;
    panel->SetActive(true);
    panel->m_sigFocused();
    panel->update();
}

// When the end lies before the start, the active selector wins and the other is pulled onto it.
// With 5000 as start and 3000 as end, both become 5000 if the start selector is active, and both
// become 3000 otherwise. Clamping comes first, so the comparison uses times that lie in the
// intervals.
void PlayersController::CheckSelectionOrder() {
    int64_t a = ClampToIntervals(SelectorTime(FromSelector()));
    int64_t b = ClampToIntervals(SelectorTime(ToSelector()));
    if (b < a) {
        if (m_pActiveSelector && m_pActiveSelector == FromSelector())
            b = a;
        else
            a = b;
    }
    SetSelection(a, b);
}

// Both selectors take their times even when neither is active. The united time line and the
// playback position follow only while a selector is active, and the position then goes to that
// selector's end of the period.
void PlayersController::SetSelection(int64_t from, int64_t to) {
    if (ITimeLineControl* selector = FromSelector()) selector->SetPosition(from);
    if (ITimeLineControl* selector = ToSelector()) selector->SetPosition(to);
    if (!m_pActiveSelector) return;
    if (QTimeLineControl* united = Layer().m_pUnitedTimeLine) {
        united->SetSelectionStart(from);
        united->SetSelectionEnd(to);
    }
    SetTimelinePosition(m_pActiveSelector == FromSelector() ? from : to);
}

// Both ends are clamped again here but not compared; their order is what CheckSelectionOrder left
// in the selectors.
void PlayersController::WriteSelectionToTask() {
    QExportPanel* panel = Layer().m_pExportPanel;
    if (!panel) return;
    const int64_t begin = ClampToIntervals(SelectorTime(FromSelector()));
    const int64_t end = ClampToIntervals(SelectorTime(ToSelector()));
    panel->SetTaskTime(UtcOf(begin), UtcOf(end));
}

// Builds the export converter from the channels of the current task, then sets the period: the
// task's own times if they are in order, else the whole recorded range, else the master's
// position.
void PlayersController::RebuildExportSelection() {
    const Storage::ExportTask task = CurrentTask();
    m_pExportTimeConverter->m_source.clear();
    m_pExportTimeConverter->m_timeline.clear();
    for (const auto& source : SourcesOfTask(task.ChannelIds)) {
        const filters::Intervals& list = source->GetIntervals();
        if (list.empty()) continue;
        // r is the run being grown. It is added only when a gap ends it, so the last run is still
        // pending after the loop and is added there.
        filters::Interval r = list.front();
        for (size_t k = 1; k < list.size(); ++k) {
            const filters::Interval& next = list[k];
            // A gap of exactly the limit still joins: a run ending at 5000 takes in an interval
            // starting at 5100, while one starting at 5101 begins a new run.
            if (r.End() + kJoinGapMs < next.start) {
                utils::TimeConverter::AddInterval(m_pExportTimeConverter->m_source, r);
                r = next;
            } else {
                // The minimum and maximum keep an overlapping interval from shortening the run: 0
                // to 5000 joined with 1000 to 2000 stays 0 to 5000. The second member of an
                // interval is its length, not its end.
                const int64_t start = std::min(r.start, next.start);
                const int64_t end = std::max(r.End(), next.End());
                r = {start, end - start};
            }
        }
        utils::TimeConverter::AddInterval(m_pExportTimeConverter->m_source, r);
    }
    m_pExportTimeConverter->Rebuild();
    PushIntervals();
    int64_t from = PtimeMs(task.FromTime);
    int64_t to = PtimeMs(task.ToTime);
    // Missing times are 0 by now, so a task without a period fails this test, as does a reversed
    // or empty one. The range then runs from the first interval's start to the last one's end.
    if (!(from < to)) {
        const filters::Intervals& list = (m_bExportMode ? m_pExportTimeConverter : m_pTimeConverter)->m_source;
        from = list.empty() ? 0 : list.front().start;
        to = list.empty() ? 0 : list.back().End();
    }
    const int64_t m = m_pMaster ? m_pTimeConverter->ToSource(m_pMaster->GetPosition(), 0) : 0;
    // Zero stands for no time, and each end falls back to the master's position separately.
    SetSelection(from != 0 ? from : m, to != 0 ? to : m);
}

// Nothing is refreshed while export tasks are counted as running, so the selection and the task
// name stay as they are during an export.
void PlayersController::RefreshExportSelection() {
    if (m_nExportTasks.load() != 0) return;
    UpdateEnabledState(true, false);
    RebuildExportSelection();
    if (!QApplicationSettings::instance().CurrentProfile().SourceNativeVideo) SetDefaultTaskName();
}

void PlayersController::SetDefaultTaskName() {
    QExportPanel* panel = Layer().m_pExportPanel;
    if (!panel) return;
    // The whole task is read, changed in one field and written back, so its other settings
    // survive. A task with three channels gets the prefix "Exported 3", replacing the one it had.
    Storage::ExportTask task = CurrentTask();
    if (task.ChannelIds.empty()) return;
    task.PrefixFileName = "Exported " + std::to_string(task.ChannelIds.size());
    panel->SetTask(task);
}

void PlayersController::AddChannelToTask(int channel) {
    QExportPanel* panel = Layer().m_pExportPanel;
    // The index refers to m_playerSources, the channels on screen, and not to m_sources.
    if (!panel || channel < 0 || static_cast<size_t>(channel) >= m_playerSources.size()) return;
    const filters::IVideoSource& source = *m_playerSources[static_cast<size_t>(channel)];
    panel->AddChannel(source.GetId(), source.GetName());
}

void PlayersController::EditTask(int index) {
    QControlsGuiLayer& layer = Layer();
    if (!layer.m_pExportPanel || !layer.m_pExportTaskSettingsPanel) return;
    Storage::ExportTask task;
    task.TaskIndex = index;
    layer.m_pExportPanel->GetTask(index, task);
    // Set again because GetTask fills the whole structure and may have changed the index the
    // settings panel works on.
    task.TaskIndex = index;
    QExportTaskSettingsPanel& settings = *layer.m_pExportTaskSettingsPanel;
    settings.m_task = task;
    // Shown unless its animation already runs forward, then hidden.
    if (settings.IsShown())
        settings.HidePanel();
    else
        settings.ShowPanel();
}

void PlayersController::FillExportPanel() {
    QExportPanel* panel = Layer().m_pExportPanel;
    if (!panel) return;
    const std::vector<Storage::ExportTask>& tasks = QApplicationSettings::instance().CurrentProfile().ExportTasks;
    // AddChannel and SetTaskTime take no task index, so the roll box is moved to item i + 1 before
    // the next stored task is written. After two tasks it stands on item 2, and the step after the
    // loop returns it to the first.
    for (size_t i = 0; i < tasks.size(); ++i) {
        for (const auto& source : SourcesOfTask(tasks[i].ChannelIds)) panel->AddChannel(source->GetId(), source->GetName());
        panel->SetTaskTime(utils::ToQDateTime(tasks[i].FromTime, Qt::UTC), utils::ToQDateTime(tasks[i].ToTime, Qt::UTC));
        if (QRollBox* box = panel->TaskBox()) box->SelectItem(static_cast<int>(i) + 1, true);
    }
    if (QRollBox* box = panel->TaskBox()) {
        box->SelectItem(0, true);
        box->ScrollTo(box->ItemPosition(box->CurrentIndex()), true);
    }
}

// The result follows the order of m_sources, not that of the list. Identifiers without a source
// are skipped, and one listed twice still gives its source once.
std::vector<std::shared_ptr<filters::IVideoSource>> PlayersController::SourcesOfTask(
    const std::vector<std::string>& channels) const {
    std::vector<std::shared_ptr<filters::IVideoSource>> found;
    for (const auto& source : m_sources) {
        if (!source) continue;
        // The task stores identifiers as local 8-bit text, so the wide one is converted the same
        // way before the comparison.
        const std::string id = QString::fromStdWString(source->GetId()).toLocal8Bit().toStdString();
        if (std::find(channels.begin(), channels.end(), id) != channels.end()) found.push_back(source);
    }
    return found;
}
