/*
 * Checks the settings panel and the export-task settings panel by working their real widgets and
 * reading back what was stored. The settings are one process-wide object, so the fixture resets it
 * around a test and points the export folder into a fresh temporary directory. A test writes
 * settings, sets up two channels if it needs them, then opens the panel, which loads the settings
 * into its widgets; Apply writes them back and closes it, Cancel drops them. Camera edits wait in
 * working copies until Apply, while a title's visibility changes at once. The task panel needs no
 * fixture: it edits its own task and passes it on through a signal.
 */
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "gui/customcombobox.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/focuswidgets.h"
#include "gui/settingspanel.h"
#include "gui_app.h"
#include "render/title.h"
#include "render/titlemanager.h"
#include "settings/applicationsettings.h"

namespace fs = std::filesystem;

namespace {

QApplicationSettings& Settings() { return QApplicationSettings::instance(); }

class SettingsPanelTest : public testing::Test {
protected:
    // The export folder is named here but not made, so a test can see Apply create it.
    void SetUp() override {
        PanelApplication();
        Settings().Reset();
        // mkdtemp replaces the six X's in the string it is given, so pattern must be writable, and
        // m_dir may take it only after the call.
        std::string pattern = (fs::temp_directory_path() / "settingspanel-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        Settings().CurrentProfile().ExportFolder = (m_dir / "export").string();
    }
    // The error_code overloads report a failure instead of throwing, so a test that already failed
    // is not buried under a second error. Owner rights come back first because remove_all cannot
    // empty a directory it may not enter or change.
    void TearDown() override {
        Settings().Reset();
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }

    // Two channels: "Gate" with titles "plate" and "speed", "Yard" with none of its own.
    void OpenChannels() {
        // The managers match the profile's channel ids by position: manager 0 belongs to "4" and
        // manager 1 to "9".
        for (int j = 0; j < 2; ++j) m_titles.push_back(std::make_shared<render::TitleManager>(j));
        m_titles[0]->SetTitleText("title_camera", L"Gate");
        m_titles[1]->SetTitleText("title_camera", L"Yard");
        m_titles[0]->CreateTitle(render::kTitleSource, "plate", false);
        m_titles[0]->CreateTitle(render::kTitleSource, "speed", false);
        // Differs from the two titles above in its last argument; the camera test expects a list
        // of two, so this one must stay out of it.
        m_titles[0]->CreateTitle(render::kTitleSource, "hidden extra", true);
        Settings().CurrentProfile().Channels = {"4", "9"};
        // The values stand for lens, position, display and rotation. Channel "4" therefore opens
        // with list indexes 2, 1 and 1, and its rotation of 90 has no list on the panel.
        Settings().GetCameraSettings("4") = CameraSettings{2, 1, 1, 90, {}};
        Settings().GetCameraSettings("9") = CameraSettings{5, 2, 0, 0, {}};
        // The panel gets a function, not the list itself, so it reads m_titles as it stands when
        // it asks. The tests call this before Open(), which fills the camera and title lists.
        panel.SetChannelTitles([this] { return m_titles; });
    }

    // Whatever a test wants to see loaded must be in the settings before this call, since
    // ShowPanel() is what reads them. Later changes show up after HidePanel() and another
    // ShowPanel().
    void Open() {
        panel.Init(nullptr);
        panel.SetArea(QSize(900, 400));
        panel.ShowPanel();
    }

    // Must stay above panel: members are built in the order they are declared, and Qt widgets need
    // an existing QApplication.
    QApplication& m_app = PanelApplication();
    QSettingsPanel panel;
    std::vector<std::shared_ptr<render::TitleManager>> m_titles;
    fs::path m_dir;
};

}  // namespace

TEST_F(SettingsPanelTest, SwitchTextsInOrderAndFixedListContents) {
    Open();
    // The position in this array is the number of the enumerator in QSettingsPanel::Switch. A new
    // switch needs its text at the same place here, because the loop runs up to kSwitchCount.
    const char* texts[] = {"Is debug", "Deinterlacing", "Skip frames", "Stay on top", "Single app instance",
                           "Show titles", "Remember video source", "Antialiasing", "Watermark", "Show tracks",
                           "OpenGL render"};
    for (int i = 0; i < QSettingsPanel::kSwitchCount; ++i)
        EXPECT_EQ(panel.SwitchBox(static_cast<QSettingsPanel::Switch>(i))->text(), texts[i]);
    QStringList lens;
    for (int i = 0; i < panel.ListBox(QSettingsPanel::kLens)->count(); ++i)
        lens << panel.ListBox(QSettingsPanel::kLens)->itemText(i);
    // The texts are compared letter for letter, and their order matters beyond the display: the
    // index is the number stored as Lens, so moving an entry would change the meaning of settings
    // already saved.
    EXPECT_EQ(lens, (QStringList{"None", "Standart fishey lens", "Auto calibrated", "A0**V", "A1UST", "A8TRT",
                                 "B0QQV", "B4QQV", "B5SST", "B6SST"}));
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kPosition)->count(), 3);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kPosition)->itemText(1), "Wall");
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kDisplay)->itemText(1), "Perimeter");
    // The list does not run upwards: "5" comes first, then "3". The frame buffer test relies on
    // index 0 being "5".
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kFrameBuffer)->itemText(0), "5");
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kFrameBuffer)->itemText(1), "3");
    EXPECT_EQ(panel.ExportFolderEdit()->objectName(), "lblChooseSource");
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("ExportPanel")), nullptr);
    EXPECT_NE(panel.findChild<QPushButton*>(QStringLiteral("btnChooseButton")), nullptr);
}

