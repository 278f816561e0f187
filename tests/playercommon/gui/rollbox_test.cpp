// The roll box lists and the roll box over the player's skin, whose rows are 30 px (natural
// height 90, snap threshold 15): merging, placeholders, signals, snapping, the caption marquee,
// flings and which clicks delete a task.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QWheelEvent>

#include <boost/make_shared.hpp>

#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "manual_ticks.h"
#include "play_controls_fixture.h"

namespace {

// Checks the two item lists alone and then the roll box that shows them. Tasks() fills a list, Box
// puts it into a widget with a hand-driven clock, Mouse() delivers events synchronously and
// Finish() takes a running move to its end; the tests then read the current index, the list and
// the reported selections. Drags are timed by advancing that clock, which makes their speeds
// exact. Signals records the order in which a list fires and is connected after the list is
// filled, to keep the filling out of the record.
struct Signals {
    explicit Signals(IRollBoxList& list) {
        list.Updated.connect([this] { order.push_back("updated"); });
        list.Changed.connect([this] { order.push_back("changed"); });
    }
    std::vector<std::string> order;
};

// Gives each entry its own data, the name with "-id" added, apart from the data of the whole item,
// which stays invalid unless passed.
RollBoxItem Task(std::initializer_list<const char*> names, QVariant data = QVariant()) {
    RollBoxItem item;
    for (const char* n : names) item.AddEntry(QString::fromUtf8(n), QVariant(QString::fromUtf8(n) + "-id"));
    item.data = data;
    return item;
}

TEST(RollBoxList, AddWithoutNameMakesThePlaceholder) {
    SkinApp();
    SimpleRollBoxList simple;
    ExtendedRollBoxList extended;
    simple.Add(QString(), QVariant());
    extended.Add(QString(), QVariant());
    EXPECT_EQ(simple.Item(0)->Caption(), "New export task");
    EXPECT_EQ(extended.Item(0)->Caption(), "New export task");
    simple.Add("Disk", QVariant(0));
    ASSERT_EQ(simple.Item(1)->entries.size(), 1u);
    EXPECT_EQ(simple.Item(1)->entries[0].name, "Disk");
    // The data given to Add() belongs to the item, not to its entry. QVariant(0) is valid, so it
    // can be told from the entry's invalid variant.
    EXPECT_FALSE(simple.Item(1)->entries[0].data.isValid());
    EXPECT_EQ(simple.Item(1)->data, QVariant(0));
}

TEST(RollBoxList, EntriesSortedUniqueByName) {
    const RollBoxItem item = Task({"b1", "A2", "a1", "a1"});
    // The order is by character code, capitals first: ignoring case would give "a1, A2, b1". The
    // repeated a1 is dropped.
    EXPECT_EQ(item.Caption(), "A2, a1, b1");
    RollBoxItem same;
    same.AddEntry("Gate", QVariant(1));
    same.AddEntry("Gate", QVariant(2));
    ASSERT_EQ(same.entries.size(), 1u);
    // The first entry of a name wins; the later data 2 is discarded.
    EXPECT_EQ(same.entries[0].data, QVariant(1));
}

TEST(RollBoxList, MergingIntoThePlaceholderAddsANewOne) {
    ExtendedRollBoxList list;
    list.Clear();
    ASSERT_EQ(list.Count(), 1);
    Signals heard(list);
    // Index 0 is the placeholder. Once it takes an entry it is an ordinary task, so a new
    // placeholder is appended and the count goes from 1 to 2.
    list.SetItem(0, Task({"Gate"}, QVariant(7)));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0)->Caption(), "Gate");
    EXPECT_EQ(list.Item(1)->Caption(), "New export task");
    EXPECT_EQ(heard.order, (std::vector<std::string>{"updated", "changed"}));

    // Channels already there add nothing, but the data is replaced and both signals fire.
    list.SetChecked(0, true);
    list.SetProgress(0, 40);
    heard.order.clear();
    list.SetItem(0, Task({"Gate"}, QVariant(8)));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0)->entries.size(), 1u);
    EXPECT_EQ(list.Item(0)->data, QVariant(8));
    EXPECT_TRUE(list.Item(0)->checked);
    EXPECT_EQ(list.Item(0)->progress, 40);
    EXPECT_EQ(heard.order, (std::vector<std::string>{"updated", "changed"}));
    // Source and target are the same item here; merging it into itself must not double the entry.
    list.SetItem(0, *list.Item(0));
    EXPECT_EQ(list.Item(0)->entries.size(), 1u);
}

