// The skinned combo box and the camera selector: filling, exact and case-sensitive selection,
// elision of long names, the popup's place, and the skin states.
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractItemView>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPointer>
#include <QListView>
#include <QStyleOptionComboBox>
#include <QTest>

#include "gui/cameraselectorpanel.h"
#include "gui/customcombobox.h"
#include "skin_fixture.h"

namespace {

// Holds one panel per test and the names it reports. The slot is connected in SetUp, after the
// panel is built, so picked holds only what the test itself causes.
class CameraSelector : public ::testing::Test {
protected:
    void SetUp() override {
        panel.m_sigCameraSelected.connect([this](const std::wstring& name) { picked.push_back(name); });
    }

    // The application before the panel.
    QApplication& app = SkinApp();
    QCameraSelectorPanel panel;
    std::vector<std::wstring> picked;
};

TEST_F(CameraSelector, FixedSizesAndNames) {
    QCustomComboBox* box = panel.ComboBox();
    EXPECT_EQ(box->size(), QSize(185, 30));
    EXPECT_EQ(box->minimumSize(), box->maximumSize());
    EXPECT_EQ(box->objectName(), QStringLiteral("CameraComboBox"));
    EXPECT_EQ(box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(box->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(box->view()->textElideMode(), Qt::ElideRight);
    EXPECT_TRUE(box->PopupAbove());
    EXPECT_TRUE(box->Background().normal.cells.isEmpty()) << "the panel's box is not skinned";
    EXPECT_FALSE(box->styleSheet().isEmpty()) << "CameraSelector.qss from the resources";
    EXPECT_EQ(box->font().styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);
    EXPECT_EQ(panel.minimumWidth(), 200);
    EXPECT_EQ(panel.maximumWidth(), 200);
    // qobject_cast to an interface gives null unless the class lists it in Q_INTERFACES, so this
    // checks the declaration as well as the inheritance.
    EXPECT_EQ(qobject_cast<ICameraSelector*>(&panel), static_cast<ICameraSelector*>(&panel));
}

TEST_F(CameraSelector, EmptyListLeavesAnEmptyBox) {
    panel.SetCameras({L"Gate", L"Yard"});
    picked.clear();
    panel.SetCameras({});
    EXPECT_EQ(panel.ComboBox()->count(), 0);
    EXPECT_EQ(panel.ComboBox()->currentText(), QString());
    // Emptying a filled box is reported once, as an empty name, because there is no current camera
    // any more.
    EXPECT_EQ(picked, std::vector<std::wstring>{L""});
}

TEST_F(CameraSelector, FillingReportsTheEmptyThenTheFirstName) {
    panel.SetCameras({L"Gate", L"Yard", L"Kamera Süd"});
    EXPECT_EQ(panel.ComboBox()->count(), 3);
    EXPECT_EQ(panel.ComboBox()->itemText(2), QStringLiteral("Kamera Süd"));
    // The box was empty before, so the first fill reports only the first name, which becomes
    // current as soon as it is added.
    EXPECT_EQ(picked, std::vector<std::wstring>{L"Gate"});
    picked.clear();
    panel.SetCameras({L"Lobby"});
    // A refill empties the box first. With Gate current, that gives an empty name and then Lobby,
    // so a listener must cope with the empty one in between.
    EXPECT_EQ(picked, (std::vector<std::wstring>{L"", L"Lobby"}));
}

TEST_F(CameraSelector, SelectingIsExactAndCaseSensitive) {
    panel.SetCameras({L"Gate", L"Yard", L"yard"});
    picked.clear();
    panel.SelectCamera(L"Gate");
    EXPECT_TRUE(picked.empty()) << "the current name fires nothing";
    // Each of these would be found by a looser search: YARD when case is ignored, Yar as a prefix.
    // Nowhere matches nothing at all. A failed search has to leave the selection at index 0 and
    // report nothing.
    panel.SelectCamera(L"YARD");
    panel.SelectCamera(L"Yar");
    panel.SelectCamera(L"Nowhere");
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(panel.ComboBox()->currentIndex(), 0);
    panel.SelectCamera(L"yard");
    // Yard at index 1 and yard at index 2 differ only in case, so index 2 proves that the search
    // passed over the first.
    EXPECT_EQ(picked, std::vector<std::wstring>{L"yard"});
    EXPECT_EQ(panel.ComboBox()->currentIndex(), 2);
}

TEST_F(CameraSelector, ComboBoxIsCentredInThePanel) {
    panel.resize(200, panel.height());
    // Qt holds back the resize event of a widget that is not shown, so it is sent by hand to make
    // the panel place its box. In whole numbers the box lands at x = (200 - 185) / 2 = 7.
    QResizeEvent resize(panel.size(), QSize());
    QCoreApplication::sendEvent(&panel, &resize);
    EXPECT_EQ(panel.ComboBox()->pos(), QPoint((200 - 185) / 2, (panel.height() - 30) / 2));
}

TEST(CameraSelectorInAScene, GoesWithTheSceneOrLeavesItsProxyEmpty) {
    SkinApp();
    {
        QGraphicsScene scene;
        // Here the test owns the panel and destroys it while the scene still holds the proxy. The
        // proxy must let go of its widget, or the scene would later delete it a second time.
        auto panel = std::make_unique<QCameraSelectorPanel>();
        QGraphicsProxyWidget* proxy = scene.addWidget(panel.get());
        ASSERT_EQ(panel->graphicsProxyWidget(), proxy);
        panel.reset();
        EXPECT_EQ(proxy->widget(), nullptr);
    }
    {
        // The scene deletes its proxy and the proxy the panel.
        QGraphicsScene scene;
        // QPointer only watches and does not own. An owning pointer here would delete the panel
        // again after the scene had done so.
        QPointer<QCameraSelectorPanel> panel = new QCameraSelectorPanel();
        scene.addWidget(panel);
        panel->SetCameras({L"Gate"});
        scene.clear();
        EXPECT_TRUE(panel.isNull());
    }
}

TEST(CustomComboBox, LongNamesAreElidedOnTheRightInTheBox) {
    SkinApp();
    QWidget host;
    QCustomComboBox box(&host, false, true);
    ASSERT_FALSE(box.Background().normal.cells.isEmpty()) << "skin pictures Combobox_*";
    // The text starts at column 7 and is 185 - 7 - 15 = 163 wide, so it ends at column 169.
    // Columns 170 to 184 stay free of text, and the picture comparisons below rely on that split.
    EXPECT_EQ(box.TextRect(), QRect(7, 7, 185 - 7 - 15, 30 - 14));
    QImage empty(box.size(), QImage::Format_ARGB32);
    // A new QImage has undefined contents. Both pictures start from the same white so that they
    // can differ only by the drawn name.
    empty.fill(Qt::white);
    box.render(&empty);
    const QString longName = QStringLiteral("Parking deck level three, north-east ramp, camera 17");
    box.addItem(longName);
    QImage shot(box.size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    box.render(&shot);
    EXPECT_NE(shot, empty) << "the name is drawn";
    // Nothing of the text right of its rectangle: the last 15 columns are the bare picture.
    EXPECT_EQ(shot.copy(185 - 15, 0, 15, 30), empty.copy(185 - 15, 0, 15, 30));
    // And the text reaches close to that edge: it was cut, not dropped.
    EXPECT_NE(shot.copy(185 - 40, 7, 25, 16), empty.copy(185 - 40, 7, 25, 16));
}

TEST_F(CameraSelector, LongNamesAreElidedInThePanelsBoxAndList) {
    const std::wstring longName = L"Parking deck level three, north-east ramp, camera 17";
    panel.SetCameras({longName});
    QCustomComboBox* box = panel.ComboBox();
    EXPECT_EQ(box->view()->textElideMode(), Qt::ElideRight);
    QImage shot(box->size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    box->render(&shot);
    // The same box holding the name already cut with an ellipsis looks the same.
    QStyleOptionComboBox option;
    option.initFrom(box);
    // The style itself says where the text goes, so the expected cut follows the font and style
    // sheet in use and not a fixed number of pixels.
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const QString cut = box->fontMetrics().elidedText(QString::fromStdWString(longName), Qt::ElideRight, field.width() - 2);
    // Were the name short enough to fit, both pictures would show the same full text and the
    // comparison at the end would prove nothing.
    ASSERT_NE(cut, QString::fromStdWString(longName));
    ASSERT_TRUE(cut.endsWith(QChar(0x2026)));
    panel.SetCameras({cut.toStdWString()});
    QImage expected(box->size(), QImage::Format_ARGB32);
    expected.fill(Qt::white);
    box->render(&expected);
    EXPECT_EQ(shot, expected);
}

TEST(CustomComboBox, SkinnedBoxPaintsItsStatePictures) {
    SkinApp();
    QWidget host;
    QCustomComboBox box(&host, false, true);
    ASSERT_FALSE(box.Background().normal.cells.isEmpty()) << "skin pictures Combobox_*";
    QImage shot(box.size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    box.render(&shot);
    // The first cell covers the top left corner, so its pixel (1, 1) must turn up at the same
    // place in the box.
    EXPECT_EQ(shot.pixel(1, 1), box.Background().normal.cells.first().pixel(1, 1));
    box.showPopup();
    EXPECT_TRUE(box.IsPopupOpen());
    QImage open(box.size(), QImage::Format_ARGB32);
    open.fill(Qt::white);
    box.render(&open);
    EXPECT_EQ(open.pixel(1, 1), box.Background().pressed.cells.first().pixel(1, 1)) << "pressed while the list is open";
    box.hidePopup();
    EXPECT_FALSE(box.IsPopupOpen());
    // Without a skin it paints as a plain combo box.
    QCustomComboBox plain(&host, false, false);
    EXPECT_TRUE(plain.Background().hover.cells.isEmpty());
}

TEST(CustomComboBox, PopupOpensAboveOrTwoPixelsLower) {
    SkinApp();
    for (const bool above : {false, true}) {
        QWidget host;
        host.setGeometry(300, 500, 400, 100);
        QCustomComboBox box(&host, above, false);
        box.move(10, 40);
        for (int i = 0; i < 5; ++i) box.addItem(QStringLiteral("Camera %1").arg(i));
        host.show();
        // The qualified call goes past the override and opens the list where Qt itself would put
        // it. That place is the reference for the check below, so no screen or style metrics are
        // needed.
        box.QComboBox::showPopup();
        QWidget* popup = box.view()->window();
        const QPoint qtPlace = popup->pos();
        const int popupHeight = popup->height();
        // Closed again so that the override starts from a closed list. The popup window is the
        // same object both times, so the pointer stays good.
        box.QComboBox::hidePopup();
        box.showPopup();
        EXPECT_EQ(popup->pos().x(), qtPlace.x());
        // If Qt puts a list 100 high at y = 570 under a box 30 high, opening above gives 570 - 30
        // - 100 = 440, so the list ends where the box begins. Opening below gives 572.
        EXPECT_EQ(popup->pos().y(), above ? qtPlace.y() - box.height() - popupHeight : qtPlace.y() + 2) << above;
        box.hidePopup();
    }
}

}  // namespace