TEST_F(SettingsPanelTest, OpenGLRenderCheckedStoresZeroUncheckedStoresOne) {
    // A row holds the stored value, the check state expected after loading, whether the box is
    // clicked, and the value expected after Apply. The box is inverted against the number: 0 is
    // checked, 1 is unchecked. The last row stores 2, which loads as unchecked and comes back as 1
    // without a click, so Apply normalises other values.
    struct Row { int stored; bool checked; bool click; int written; };
    const Row rows[] = {{0, true, false, 0}, {1, false, false, 1}, {1, false, true, 0}, {0, true, true, 1},
                        {2, false, false, 1}};
    for (const Row& row : rows) {
        Settings().Render = row.stored;
        // A new panel for each row keeps check states and the enabled state of Apply from carrying
        // over.
        QSettingsPanel local;
        local.Init(nullptr);
        local.ShowPanel();
        QCheckBox* box = local.SwitchBox(QSettingsPanel::kOpenGL);
        EXPECT_EQ(box->isChecked(), row.checked) << row.stored;
        if (row.click) box->click();
        // click() on a disabled button does nothing, so the rows without a click also depend on
        // Apply being enabled straight after opening.
        local.ApplyButton()->click();
        EXPECT_EQ(Settings().Render, row.written) << row.stored << " " << row.click;
    }
}

TEST_F(SettingsPanelTest, SwitchesLoadAndSaveTheirSettings) {
    Settings().Debug = true;
    Settings().SkipFrames = false;
    Settings().CurrentProfile().TopMost = true;
    Settings().CurrentProfile().ShowTracks = false;
    Settings().Watermark = false;
    Open();
    EXPECT_TRUE(panel.SwitchBox(QSettingsPanel::kDebug)->isChecked());
    EXPECT_FALSE(panel.SwitchBox(QSettingsPanel::kSkipFrames)->isChecked());
    EXPECT_TRUE(panel.SwitchBox(QSettingsPanel::kTopMost)->isChecked());
    EXPECT_FALSE(panel.SwitchBox(QSettingsPanel::kShowTracks)->isChecked());
    EXPECT_FALSE(panel.SwitchBox(QSettingsPanel::kWatermark)->isChecked());
    // Filling the export folder on opening reported a change.
    EXPECT_TRUE(panel.ApplyButton()->isEnabled());
    // Two boxes are flipped in opposite directions, Watermark from off to on and Debug from on to
    // off, while TopMost is left alone and must come through unchanged.
    panel.SwitchBox(QSettingsPanel::kWatermark)->click();
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    EXPECT_TRUE(panel.ApplyButton()->isEnabled());
    panel.ApplyButton()->click();
    EXPECT_TRUE(Settings().Watermark);
    EXPECT_FALSE(Settings().Debug);
    EXPECT_TRUE(Settings().CurrentProfile().TopMost);
    // SetUp only named this folder; Apply had to create it.
    EXPECT_TRUE(fs::is_directory(m_dir / "export"));
}

TEST_F(SettingsPanelTest, PortableModeHidesSingleAppInstanceAndLeavesItStored) {
    Settings().CurrentProfile().SingleAppInstance = false;
    panel.SetPortable(true);
    Open();
    QCheckBox* single = panel.SwitchBox(QSettingsPanel::kSingleAppInstance);
    EXPECT_TRUE(single->isHidden());
    EXPECT_FALSE(panel.SwitchBox(QSettingsPanel::kDebug)->isHidden());
    // The hidden box is set behind the user's back. If Apply read it like the others, the stored
    // false would turn into true.
    single->setChecked(true);
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    panel.ApplyButton()->click();
    EXPECT_FALSE(Settings().CurrentProfile().SingleAppInstance);
    panel.SetPortable(false);
    // isHidden() looks at the widget's own hide flag, not at its parents, so the answer holds
    // although Apply has closed the panel. It also shows that SetPortable() acts without a
    // reopening.
    EXPECT_FALSE(single->isHidden());
}

