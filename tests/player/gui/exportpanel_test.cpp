/*
 * Checks a list of export tasks and the controls that run an export. Channels are added to the
 * current task of a roll box, tasks are read back as Storage::ExportTask values, and progress
 * reports set or clear a task's check mark. Filling the blank task at the end appends another
 * blank one, so item counts and task counts differ by design. The settings are shared by the whole
 * process, which is why the rig resets them around each case. The later cases follow the bar
 * width, the buttons and the outcome message through a run.
 */
#include <list>

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalSpy>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "gui/customprogressbar.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "gui_app.h"
#include "settings/applicationsettings.h"

namespace {

// Builds an initialised panel on freshly reset settings and resets them again at the end, so that
// a profile changed by one case does not reach the next.
struct ExportRig {
    ExportRig() {
        PanelApplication();
        QApplicationSettings::instance().Reset();
        panel.resize(300, 120);
        panel.Initialize();
    }
    ~ExportRig() { QApplicationSettings::instance().Reset(); }
    // This initializer runs before the constructor body and, being declared above panel, creates
    // the application before the first widget. Declared below panel, it would come too late, since
    // a QWidget cannot be built without a QApplication.
    QApplication& app = PanelApplication();
    // The index must be that of an existing item, as the entries are read without a check.
    QStringList Names(int index) {
        QStringList names;
        for (const RollBoxEntry& entry : panel.Tasks().Item(index)->entries) names << entry.name;
        return names;
    }
    QExportPanel panel;
};

}  // namespace

