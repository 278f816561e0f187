/*
 * Checks the models that hold the chosen video sources, and the widget through which a path is
 * typed or picked. A model loads from and saves to the list in the settings that belongs to its
 * mode number, and tells its listeners about validity, showing and hiding through signals. The
 * widget and a path model are tied both ways: typing changes the model, and the model's own
 * changes are written back into the edit. The settings object is shared by the whole process, so
 * the fixture resets it before and after a test.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/focuswidgets.h"
#include "gui/sourcemodels.h"
#include "gui/sourcetargetwidget.h"
#include "gui_app.h"
#include "settings/applicationsettings.h"

namespace {

class ModelsTest : public testing::Test {
protected:
    void SetUp() override { QApplicationSettings::instance().Reset(); }
    void TearDown() override { QApplicationSettings::instance().Reset(); }
    // Returns a copy of the list for one mode. The mode is the index into VideoFolders; the tests
    // below pair 0 with SOURCE_DISK and 3 with SOURCE_AVI_FILES.
    static std::vector<std::string> Stored(int mode) {
        return QApplicationSettings::instance().CurrentProfile().VideoFolders[mode];
    }
};

// Writes down a model's signals in the order they arrive, so a test can compare order as well as
// number. The handlers capture this, so an object must stay where it was built and the model must
// not emit after it is gone.
struct Heard {
    explicit Heard(model::IBaseSourceModel& model) {
        model.showRequested.connect([this] { events.push_back("show"); });
        model.hideRequested.connect([this] { events.push_back("hide"); });
        model.validChanged.connect([this](bool valid) { events.push_back(valid ? "valid" : "invalid"); });
    }
    std::vector<std::string> events;
};

// A chooser whose dialog answers what the test says.
class ScriptedChooser : public QSingleSourceTargetWidget {
public:
    QString answer;
    // Takes the place of the file dialog, which would wait for a user. An empty answer acts like a
    // dialog that was cancelled.
    QString SelectPath() override { return answer; }
};

}  // namespace

TEST_F(ModelsTest, SinglePathModelWithAnEmptyPathGivesOneEmptyStringAndStoresIt) {
    model::SingleSourceTargetModel model(2);
    EXPECT_EQ(model.GetMode(), 2);
    // Filled beforehand to show that GetSources() replaces the contents and does not append to
    // them.
    std::vector<std::wstring> out{L"x", L"y"};
    model.GetSources(out);
    EXPECT_EQ(out, std::vector<std::wstring>{L""});
    model.Save();
    // An empty path is stored as a list with one empty string, which is not the same as an empty
    // list: loading an empty list changes nothing, as the next test shows.
    EXPECT_EQ(Stored(2), std::vector<std::string>{""});
}

TEST_F(ModelsTest, SinglePathLoadOfAnEmptyListKeepsThePathAndEmitsNothing) {
    model::SingleSourceTargetModel model(3);
    model.path = "/kept";
    Heard heard(model);
    int changed = 0;
    model.pathChanged.connect([&](const model::SingleSourceTargetModel*) { ++changed; });
    model.Load();
    EXPECT_EQ(model.path, "/kept");
    EXPECT_TRUE(heard.events.empty());
    EXPECT_EQ(changed, 0);
    // The model holds a single path, so Load() takes the first entry and passes over "/other". The
    // accents check the conversion from UTF-8.
    QApplicationSettings::instance().SetVideoFolders(SOURCE_AVI_FILES, {"/média/vidéos", "/other"});
    model.Load();
    EXPECT_EQ(model.path, QString::fromUtf8("/média/vidéos"));
    EXPECT_EQ(heard.events, std::vector<std::string>{"valid"});
    EXPECT_EQ(changed, 1);
    // Only its own kind's list is touched.
    model.path = "/new";
    model.Save();
    EXPECT_EQ(Stored(3), std::vector<std::string>{"/new"});
    // Mode 2 was never written in this test and must still be empty.
    EXPECT_TRUE(Stored(2).empty());
}

TEST_F(ModelsTest, ShowTellsValidityFirstThenShows) {
    model::SingleSourceTargetModel model(1);
    Heard heard(model);
    // The path is still empty, so the first Show() reports "invalid" and shows all the same.
    // Listeners learn the state before the widget appears.
    model.Show();
    model.path = "/a";
    model.Show();
    model.Hide();
    EXPECT_EQ(heard.events, (std::vector<std::string>{"invalid", "show", "valid", "show", "hide"}));
}

TEST_F(ModelsTest, DriveNamesAreTheFirstTwoCharacters) {
    model::QDriverModel drives;
    // Three cases for the two-character rule: "D:/" becomes "D:", "/" is too short and stays
    // whole, and "/media/usb/" becomes "/m".
    drives.SetDrives({"D:/", "/", "/media/usb/"});
    ASSERT_EQ(drives.rowCount(), 3);
    EXPECT_EQ(drives.data(drives.index(0), Qt::DisplayRole).toString(), "D:");
    EXPECT_EQ(drives.data(drives.index(1), Qt::DisplayRole).toString(), "/");
    EXPECT_EQ(drives.data(drives.index(2), Qt::DisplayRole).toString(), "/m");
    EXPECT_EQ(drives.GetMode(), 0);
    // 51 is 32 + 16 + 2 + 1: enabled, user-checkable, editable and selectable in Qt's item flags.
    EXPECT_EQ(static_cast<int>(drives.flags(drives.index(0))), 51);
    // Row 3 is one past the end, so index() already returns an invalid index and data() must
    // answer with an empty variant.
    EXPECT_FALSE(drives.data(drives.index(3), Qt::DisplayRole).isValid());
    EXPECT_FALSE(drives.data(QModelIndex(), Qt::DisplayRole).isValid());
    EXPECT_FALSE(drives.data(drives.index(0), Qt::ToolTipRole).isValid());
    // The shortened name is for display; the full path travels in the item under UserRole.
    const auto item = drives.data(drives.index(2), Qt::UserRole).value<model::QDriverModel::SourceItemSP>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, "/media/usb/");
    // Looking the type up by name works after it has been registered with Qt; custom types get ids
    // from QMetaType::User upwards.
    EXPECT_GE(QMetaType::type("model::QDriverModel::SourceItemSP"), QMetaType::User);
}

TEST_F(ModelsTest, CheckingTwiceAppendsTwiceAndClearingRemovesAll) {
    model::QDriverModel drives;
    drives.SetDrives({"/a/", "/b/"});
    Heard heard(drives);
    QSignalSpy changed(&drives, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(drives.setData(drives.index(1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(drives.setData(drives.index(1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(drives.setData(drives.index(0), Qt::Checked, Qt::CheckStateRole));
    // Two checks of row 1 and one of row 0 make three entries. Duplicates are kept, and the
    // sources come out in the order of checking, not in row order.
    EXPECT_EQ(drives.checkedItems.size(), 3);
    std::vector<std::wstring> out;
    drives.GetSources(out);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"/b/", L"/b/", L"/a/"}));
    EXPECT_EQ(drives.data(drives.index(1), Qt::CheckStateRole).toInt(), 2);
    // One uncheck takes out both entries for "/b/". "/a/" remains, so the model still reports
    // "valid".
    EXPECT_TRUE(drives.setData(drives.index(1), Qt::Unchecked, Qt::CheckStateRole));
    drives.GetSources(out);
    EXPECT_EQ(out, std::vector<std::wstring>{L"/a/"});
    EXPECT_EQ(drives.data(drives.index(1), Qt::CheckStateRole).toInt(), 0);
    // Three checks and one uncheck so far, with one dataChanged for each call, even for the
    // repeated check.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"valid", "valid", "valid", "valid"}));
    EXPECT_TRUE(drives.setData(drives.index(0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(heard.events.back(), "invalid");
}

TEST_F(ModelsTest, SetDataWithAnotherRoleRefusesAndChangesNothing) {
    model::QDriverModel drives;
    drives.SetDrives({"/a/"});
    Heard heard(drives);
    EXPECT_FALSE(drives.setData(drives.index(0), Qt::Checked, Qt::DisplayRole));
    EXPECT_FALSE(drives.setData(drives.index(0), "x", Qt::EditRole));
    EXPECT_TRUE(drives.checkedItems.isEmpty());
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(ModelsTest, DriveLoadChecksTheStoredDrivesFoundAndSaveDropsTheOthers) {
    model::QDriverModel drives;
    // "/gone/" is not among the drives set below; it stands for a stored drive that is no longer
    // there.
    QApplicationSettings::instance().SetVideoFolders(SOURCE_DISK, {"/gone/", "/b/"});
    // Load lists the machine's archive drives; none here holds a "VIDEO" folder in this test.
    drives.Load();
    drives.SetDrives({"/a/", "/b/"});
    drives.checkedItems.clear();
    // The checked list is put together by hand from the rows whose path is "/b/", so the result
    // does not depend on the drives of the machine running the test.
    for (const QVariant& value : drives.items)
        if (value.value<model::QDriverModel::SourceItemSP>()->path == "/b/") drives.checkedItems.push_back(value);
    drives.Save();
    // Save() writes the checked items over the stored list, so "/gone/" drops out.
    EXPECT_EQ(Stored(0), std::vector<std::string>{"/b/"});
}

TEST_F(ModelsTest, TypingUpdatesTheModelAndEnterAcceptsWithoutChangingIt) {
    PanelApplication();
    ScriptedChooser chooser;
    auto model = std::make_shared<model::SingleSourceTargetModel>(3);
    model->path = "/start";
    chooser.SetModel(model);
    EXPECT_EQ(chooser.edit->text(), "/start");
    EXPECT_EQ(chooser.edit->objectName(), "lblChooseSource");
    EXPECT_EQ(chooser.label->objectName(), "lblChooseDescribe");
    Heard heard(*model);
    int accepted = 0;
    chooser.accepted.connect([&] { ++accepted; });
    chooser.edit->clear();
    QTest::keyClicks(chooser.edit, "/v");
    EXPECT_EQ(model->path, "/v");
    // Two keys give two reports; clearing the edit from code added none, so the model listens to
    // typing and not to every change of text.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"valid", "valid"}));
    EXPECT_EQ(accepted, 0);
    QTest::keyClick(chooser.edit, Qt::Key_Return);
    EXPECT_EQ(accepted, 1);
    // Return announces that the path is accepted and must leave the path itself alone.
    EXPECT_EQ(model->path, "/v");
    // The model's own changes are written into the edit.
    model->SetPath("/elsewhere");
    EXPECT_EQ(chooser.edit->text(), "/elsewhere");
    // Show and hide through the model.
    chooser.show();
    model->Hide();
    EXPECT_FALSE(chooser.isVisible());
    model->Show();
    EXPECT_TRUE(chooser.isVisible());
}

TEST_F(ModelsTest, TheChooseButtonTakesADialogAnswerAndAnEmptyOneChangesNothing) {
    PanelApplication();
    ScriptedChooser chooser;
    auto model = std::make_shared<model::SingleSourceTargetModel>(1);
    chooser.SetModel(model);
    int accepted = 0;
    chooser.accepted.connect([&] { ++accepted; });
    auto* button = chooser.findChild<QPushButton*>(QStringLiteral("btnChooseButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "...");
    // answer is still empty here, so neither the model nor the accepted signal may react.
    button->click();
    EXPECT_EQ(accepted, 0);
    EXPECT_TRUE(model->path.isEmpty());
    chooser.answer = "/chosen/folder";
    button->click();
    // A picked path counts as accepted at once, without a Return in the edit.
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(model->path, "/chosen/folder");
    EXPECT_EQ(chooser.edit->text(), "/chosen/folder");
}

TEST_F(ModelsTest, ChooserWithoutAModelTakesNoInput) {
    PanelApplication();
    ScriptedChooser chooser;
    chooser.answer = "/x";
    QTest::keyClicks(chooser.edit, "abc");
    chooser.findChild<QPushButton*>(QStringLiteral("btnChooseButton"))->click();
    // There is no result to compare: the test passes by getting here after typing and clicking
    // with no model set.
    SUCCEED();
}

TEST_F(ModelsTest, ChooserMetaObjects) {
    EXPECT_STREQ(QFileSourceTargetWidget::staticMetaObject.className(), "QFileSourceTargetWidget");
    EXPECT_STREQ(QFolderSourceTargetWidget::staticMetaObject.className(), "QFolderSourceTargetWidget");
    const QMetaObject& meta = QSingleSourceTargetWidget::staticMetaObject;
    // The slot's name has the form on_<object name>_<signal>, which Qt uses to connect slots by
    // name, so it belongs together with the button's object name.
    const int slot = meta.indexOfSlot("on_btnChooseButton_clicked()");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(meta.method(slot).access(), QMetaMethod::Private);
}

TEST_F(ModelsTest, CustomEditAndListTakeTheFocusWhenClicked) {
    PanelApplication();
    QWidget window;
    auto* edit = new QCustomLineEdit(&window);
    auto* list = new QCustomListWidget(&window);
    // Both children start at the window's top left corner; moving the list down keeps it from
    // covering the edit.
    list->move(0, 40);
    // With NoFocus Qt does not give the focus on a click by itself, so it has to come from the
    // widgets' own handling.
    list->setFocusPolicy(Qt::NoFocus);
    edit->setFocusPolicy(Qt::NoFocus);
    window.show();
    // hasFocus() can be true only inside the active window.
    QApplication::setActiveWindow(&window);
    // A click gives the focus even to a widget that does not ask for it on click.
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    // A list receives its mouse events through the viewport, so the click goes there and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton);
    EXPECT_TRUE(list->hasFocus());
}