TEST_F(SettingsPanelTest, RememberVideoSourceShowsCheckedWhileTheCommandLineNamedSources) {
    Settings().RememberVideoSource = false;
    // While SaveCurrentProfile is false the box shows checked whatever RememberVideoSource holds.
    // With it true the stored value, false here, shows through.
    Settings().SaveCurrentProfile = false;
    Open();
    EXPECT_TRUE(panel.SwitchBox(QSettingsPanel::kRememberVideoSource)->isChecked());
    panel.HidePanel();
    Settings().SaveCurrentProfile = true;
    panel.ShowPanel();
    EXPECT_FALSE(panel.SwitchBox(QSettingsPanel::kRememberVideoSource)->isChecked());
}

// The button follows the text alone: "/x" enables it although no such folder is made. Whether the
// folder can be used is decided when Apply is clicked.
TEST_F(SettingsPanelTest, ApplyIsEnabledExactlyWhileAnExportFolderIsGiven) {
    Open();
    panel.ExportFolderEdit()->setText("");
    EXPECT_FALSE(panel.ApplyButton()->isEnabled());
    panel.ExportFolderEdit()->setText("/x");
    EXPECT_TRUE(panel.ApplyButton()->isEnabled());
}

TEST_F(SettingsPanelTest, AnExportFolderThatCannotBeWrittenIsRefusedAndThePreviousOneStays) {
    if (::geteuid() == 0) {
        // root writes everywhere: a file in the way stands in for the folder that cannot be made.
    }
    const std::string before = Settings().CurrentProfile().ExportFolder;
    Open();
    // The temporary stream closes at the end of the statement and leaves a plain file. A path
    // below it, ".../a file/sub", cannot be created, because its parent is not a directory.
    std::ofstream(m_dir / "a file") << "x";
    const std::string blocked = (m_dir / "a file" / "sub").string();
    panel.ExportFolderEdit()->setText(QString::fromStdString(blocked));
    // A second, valid edit goes along with the bad folder to show that a refusal stores nothing at
    // all: Debug must stay false below.
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    panel.ApplyButton()->click();
    EXPECT_TRUE(panel.IsShown());
    EXPECT_EQ(Settings().CurrentProfile().ExportFolder, before);
    EXPECT_FALSE(Settings().Debug);
    // The message has to name the folder as well as the reason; -1 would mean the text was not
    // found.
    EXPECT_NE(panel.ErrorText().indexOf(QString::fromStdString(blocked)), -1);
    EXPECT_NE(panel.ErrorText().indexOf("cannot be created"), -1) << panel.ErrorText().toStdString();
    // A good folder then goes through and clears the message.
    panel.ExportFolderEdit()->setText(QString::fromStdString((m_dir / "good").string()));
    panel.ApplyButton()->click();
    EXPECT_FALSE(panel.IsShown());
    EXPECT_EQ(Settings().CurrentProfile().ExportFolder, (m_dir / "good").string());
    // The Debug click from before the refusal is still on the panel and is stored with the second
    // Apply, so a refusal keeps the user's edits.
    EXPECT_TRUE(Settings().Debug);
    EXPECT_TRUE(panel.ErrorText().isEmpty());
}

TEST_F(SettingsPanelTest, FrameBufferSelectsItsTextAndOtherValuesLeaveTheSelection) {
    Settings().CurrentProfile().FrameBufferForDecode = 3;
    Open();
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kFrameBuffer)->currentText(), "3");
    panel.HidePanel();
    // 7 is not among the list's texts. Loading it must leave the earlier selection, "3", instead
    // of clearing it or falling back to the first entry.
    Settings().CurrentProfile().FrameBufferForDecode = 7;
    panel.ShowPanel();
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kFrameBuffer)->currentText(), "3");
    panel.ListBox(QSettingsPanel::kFrameBuffer)->setCurrentIndex(0);
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    panel.ApplyButton()->click();
    // Index 0 carries the text "5", so the number saved comes from the text and not from the
    // index.
    EXPECT_EQ(Settings().CurrentProfile().FrameBufferForDecode, 5);
}

