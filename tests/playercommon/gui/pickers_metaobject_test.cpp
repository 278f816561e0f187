// The Qt names the pickers are wired and animated by: signals, slots and properties found by
// their normalized signatures.
#include <gtest/gtest.h>

#include <QMetaMethod>

#include "gui/cameraselectorpanel.h"
#include "gui/customcalendar.h"
#include "gui/customcombobox.h"
#include "gui/timeedit/customedit.h"
#include "gui/timeinputpanel.h"
#include "gui/timeselector.h"
#include "skin_fixture.h"

namespace {

// Looks up the pickers' signals, slots and properties by name, since a string-based connection or
// animation with a wrong name fails only at run time. ExpectMembers() takes a class's static
// meta-object and a table of signatures and compares the kind and access of each; the tests add
// base classes, properties and method order. The lookups need no instance; where a widget is
// built, SkinApp() is called first.
struct Member {
    const char* signature;
    QMetaMethod::MethodType type;
    QMetaMethod::Access access;
};

// The ASSERT leaves only this function: entries after a missing one go unchecked, while the
// calling test carries on.
void ExpectMembers(const QMetaObject& meta, std::initializer_list<Member> members) {
    for (const Member& member : members) {
        // The lookup compares text, so the signature must have the form moc stores: no spare
        // spaces, and a const reference written as a plain value.
        const QByteArray normalized = QMetaObject::normalizedSignature(member.signature);
        const int index = meta.indexOfMethod(normalized);
        ASSERT_GE(index, 0) << meta.className() << "::" << member.signature;
        const QMetaMethod method = meta.method(index);
        EXPECT_EQ(method.methodType(), member.type) << meta.className() << "::" << member.signature;
        EXPECT_EQ(method.access(), member.access) << meta.className() << "::" << member.signature;
        // indexOfSlot() and indexOfSignal() use the same numbering as indexOfMethod(), inherited
        // methods included, so the same index must come back.
        if (member.type == QMetaMethod::Slot) {
            EXPECT_EQ(meta.indexOfSlot(normalized), index);
        }
        if (member.type == QMetaMethod::Signal) {
            EXPECT_EQ(meta.indexOfSignal(normalized), index);
        }
    }
}

TEST(PickersMetaObject, CustomEdit) {
    const QMetaObject& meta = time_edit::QCustomEdit::staticMetaObject;
    EXPECT_STREQ(meta.className(), "time_edit::QCustomEdit");
    EXPECT_STREQ(meta.superClass()->className(), "QLineEdit");
    // Normalization keeps a non-const reference, so DateTimeChanged(QDateTime&) would not be found
    // as DateTimeChanged(QDateTime). The two forms of SetDateTime are likewise separate entries.
    ExpectMembers(meta, {
                            {"DateTimeChanged(QDateTime&)", QMetaMethod::Signal, QMetaMethod::Public},
                            {"OnFocus()", QMetaMethod::Signal, QMetaMethod::Public},
                            {"SetDate(QDate)", QMetaMethod::Slot, QMetaMethod::Public},
                            {"SetDateTime(QDateTime,int)", QMetaMethod::Slot, QMetaMethod::Public},
                            {"SetDateTime(QDateTime)", QMetaMethod::Slot, QMetaMethod::Public},
                            {"onTextEdited(QString)", QMetaMethod::Slot, QMetaMethod::Private},
                            {"onEditingFinished()", QMetaMethod::Slot, QMetaMethod::Private},
                            {"onCursorPositionChanged(int,int)", QMetaMethod::Slot, QMetaMethod::Private},
                            {"onSelectionChanged()", QMetaMethod::Slot, QMetaMethod::Private},
                        });
}

TEST(PickersMetaObject, Calendar) {
    const QMetaObject& meta = QCustomCalendar::staticMetaObject;
    EXPECT_STREQ(meta.superClass()->className(), "QWidget");
    ExpectMembers(meta, {
                            {"DateSelected(QDate)", QMetaMethod::Signal, QMetaMethod::Public},
                            {"DateChanged(QDate&)", QMetaMethod::Slot, QMetaMethod::Public},
                        });
    // Setting an undeclared name would create a dynamic property, and the round trip below would
    // pass without the calendar taking part; these checks rule that out.
    for (const char* name : {"Week", "Year"}) {
        const int index = meta.indexOfProperty(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_STREQ(meta.property(index).typeName(), "double");
        EXPECT_TRUE(meta.property(index).isWritable());
    }
    SkinApp();
    QCustomCalendar calendar;
    calendar.setProperty("Year", 2024.0);
    calendar.setProperty("Week", 3.25);
    EXPECT_DOUBLE_EQ(calendar.property("Year").toDouble(), 2024.0);
    EXPECT_DOUBLE_EQ(calendar.property("Week").toDouble(), 3.25);
}

TEST(PickersMetaObject, TimeSelector) {
    const QMetaObject& meta = QTimeSelector::staticMetaObject;
    EXPECT_STREQ(meta.superClass()->className(), "QCustomButton");
    // The button's three signals come first.
    const int first = meta.methodOffset();
    // Indices count inherited methods too, and methodOffset() is the first index QTimeSelector
    // adds itself. With an offset of 40 the button's signals must sit at 37, 38 and 39, so a
    // method added to the button after them breaks this.
    EXPECT_EQ(meta.superClass()->indexOfSignal("Hovered()"), first - 3);
    EXPECT_EQ(meta.superClass()->indexOfSignal("Leaved()"), first - 2);
    EXPECT_EQ(meta.superClass()->indexOfSignal("Dragged(QPoint)"), first - 1);
    ExpectMembers(meta, {
                            {"OnFocus()", QMetaMethod::Signal, QMetaMethod::Public},
                            {"DateTimeChanged(QDateTime&)", QMetaMethod::Slot, QMetaMethod::Public},
                        });
}

TEST(PickersMetaObject, TimeInputPanelAndCameraSelector) {
    EXPECT_STREQ(QTimeInputPanel::staticMetaObject.superClass()->className(), "QWidget");
    ExpectMembers(QTimeInputPanel::staticMetaObject, {{"onFocus()", QMetaMethod::Slot, QMetaMethod::Private}});
    EXPECT_STREQ(QCameraSelectorPanel::staticMetaObject.className(), "QCameraSelectorPanel");
    EXPECT_STREQ(QCameraSelectorPanel::staticMetaObject.superClass()->className(), "QWidget");
    ExpectMembers(QCameraSelectorPanel::staticMetaObject, {{"currentIndexChanged(QString)", QMetaMethod::Slot, QMetaMethod::Private}});
    SkinApp();
    QCameraSelectorPanel panel;
    // The cast goes through ICameraSelector* first because a second base may sit at another
    // address than the panel; qt_metacast() must return that adjusted pointer.
    EXPECT_EQ(panel.qt_metacast("ICameraSelector"), static_cast<void*>(static_cast<ICameraSelector*>(&panel)));
}

}  // namespace