TEST(RollBoxList, RemoveOutOfRangeFiresAndChangesNothing) {
    SimpleRollBoxList list;
    list.Add("a", QVariant(1));
    Signals heard(list);
    list.Remove(-1);
    list.Remove(1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(heard.order, (std::vector<std::string>{"updated", "changed", "updated", "changed"}));
    heard.order.clear();
    list.SetChecked(0, true);
    list.SetProgress(0, 50);
    list.SetChecked(-1, true);
    list.SetProgress(5, 50);
    // Unlike Remove(), the setters stay silent on a bad index: four calls, two signals, and no
    // "changed".
    EXPECT_EQ(heard.order, (std::vector<std::string>{"updated", "updated"}));
}

TEST(RollBoxList, ClearFindAndSort) {
    ExtendedRollBoxList extended;
    extended.Add("x", QVariant(1));
    extended.Clear();
    EXPECT_EQ(extended.Count(), 1);
    EXPECT_TRUE(extended.Item(0)->entries.empty());
    SimpleRollBoxList simple;
    simple.Add("b", QVariant(5));
    simple.Add("a", QVariant(5));
    // Both items carry 5, so the lowest index is the answer.
    EXPECT_EQ(simple.Find(QVariant(5)), 0);
    EXPECT_EQ(simple.Find(QVariant(6)), -1);
    EXPECT_EQ(simple.Item(0)->Caption(), "b") << "insertion order";
    simple.SetSorted(true);
    EXPECT_EQ(simple.Item(0)->Caption(), "a");
}

// ---- the roll box

void Mouse(QWidget& w, QEvent::Type type, QPoint pos) {
    // Follows Qt's convention: a move names no button but reports the held ones, and a release no
    // longer counts the released button as held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

void Finish(QPropertyAnimation& animation) {
    // Does nothing when no move is running, so it can follow a gesture whether or not that started
    // an animation.
    if (animation.state() == QAbstractAnimation::Running) animation.setCurrentTime(animation.duration());
}

struct Box {
    explicit Box(boost::shared_ptr<IRollBoxList> l, int width = 300) : list(l), box(l, ticks) {
        box.resize(width, box.height());
        box.ItemSelected.connect([this](int i) { selected.push_back(i); });
    }
    // Must stay above box: members are built in declaration order, and box is constructed with
    // this clock.
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(5000);
    boost::shared_ptr<IRollBoxList> list;
    QRollBox box;
    std::vector<int> selected;
};

boost::shared_ptr<IRollBoxList> Tasks(int count) {
    SkinApp();
    auto list = boost::make_shared<ExtendedRollBoxList>();
    list->Clear();
    // Each task is merged into the last item, the placeholder, which appends the next one.
    // Tasks(3) thus holds Camera 0, 1 and 2 at indices 0 to 2 and the placeholder at 3.
    for (int i = 0; i < count; ++i) list->SetItem(list->Count() - 1, Task({("Camera " + std::to_string(i)).c_str()}));
    return list;
}

TEST(RollBox, SkinGivesThreeRowsOfThirty) {
    Box b(Tasks(0));
    EXPECT_EQ(b.box.NaturalHeight(), 90);
    EXPECT_EQ(b.box.height(), 90);
    EXPECT_EQ(b.box.RowPitch(), 30);
    EXPECT_EQ(b.box.CenterRowTop(), 30);
    EXPECT_EQ(b.box.minimumWidth(), 100);
}

TEST(RollBox, EmptyExtendedListGetsThePlaceholder) {
    SkinApp();
    auto list = boost::make_shared<ExtendedRollBoxList>();
    QRollBox box(list);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Item(0)->Caption(), "New export task");
}

TEST(RollBox, EmptySimpleList) {
    SkinApp();
    Box b(boost::make_shared<SimpleRollBoxList>());
    EXPECT_EQ(b.box.CurrentIndex(), -1);
    b.box.SelectItem(0, false);
    // A row's position is its index times 30, so index -1, no selection, rests at -30.
    EXPECT_EQ(b.box.Position(), -30);
    EXPECT_EQ(b.box.CurrentIndex(), -1);
    PaintWidget(b.box);
}

TEST(RollBox, ScrollToSnapsToARow) {
    Box b(Tasks(4));  // five items: positions 0 ... 120
    struct Row {
        double position, target;
    };
    // Up to 15 px past a row the list falls back, beyond that it goes on: 45 gives 30, 46 gives
    // 60. The remainder is counted in whole pixels and the fraction stays: 74.9 has 74 % 30 = 14
    // and lands on 74.9 - 14 = 60.9. Targets outside 0 to 120 are clamped.
    const Row rows[] = {{44, 30}, {45, 30}, {46, 60}, {30.5, 30.5}, {-10, 0}, {1000, 120}, {74.9, 60.9}, {76, 90}};
    for (const Row& row : rows) {
        b.box.ScrollTo(row.position, false);
        EXPECT_DOUBLE_EQ(b.box.Position(), row.target) << row.position;
    }
    b.box.ScrollTo(46, false);
    EXPECT_EQ(b.box.CurrentIndex(), 2);
    EXPECT_EQ(b.selected.back(), 2);
}

TEST(RollBox, FlingSnapsToTheNextRowOnlyPastASixth) {
    Box b(Tasks(4));
    b.box.SelectItem(1, false);
    Mouse(b.box, QEvent::MouseButtonPress, QPoint(150, 45));
    b.ticks->Advance(20);
    Mouse(b.box, QEvent::MouseMove, QPoint(150, 43));
    // This pause must not enter the speed. Over 25 ms it would be 80 px/s and 32 + 40 = 72, only
    // 12 past the row at 60, and the list would snap back instead of on.
    b.ticks->Advance(5);
    Mouse(b.box, QEvent::MouseButtonRelease, QPoint(150, 43));
    // 2 px up in 20 ms is 100 px/s: half of it carries the list to 32 + 50 = 82, 22 past a row.
    ASSERT_EQ(b.box.m_moveAnimation.state(), QAbstractAnimation::Running);
    // 22 is more than 15, so the target is the next row, 90 / 30 = item 3.
    EXPECT_DOUBLE_EQ(b.box.m_moveAnimation.endValue().toDouble(), 90);
    Finish(b.box.m_moveAnimation);
    EXPECT_EQ(b.box.CurrentIndex(), 3);
    EXPECT_EQ(b.selected.back(), 3);
}

TEST(RollBox, WheelAndSlotsMoveOneItem) {
    Box b(Tasks(4));
    b.box.SelectItem(2, false);
    QWheelEvent zero(QPointF(10, 45), QPointF(10, 45), QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&b.box, &zero);
    Finish(b.box.m_moveAnimation);
    EXPECT_EQ(b.box.CurrentIndex(), 3) << "delta 0 moves to the next item";
    QMetaObject::invokeMethod(&b.box, "rollUp");
    Finish(b.box.m_moveAnimation);
    EXPECT_EQ(b.box.CurrentIndex(), 2);
}

TEST(RollBox, ClicksOnTheRowsOfASimpleList) {
    SkinApp();
    auto list = boost::make_shared<SimpleRollBoxList>();
    for (const char* name : {"Disk", "Folder", "File", "Video files"}) list->Add(name, QVariant());
    Box b(list);
    b.box.SelectItem(1, false);
    // With item 1 in the centre row, y 10, 45 and 75 hit the top, centre and bottom rows: items 0,
    // 1 and 2.
    for (const auto& [y, expected] : {std::pair{10, 0}, std::pair{45, 1}, std::pair{75, 2}}) {
        b.box.SelectItem(1, false);
        Mouse(b.box, QEvent::MouseButtonPress, QPoint(150, y));
        Mouse(b.box, QEvent::MouseButtonRelease, QPoint(150, y));
        Finish(b.box.m_moveAnimation);
        EXPECT_EQ(b.box.CurrentIndex(), expected) << y;
    }
}

TEST(RollBox, LongCaptionScrollsForAtLeastThreeSecondsAndASecondAnEntry) {
    // Two entries would give 2 seconds and are raised to the 3 second minimum; five give 5.
    for (const auto& [names, duration] :
         {std::pair{std::vector<const char*>{"North gate", "South gate"}, 3000},
          std::pair{std::vector<const char*>{"North gate", "South gate", "Yard", "Dock", "Hall"}, 5000}}) {
        auto list = Tasks(0);
        RollBoxItem item;
        for (const char* n : names) item.AddEntry(n, QVariant());
        list->SetItem(0, item);
        Box b(list);
        // Has to match the font the box measures with, as the offsets below are derived from this
        // width.
        QFont font(QStringLiteral("Verdana"), 10, 75, false);
        font.setStyleStrategy(QFont::PreferAntialias);
        const int caption = QFontMetrics(font).horizontalAdvance(list->Item(0)->Caption());
        // The text rectangle of a task row is 60 px narrower than the box.
        b.box.resize(caption - 10 + 60, b.box.height());
        b.box.SelectItem(0, false);
        ASSERT_EQ(b.box.m_captionAnimation.state(), QAbstractAnimation::Running);
        EXPECT_EQ(b.box.m_captionAnimation.duration(), duration);
        // The text rectangle is 10 px too narrow. For a caption of 200 px it is 190 wide, and the
        // animation runs from -190 to 200.
        EXPECT_DOUBLE_EQ(b.box.m_captionAnimation.startValue().toDouble(), -(caption - 10));
        EXPECT_DOUBLE_EQ(b.box.m_captionAnimation.endValue().toDouble(), caption - 10 + 10);
        b.box.resize(caption + 100, b.box.height());
        b.box.SelectItem(0, false);
        EXPECT_NE(b.box.m_captionAnimation.state(), QAbstractAnimation::Running) << "a caption that fits stays";
    }
}

// Three tasks and the placeholder; task 1 in the centre row.
struct TaskBox : Box {
    TaskBox() : Box(Tasks(3)) { box.SelectItem(1, false); }
    // The rectangle follows the scroll position, so ask for it after selecting an item, not
    // before.
    QPoint DeleteButton(int row) const { return box.DeleteButtonRect(box.ItemRect(row)).center().toPoint(); }
    QString Caption(int i) const { return list->Item(i)->Caption(); }
};

TEST(RollBox, StillClickOnTheCurrentDeleteButtonDeletesItAndKeepsTheIndex) {
    TaskBox b;
    const QPoint button = b.DeleteButton(1);
    Mouse(b.box, QEvent::MouseButtonPress, button);
    Mouse(b.box, QEvent::MouseButtonRelease, button);
    Finish(b.box.m_moveAnimation);
    EXPECT_EQ(b.list->Count(), 3);
    EXPECT_EQ(b.box.CurrentIndex(), 1);
    EXPECT_EQ(b.Caption(1), "Camera 2") << "the index now names the next task";
}

TEST(RollBox, DeletingTheTaskInTheTopRowSelectsTheOneAboveIt) {
    TaskBox b;
    b.box.SelectItem(2, false);
    const QPoint button = b.DeleteButton(1);
    // Confirms that the button lies in the top row before it is clicked.
    ASSERT_LT(button.y(), 30);
    Mouse(b.box, QEvent::MouseButtonPress, button);
    Mouse(b.box, QEvent::MouseButtonRelease, button);
    EXPECT_EQ(b.list->Count(), 3);
    EXPECT_EQ(b.Caption(1), "Camera 2");
    EXPECT_NE(b.box.m_moveAnimation.state(), QAbstractAnimation::Running) << "without animation";
    EXPECT_EQ(b.box.CurrentIndex(), 0);
}

TEST(RollBox, DragsDeleteNothing) {
    // From a caption to a delete button, and from a delete button a whole row on.
    struct Row {
        const char* name;
        bool fromButton;
        int dy;
    };
    // The first drag starts on the caption one row below and ends on the button, the second leaves
    // the button by a whole row, the third ends only 3 px from its start; each must leave all four
    // items.
    for (const Row& row : {Row{"caption", false, 0}, Row{"button one row up", true, -30}, Row{"button 3 px", true, 3}}) {
        TaskBox b;
        const QPoint button = b.DeleteButton(1);
        const QPoint press = row.fromButton ? button : QPoint(100, button.y() + 30);
        const QPoint release = row.fromButton ? button + QPoint(0, row.dy) : button;
        Mouse(b.box, QEvent::MouseButtonPress, press);
        b.ticks->Advance(30);
        Mouse(b.box, QEvent::MouseMove, release);
        b.ticks->Advance(200);
        Mouse(b.box, QEvent::MouseButtonRelease, release);
        Finish(b.box.m_moveAnimation);
        EXPECT_EQ(b.list->Count(), 4) << row.name;
    }
}

TEST(RollBox, SettingsButtonOnlyFromAPressOnIt) {
    TaskBox b;
    b.box.settingsButtonVisible = true;
    std::vector<int> requested;
    b.box.ItemSettingsRequested.connect([&](int i) { requested.push_back(i); });
    const QPoint settings = b.box.SettingsButtonRect(b.box.ItemRect(1)).center().toPoint();
    Mouse(b.box, QEvent::MouseButtonPress, settings);
    Mouse(b.box, QEvent::MouseButtonRelease, settings);
    EXPECT_EQ(requested, (std::vector<int>{1}));
    // The rows must be at rest before the next click, which relies on y 75 being item 2.
    Finish(b.box.m_moveAnimation);
    // A click on the caption of the task below selects it and asks for nothing.
    Mouse(b.box, QEvent::MouseButtonPress, QPoint(60, 75));
    Mouse(b.box, QEvent::MouseButtonRelease, QPoint(60, 75));
    Finish(b.box.m_moveAnimation);
    EXPECT_EQ(requested.size(), 1u);
    EXPECT_EQ(b.box.CurrentIndex(), 2);
}

TEST(RollBox, PlaceholderCannotBeDeleted) {
    TaskBox b;
    b.box.SelectItem(3, false);
    const QPoint button = b.DeleteButton(3);
    Mouse(b.box, QEvent::MouseButtonPress, button);
    Mouse(b.box, QEvent::MouseButtonRelease, button);
    EXPECT_EQ(b.list->Count(), 4);
    // Also paints with the last item in the centre row and no item below it.
    PaintWidget(b.box);
}

}  // namespace