TEST_F(SettingsPanelTest, CamerasListTheirTitlesAndLensEditsReachTheSettingsOnlyOnApply) {
    OpenChannels();
    Open();
    QCustomComboBox* cameras = panel.ListBox(QSettingsPanel::kCamera);
    ASSERT_EQ(cameras->count(), 2);
    EXPECT_EQ(cameras->itemText(0), "Gate");
    EXPECT_EQ(cameras->itemText(1), "Yard");
    QCustomComboBox* titles = panel.ListBox(QSettingsPanel::kTitle);
    ASSERT_EQ(titles->count(), 2);
    // The titles listed belong to the selected camera, the first one after opening.
    EXPECT_EQ(titles->itemText(0), "plate");
    EXPECT_EQ(titles->itemText(1), "speed");
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kLens)->currentIndex(), 2);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kPosition)->currentIndex(), 1);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kDisplay)->currentIndex(), 1);
    // Selecting another camera has to refill the title list and move the lens, position and
    // display lists to that camera's values.
    cameras->setCurrentIndex(1);
    EXPECT_EQ(titles->count(), 0);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kLens)->currentIndex(), 5);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kPosition)->currentIndex(), 2);
    panel.ListBox(QSettingsPanel::kLens)->setCurrentIndex(9);
    panel.ListBox(QSettingsPanel::kDisplay)->setCurrentIndex(1);
    // The edit sits in the working copy of "9" so far; the settings still hold the old lens.
    EXPECT_EQ(Settings().GetCameraSettings("9").Lens, 5);
    int relaid = 0;
    // Counts the notices sent by the manager of the edited channel "9", which sits at position 1.
    m_titles[1]->m_settingsChanged.connect([&] { ++relaid; });
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    panel.ApplyButton()->click();
    EXPECT_EQ(Settings().GetCameraSettings("9").Lens, 9);
    EXPECT_EQ(Settings().GetCameraSettings("9").Display, 1);
    EXPECT_EQ(Settings().GetCameraSettings("9").Pos, 2);
    EXPECT_EQ(Settings().GetCameraSettings("4").Lens, 2);
    // Fields the panel does not edit are copied back unchanged.
    EXPECT_EQ(Settings().GetCameraSettings("4").Rotation, 90);
    // Lens and display both changed, yet one Apply sends one notice for the channel.
    EXPECT_EQ(relaid, 1);
}

TEST_F(SettingsPanelTest, CancelDiscardsLensEdits) {
    OpenChannels();
    Open();
    panel.ListBox(QSettingsPanel::kLens)->setCurrentIndex(7);
    panel.CancelButton()->click();
    EXPECT_EQ(Settings().GetCameraSettings("4").Lens, 2);
    // Reopening reads the stored settings again, so the lens 7 left in the working copy must not
    // reappear.
    panel.ShowPanel();
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kLens)->currentIndex(), 2);
}

TEST_F(SettingsPanelTest, ShowTitleActsAtOnce) {
    OpenChannels();
    Open();
    QCustomComboBox* titles = panel.ListBox(QSettingsPanel::kTitle);
    titles->setCurrentIndex(1);
    EXPECT_TRUE(panel.ShowTitleBox()->isChecked());
    // Apply is not clicked in this test: the check box works directly on the title chosen in the
    // list, index 1 being "speed", and "plate" must not be touched.
    panel.ShowTitleBox()->setChecked(false);
    EXPECT_FALSE(m_titles[0]->GetTitle("speed")->IsVisible());
    EXPECT_TRUE(m_titles[0]->GetTitle("plate")->IsVisible());
    panel.ShowTitleBox()->setChecked(true);
    EXPECT_TRUE(m_titles[0]->GetTitle("speed")->IsVisible());
}

TEST_F(SettingsPanelTest, WithNoChannelTheListsAreEmptyAndNoCameraIsWritten) {
    Open();
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kCamera)->count(), 0);
    EXPECT_EQ(panel.ListBox(QSettingsPanel::kTitle)->count(), 0);
    // With no camera selected there is no working copy to take this lens, and Apply must not make
    // an entry for a camera that does not exist.
    panel.ListBox(QSettingsPanel::kLens)->setCurrentIndex(4);
    panel.SwitchBox(QSettingsPanel::kDebug)->click();
    panel.ApplyButton()->click();
    EXPECT_TRUE(Settings().CurrentProfile().CamSettings.empty());
    EXPECT_TRUE(panel.WorkingCopies().empty());
}