TEST(ExportPanel, ChannelsAreKeptSortedByNameAndOncePerName) {
    ExportRig rig;
    rig.panel.AddChannel(L"2", L"B");
    rig.panel.AddChannel(L"1", L"A");
    rig.panel.AddChannel(L"3", L"C");
    EXPECT_EQ(rig.Names(0), (QStringList{"A", "B", "C"}));
    rig.panel.AddChannel(L"1", L"A");
    // Another channel of a name already there is not added either.
    rig.panel.AddChannel(L"7", L"B");
    EXPECT_EQ(rig.Names(0), (QStringList{"A", "B", "C"}));
    // The ids come out in the order of the names, and the absence of 7 shows that the first
    // channel called B was kept.
    Storage::ExportTask task;
    rig.panel.GetTask(0, task);
    EXPECT_EQ(task.ChannelIds, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(ExportPanel, FillingTheEmptyTaskAppendsANewEmptyOne) {
    ExportRig rig;
    ASSERT_EQ(rig.panel.Tasks().Count(), 1);
    rig.panel.AddChannel(L"5", L"Gate");
    ASSERT_EQ(rig.panel.Tasks().Count(), 2);
    EXPECT_TRUE(rig.panel.Tasks().Item(1)->entries.empty());
    // Count includes the blank item at the end and CountTasks does not: two items, one task.
    EXPECT_EQ(rig.panel.CountTasks(), 1);
}

TEST(ExportPanel, ProgressNinetyNineHundredFiftyGivesCheckedFalseTrueFalse) {
    ExportRig rig;
    rig.panel.AddChannel(L"5", L"Gate");
    // The order of the rows matters: 50 after 100 checks that the mark is taken away again and not
    // just set once.
    const struct { int progress; bool checked; } rows[] = {{99, false}, {100, true}, {50, false}};
    for (const auto& row : rows) {
        // The call goes by name, and invokeMethod returns false unless a method with exactly these
        // two int parameters is found.
        ASSERT_TRUE(QMetaObject::invokeMethod(&rig.panel, "SetProgressItem", Qt::DirectConnection, Q_ARG(int, 0),
                                              Q_ARG(int, row.progress)));
        EXPECT_EQ(rig.panel.Tasks().Item(0)->checked, row.checked) << row.progress;
        EXPECT_EQ(rig.panel.Tasks().Item(0)->progress, row.progress);
    }
    // -1 is ignored by the list.
    rig.panel.SetProgressItem(-1, 100);
    EXPECT_FALSE(rig.panel.Tasks().Item(0)->checked);
}

TEST(ExportPanel, InitializeLeavesOneEmptyTask) {
    ExportRig rig;
    rig.panel.AddChannel(L"5", L"Gate");
    rig.panel.AddChannel(L"6", L"Yard");
    rig.panel.Initialize();
    EXPECT_EQ(rig.panel.Tasks().Count(), 1);
    EXPECT_TRUE(rig.panel.Tasks().Item(0)->entries.empty());
    EXPECT_FALSE(rig.panel.Tasks().Item(0)->data.isValid());
    EXPECT_EQ(rig.panel.CountTasks(), 0);
    // One default task is put in beforehand, so an empty result proves that GetTasks clears the
    // list it is given and does not just append.
    std::list<Storage::ExportTask> tasks{Storage::ExportTask()};
    rig.panel.GetTasks(tasks);
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(rig.panel.TaskBox()->CurrentIndex(), 0);
}

TEST(ExportPanel, SettingsButtonOnlyForOrdinaryVideoFiles) {
    ExportRig rig;
    QApplicationSettings::instance().CurrentProfile().SourceNativeVideo = true;
    // The panel is initialised again after each change of the profile, so that the button reflects
    // the new flag.
    rig.panel.Initialize();
    EXPECT_FALSE(rig.panel.TaskBox()->settingsButtonVisible);
    QApplicationSettings::instance().CurrentProfile().SourceNativeVideo = false;
    rig.panel.Initialize();
    EXPECT_TRUE(rig.panel.TaskBox()->settingsButtonVisible);
}

TEST(ExportPanel, TaskTimeStoresTheTaskIndexAndSetTaskReplacesTheData) {
    ExportRig rig;
    rig.panel.AddChannel(L"1", L"A");
    // Adding A left a blank item at index 1. Selecting it makes it the current one, so B goes into
    // a task of its own; C gets index 2 in the same way.
    rig.panel.TaskBox()->SelectItem(1, false);
    rig.panel.AddChannel(L"2", L"B");
    rig.panel.TaskBox()->SelectItem(2, false);
    rig.panel.AddChannel(L"3", L"C");
    ASSERT_EQ(rig.panel.TaskBox()->CurrentIndex(), 2);
    const QDateTime begin(QDate(2024, 3, 20), QTime(10, 0), Qt::UTC);
    // 600 seconds after 10:00 give the 10:10 expected below.
    rig.panel.SetTaskTime(begin, begin.addSecs(600));
    Storage::ExportTask task;
    rig.panel.GetTask(2, task);
    EXPECT_EQ(task.TaskIndex, 2);
    EXPECT_EQ(boost::posix_time::to_simple_string(task.FromTime), "2024-Mar-20 10:00:00");
    EXPECT_EQ(boost::posix_time::to_simple_string(task.ToTime), "2024-Mar-20 10:10:00");
    EXPECT_EQ(task.ChannelIds, std::vector<std::string>{"3"});
    task.PrefixFileName = "gate_";
    // The ids are emptied before SetTask, yet channel 3 is expected back: channels come from the
    // item's entries, while the prefix comes from the task handed in.
    task.ChannelIds.clear();
    rig.panel.SetTask(task);
    Storage::ExportTask again;
    rig.panel.GetTask(2, again);
    EXPECT_EQ(again.PrefixFileName, "gate_");
    EXPECT_EQ(again.ChannelIds, std::vector<std::string>{"3"});
    // An item without channels leaves the task untouched.
    Storage::ExportTask untouched;
    untouched.PrefixFileName = "kept";
    // Index 3 is the blank item that was appended when C was added.
    rig.panel.GetTask(3, untouched);
    EXPECT_EQ(untouched.PrefixFileName, "kept");
    std::list<Storage::ExportTask> tasks;
    rig.panel.GetTasks(tasks);
    // Of the four items the blank one is left out, which gives three tasks.
    EXPECT_EQ(tasks.size(), 3u);
}

TEST(ExportPanel, TaskChangeIsSignalledWhenTheCurrentTaskChanges) {
    ExportRig rig;
    rig.panel.AddChannel(L"1", L"A");
    int changed = 0;
    rig.panel.m_sigTaskChanged.connect([&] { ++changed; });
    rig.panel.TaskBox()->SelectItem(1, false);
    // How many signals one selection gives is left open; at least one must arrive.
    EXPECT_GE(changed, 1);
}

TEST(ExportPanel, MetaObjectFindsTheInvokablesByName) {
    ExportRig rig;
    const QMetaObject& meta = QExportPanel::staticMetaObject;
    EXPECT_GE(meta.indexOfMethod("SelectTask(int)"), 0);
    EXPECT_GE(meta.indexOfMethod("SetProgressItem(int,int)"), 0);
    // Method and not Slot is the kind Qt reports for a Q_INVOKABLE function.
    EXPECT_EQ(meta.method(meta.indexOfMethod("SelectTask(int)")).methodType(), QMetaMethod::Method);
    // An unknown name gives 0 and registered custom types start at QMetaType::User, so this shows
    // that the type is registered under exactly this name.
    EXPECT_GE(QMetaType::type("Storage::ExportTask"), QMetaType::User);
    EXPECT_GE(QMetaType::type("std::wstring"), QMetaType::User);
}

// ---- progress bar and control panel ----

TEST(ExportControlPanel, BarWidthFollowsTheValue) {
    PanelApplication();
    QCustomProgressBar bar;
    bar.resize(101, 5);
    // The width is the value's share of 101 pixels, cut to whole ones: 50 gives 50.5 and so 50, 99
    // gives 99.99 and so 99, and 100 fills all 101. Going from 100 back to 99 checks that the bar
    // also shrinks.
    const struct { int value; int width; } rows[] = {{0, 0}, {50, 50}, {100, 101}, {99, 99}};
    for (const auto& row : rows) {
        bar.setValue(row.value);
        EXPECT_EQ(bar.m_pBar->geometry(), QRect(0, 0, row.width, 5)) << row.value;
    }
    bar.reset();
    EXPECT_EQ(bar.m_pBar->width(), 0);
}

TEST(ExportControlPanel, ARunEnablesCancelAndTheOutcomeReplacesTheProgress) {
    PanelApplication();
    QExportControlPanel panel;
    // isVisible is true only when the parents are shown as well, so the visibility checks need the
    // panel on screen first.
    panel.show();
    std::vector<std::string> heard;
    panel.m_sigExportAll.connect([&] { heard.push_back("all"); });
    panel.m_sigExportCurrent.connect([&] { heard.push_back("current"); });
    panel.m_sigCancel.connect([&] { heard.push_back("cancel"); });
    EXPECT_EQ(panel.objectName(), "ExportControlPanel");
    EXPECT_FALSE(panel.Message()->isVisible());
    EXPECT_TRUE(panel.Progress()->isVisible());
    EXPECT_FALSE(panel.Cancel()->isEnabled());
    panel.AllTasks()->click();
    EXPECT_TRUE(panel.Cancel()->isEnabled());
    // Emitted from outside, the panel's own signal must reach the bar through the connection made
    // inside the panel.
    emit panel.OnProcessed(40);
    EXPECT_EQ(panel.Progress()->Value(), 40);
    emit panel.OnComplete();
    EXPECT_FALSE(panel.Cancel()->isEnabled());
    // setMessage is private and therefore called by name. A text takes the place of both the bar
    // and Cancel.
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "setMessage", Qt::DirectConnection, Q_ARG(QString, "Done")));
    EXPECT_TRUE(panel.Message()->isVisible());
    EXPECT_EQ(panel.Message()->text(), "Done");
    EXPECT_FALSE(panel.Progress()->isVisible());
    EXPECT_FALSE(panel.Cancel()->isVisible());
    // Starting the next run removes the old outcome and brings the bar and Cancel back.
    panel.CurrentTask()->click();
    EXPECT_FALSE(panel.Message()->isVisible());
    EXPECT_TRUE(panel.Progress()->isVisible());
    EXPECT_TRUE(panel.Cancel()->isVisible());
    panel.Cancel()->click();
    EXPECT_FALSE(panel.Cancel()->isEnabled());
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "setMessage", Qt::DirectConnection, Q_ARG(QString, "")));
    EXPECT_FALSE(panel.Message()->isVisible());
    EXPECT_TRUE(panel.Message()->text().isEmpty());
    EXPECT_TRUE(panel.Progress()->isVisible());
    // Only the three clicks are heard; completion and messages fire none of these signals.
    EXPECT_EQ(heard, (std::vector<std::string>{"all", "current", "cancel"}));
}

TEST(ExportControlPanel, MetaObjectNamesInOrder) {
    const QMetaObject& meta = QExportControlPanel::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QExportControlPanel");
    int at = meta.methodOffset();
    // OnComplete and onComplete differ only in case and are separate entries, so both spellings
    // must keep their places.
    for (const char* name : {"OnProcessed(int)", "OnComplete()", "on_AllTasks_clicked()", "on_CurrentTask_clicked()",
                             "on_Cancel_clicked()", "onComplete()", "setMessage(QString)"})
        EXPECT_EQ(meta.indexOfMethod(name), at++) << name;
    EXPECT_EQ(meta.method(meta.indexOfMethod("setMessage(QString)")).access(), QMetaMethod::Private);
}