TEST_F(SettingsPanelTest, SkinnedListsShowTheirTextOnAnEvenDarkField) {
    OpenChannels();
    Open();
    const QList<QCustomComboBox*> lists = panel.findChildren<QCustomComboBox*>();
    // Camera, title, lens, position, display and frame buffer. A further list on the panel changes
    // this count.
    ASSERT_EQ(lists.size(), 6);
    for (QCustomComboBox* list : lists) {
        ASSERT_FALSE(list->Background().normal.cells.isEmpty()) << "skinned";
        // The picture starts out black, so a pixel the list leaves unpainted counts as dark.
        QImage shot(list->size(), QImage::Format_RGB32);
        shot.fill(Qt::black);
        list->render(&shot);
        // Right of the text, up to the box's right margin, nothing but the dark field: the
        // light text must be the only light thing in it.
        const QRect field = list->TextRect();
        const int textEnd = field.left() + list->fontMetrics().horizontalAdvance(list->currentText()) + 2;
        // Makes sure more than 20 pixels of field remain beyond the text; without that the loop
        // below could pass having looked at nothing.
        ASSERT_LT(textEnd, field.right() - 20) << list->currentText().toStdString();
        int light = 0;
        for (int y = field.top(); y <= field.bottom(); ++y)
            for (int x = textEnd; x <= field.right(); ++x) {
                const QColor c = QColor::fromRgb(shot.pixel(x, y));
                // One colour channel above 0x60, 96 of 255, is enough to count a pixel as light,
                // so coloured specks are found as well as white ones.
                if (c.red() > 0x60 || c.green() > 0x60 || c.blue() > 0x60) ++light;
            }
        EXPECT_EQ(light, 0) << list->currentText().toStdString();
    }
}

TEST_F(SettingsPanelTest, MetaObjectSlotsInOrder) {
    const QMetaObject& meta = QSettingsPanel::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QSettingsPanel");
    // methodOffset() is the index of the class's first own method, and the slots must follow from
    // there without a gap. Qt numbers signals before slots, so a Qt signal added to the class
    // would shift them, as would a slot put in between.
    int at = meta.methodOffset();
    for (const char* name : {"onSettingChanged()", "onChooseExportDir()", "currentCameraChanged(int)",
                             "currentTitleChanged(int)", "currentLensChanged(int)", "currentPosChanged(int)",
                             "currentDisplayChanged(int)", "showTitleChanged(int)"})
        EXPECT_EQ(meta.indexOfSlot(name), at++) << name;
}

// ---- the export-task settings panel ----

TEST(ExportTaskSettingsPanel, AnEmptyPrefixOpensAsExportedAndTheChannelCount) {
    PanelApplication();
    QExportTaskSettingsPanel panel;
    panel.Init(nullptr);
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("ExportTaskSettingsPanel")), nullptr);
    EXPECT_EQ(panel.PrefixEdit()->objectName(), "exportPrefixFileName");
    EXPECT_EQ(panel.PrefixEdit()->size(), QSize(190, 20));
    // Two channel ids and no prefix make the panel offer "Exported 2".
    panel.m_task.ChannelIds = {"1", "2"};
    std::vector<std::string> heard;
    // The signal passes the task by reference; the prefix is copied out, so later edits do not
    // change what was heard.
    panel.m_sigTaskChanged.connect([&](Storage::ExportTask& task) { heard.push_back(task.PrefixFileName); });
    panel.ShowPanel();
    EXPECT_EQ(panel.PrefixEdit()->text(), "Exported 2");
    EXPECT_TRUE(panel.ApplyButton()->isEnabled());
    // Unchanged, Apply still hands the task back.
    panel.ApplyButton()->click();
    // The offered text was just a suggestion until now; Apply turns it into the task's prefix.
    EXPECT_EQ(heard, std::vector<std::string>{"Exported 2"});
    panel.ShowPanel();
    panel.PrefixEdit()->setText("");
    EXPECT_FALSE(panel.ApplyButton()->isEnabled());
    panel.PrefixEdit()->setText(QString::fromUtf8("Tür_"));
    panel.ApplyButton()->click();
    // The edit holds Unicode text and the task holds bytes, so the umlaut shows that the way back
    // is UTF-8 as well.
    EXPECT_EQ(heard.back(), "Tür_");
    EXPECT_EQ(panel.m_task.PrefixFileName, "Tür_");
    EXPECT_STREQ(QExportTaskSettingsPanel::staticMetaObject.className(), "QExportTaskSettingsPanel");
    EXPECT_GE(QExportTaskSettingsPanel::staticMetaObject.indexOfSlot("onSettingChanged()"), 0);
}
