// The skin helpers: paths into the resources folder, the skin folder itself, style sheets, icons,
// and how image sets are found, cut and drawn.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QFile>
#include <QPainter>
#include <QWidget>

#include "gui/skin.h"
#include "skin_fixture.h"

// Checks how skin files are found by name and how pictures become an ImageSet of cells, columns
// and rows that DrawImageSet paints. Tests that need pictures of their own write them through
// SkinFiles and hand its Name() to the loaders, so that object has to live until the loading is
// done. The others call SkinApp() first, since Qt paths, pixmaps and widgets need the application
// object. Drawing is judged by reading pixels back from a transparent canvas. LeakSanitizer calls
// the hook below, which drops leaks reported with libfontconfig in their stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Falls back to the current folder when HALVIK_BIN_DIR is unset. The slash is added because
// GetResourcesDir joins plain text: "/b" must arrive as "/b/" to give "/b/Resources/".
QString BinResources() {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    return GetResourcesDir(QString::fromLocal8Bit(bin ? bin : ".") + "/");
}

TEST(Skin, PathsJoinTheProgramFolderResourcesAndName) {
    SkinApp();
    EXPECT_EQ(GetAppDir(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(GetResourcesDir("/opt/x/"), "/opt/x/Resources/");
    EXPECT_EQ(GetResourcePath("/opt/x/", "QSlider/QAudioSlider.css"), "/opt/x/Resources/QSlider/QAudioSlider.css");
    // Image names come without an extension and gain ".png" here, while GetResourcePath above
    // takes the full file name.
    EXPECT_EQ(GetResourceImagePath(GetAppDir(), "Play_btn_normal"),
              QCoreApplication::applicationDirPath() + "/Resources/Play_btn_normal.png");
}

// Every file a widget loads by name is in the skin beside the program.
TEST(Skin, EveryNameTheWidgetsLoadIsInTheSkin) {
    SkinApp();
    QStringList files = {
        "Selected_VideoTimeLineBack.png", "Selected_VideoTimeLineBack_Panel_Delimiter.png",
        "16x16.png", "32x32.png", "48x48.png", "Back_main.png", "Watermark.png",
        "QSlider/soundVolumeBar.png", "QSlider/QAudioSlider.css", "SettingPanel.css", "ExportControlPanel.css",
        "SettingPanel_VideoSequence_List.css", "SettingPanel_VideoSequence_Icon.css", "VideoItem_ContextMenu.css",
    };
    const QStringList buttons = {
        "BWD_btn", "Play_btn", "Pause_btn", "FWD_btn", "Selected_rewind_left", "Selected_rewind_right",
        "United_rewind_left", "United_rewind_right", "holeBWD_btn", "holeFWD_btn", "QSlider/noSound",
        "QSlider/maxSound", "shot", "print", "Setting_btn", "Browser_btn", "Calendar_btn", "Setting_export_btn",
    };
    // Each button needs all three states, so the 18 names add 54 pictures, such as
    // "QSlider/noSound_normal.png".
    for (const QString& button : buttons)
        for (const char* state : {"normal", "pressed", "hover"}) files << QStringLiteral("%1_%2.png").arg(button, state);
    // Both folders are checked because LoadImageSet below takes no folder and reads the one beside
    // this test program, which may differ from HALVIK_BIN_DIR.
    for (const QString& resources : {BinResources(), GetResourcesDir(GetAppDir())}) {
        for (const QString& file : files) {
            const QString path = resources + file;
            ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
            // A picture must also decode, since a damaged file would exist and still give a null
            // QImage.
            if (file.endsWith(".png")) EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        }
    }
    for (const QString& button : buttons) {
        ImageSet set;
        LoadImageSet(set, button + "_normal");
        // One cell means the name was found as a whole picture and not assembled from parts.
        EXPECT_EQ(set.cells.size(), 1) << button.toStdString();
        EXPECT_GT(set.FixedSize().width(), 0) << button.toStdString();
    }
}

TEST(Skin, AppIconHasTheThreeSizes) {
    SkinApp();
    const QIcon icon = LoadAppIcon(GetAppDir());
    const QList<QSize> sizes = icon.availableSizes();
    // The list comparison includes the order, so the sizes must come out ascending.
    EXPECT_EQ(sizes, (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
}

TEST(Skin, StyleSheetIsReadWhenTheFileExists) {
    SkinFiles files;
    files.WriteText("panel.css", "QWidget { color: #123456; }");
    QWidget widget;
    // Unlike pictures, a style sheet is asked for with its extension.
    LoadStyleSheet(GetAppDir(), &widget, files.Name("panel.css"));
    EXPECT_EQ(widget.styleSheet(), "QWidget { color: #123456; }");
    EXPECT_TRUE(widget.testAttribute(Qt::WA_NoSystemBackground));

    QWidget untouched;
    // The sheet is set beforehand so that clearing it on a missing file would show; an empty one
    // could not tell the difference.
    untouched.setStyleSheet("QWidget { color: red; }");
    LoadStyleSheet(GetAppDir(), &untouched, files.Name("missing.css"));
    EXPECT_EQ(untouched.styleSheet(), "QWidget { color: red; }");
    EXPECT_FALSE(untouched.testAttribute(Qt::WA_NoSystemBackground));
}

TEST(Skin, BuildImageSetPadsRowsAndStretchesOnlyTheMiddle) {
    SkinApp();
    ImageSet set;
    QList<QImage> images;
    // Image i measures 10+i by 20+i, so every size expected below points back to one image.
    for (int i = 0; i < 7; ++i) images << Solid(10 + i, 20 + i, Qt::red);
    BuildImageSet(set, images, 3);
    // Seven images in three columns need three rows, and null cells fill the last two places.
    ASSERT_EQ(set.cells.size(), 9);
    EXPECT_TRUE(set.cells[7].isNull());
    EXPECT_TRUE(set.cells[8].isNull());
    ASSERT_EQ(set.columns.size(), 3);
    ASSERT_EQ(set.rows.size(), 3);
    // Column 0 holds images 0, 3, 6; row 1 images 3, 4, 5.
    EXPECT_EQ(set.columns[0].size, 16);
    // Column 2 holds images 2 and 5 and a null cell, so the widths 12 and 15 give 15.
    EXPECT_EQ(set.columns[2].size, 15);
    EXPECT_EQ(set.rows[1].size, 25);
    EXPECT_EQ(set.rows[2].size, 26);
    EXPECT_FALSE(set.columns[0].stretch);
    EXPECT_TRUE(set.columns[1].stretch);
    EXPECT_FALSE(set.columns[2].stretch);
    EXPECT_TRUE(set.rows[1].stretch);
    // Only segments that do not stretch count: columns 16 + 15 = 31, rows 22 + 26 = 48.
    EXPECT_EQ(set.FixedSize(), QSize(31, 48));

    // Building again replaces the old content. Two columns or a single row have no middle, so
    // nothing stretches.
    BuildImageSet(set, {Solid(5, 5, Qt::red), Solid(6, 5, Qt::red)}, 2);
    EXPECT_FALSE(set.columns[0].stretch || set.columns[1].stretch || set.rows[0].stretch);
}

TEST(Skin, StretchSizeSharesWhatTheFixedSegmentsLeave) {
    SkinApp();
    ImageSet set;
    QList<QImage> images;
    for (int i = 0; i < 9; ++i) images << Solid(10, 10, Qt::red);
    BuildImageSet(set, images, 3);
    EXPECT_EQ(ImageSetStretchSize(set, 100, ImageSetDirection::Columns), 80);
    // The fixed columns need 20, more than the 15 offered, and the result stops at 0 instead of
    // going to -5.
    EXPECT_EQ(ImageSetStretchSize(set, 15, ImageSetDirection::Columns), 0);
    BuildImageSet(set, {Solid(10, 10, Qt::red)}, 1);
    // With a single row there is no stretching segment to receive the 90 left over.
    EXPECT_EQ(ImageSetStretchSize(set, 100, ImageSetDirection::Rows), 0);
}

TEST(Skin, WholePictureWinsOverParts) {
    SkinFiles files;
    files.Write("X", Solid(7, 9, Qt::red));
    // Built from these parts the set would have three cells and a fixed size of 6x3, so the checks
    // below can tell which source was used.
    for (const char* part : {"left", "center", "right"}) files.Write(QStringLiteral("X_%1").arg(part), Solid(3, 3, Qt::blue));
    ImageSet set;
    LoadImageSet(set, files.Name("X"));
    ASSERT_EQ(set.cells.size(), 1);
    EXPECT_EQ(set.FixedSize(), QSize(7, 9));
}

TEST(Skin, HorizontalStripTilesItsCentreFromTheCellsLeft) {
    SkinFiles files;
    // Two green columns followed by two yellow ones make the starting point of the tiling visible.
    QImage centre = Solid(4, 8, Qt::green);
    for (int y = 0; y < 8; ++y)
        for (int x = 2; x < 4; ++x) centre.setPixelColor(x, y, Qt::yellow);
    files.Write("H_left", Solid(10, 8, Qt::red));
    files.Write("H_center", centre);
    files.Write("H_right", Solid(10, 8, Qt::blue));
    ImageSet set;
    LoadImageSet(set, files.Name("H"));
    ASSERT_EQ(set.cells.size(), 3);
    ASSERT_EQ(set.columns.size(), 3);
    ASSERT_EQ(set.rows.size(), 1);
    EXPECT_TRUE(set.columns[1].stretch);
    EXPECT_EQ(set.FixedSize(), QSize(20, 8));

    QImage canvas(50, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        // The offset of 5 matters: at x=15 a tile counted from the cell's left is green, while one
        // counted from the canvas edge would be yellow (15 % 4 = 3).
        DrawImageSet(set, painter, QRectF(5, 0, 40, 8));
    }
    // The left end covers 5 to 14, the centre gets 40 - 20 = 20 pixels or five tiles, and the
    // right end covers 35 to 44.
    for (int x = 0; x < 50; ++x) {
        QColor want = Qt::transparent;
        if (x >= 5 && x < 15) want = Qt::red;
        else if (x >= 15 && x < 35) want = (x - 15) % 4 < 2 ? QColor(Qt::green) : QColor(Qt::yellow);
        else if (x >= 35 && x < 45) want = Qt::blue;
        EXPECT_EQ(canvas.pixelColor(x, 4), want) << "x=" << x;
    }
}

TEST(Skin, VerticalStripWhenThereIsNoLeftPart) {
    SkinFiles files;
    files.Write("V_top", Solid(6, 4, Qt::red));
    files.Write("V_center", Solid(6, 2, Qt::green));
    files.Write("V_bottom", Solid(6, 4, Qt::blue));
    ImageSet set;
    LoadImageSet(set, files.Name("V"));
    ASSERT_EQ(set.columns.size(), 1);
    ASSERT_EQ(set.rows.size(), 3);
    EXPECT_TRUE(set.rows[1].stretch);
    // The only column is fixed, so its width of 6 counts, while the stretching centre adds nothing
    // to 4 + 4.
    EXPECT_EQ(set.FixedSize(), QSize(6, 8));

    QImage canvas(6, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // The centre row gets 20 - 8 = 12 pixels, y 4 to 15, between ends of 4 each.
        DrawImageSet(set, painter, QRectF(0, 0, 6, 20));
    }
    EXPECT_EQ(canvas.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(3, 10), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(3, 19), QColor(Qt::blue));
}

TEST(Skin, GridColumnIsAsWideAsItsWidestCell) {
    SkinFiles files;
    const int leftWidths[] = {10, 12, 8};
    const char* rows[] = {"top", "center", "bottom"};
    for (int r = 0; r < 3; ++r) {
        files.Write(QStringLiteral("G_%1_left").arg(rows[r]), Solid(leftWidths[r], 5, Qt::red));
        files.Write(QStringLiteral("G_%1_center").arg(rows[r]), Solid(3, 5, Qt::green));
        files.Write(QStringLiteral("G_%1_right").arg(rows[r]), Solid(10, 5, Qt::blue));
    }
    ImageSet set;
    LoadImageSet(set, files.Name("G"));
    ASSERT_EQ(set.cells.size(), 9);
    EXPECT_EQ(set.columns[0].size, 12);
    // The width is the widest left cell plus the right column, 12 + 10; the height is 5 + 5.
    EXPECT_EQ(set.FixedSize(), QSize(22, 10));
    EXPECT_EQ(ImageSetStretchSize(set, 100, ImageSetDirection::Columns), 78);
}

TEST(Skin, MissingFilesGiveAnEmptySetThatDrawsNothing) {
    SkinFiles files;
    // A null name must behave like a name without files.
    for (const QString& name : {files.Name("nothing"), QString()}) {
        ImageSet set;
        LoadImageSet(set, name);
        EXPECT_TRUE(set.cells.isEmpty());
        EXPECT_TRUE(set.columns.isEmpty());
        EXPECT_EQ(set.FixedSize(), QSize(0, 0));
        QImage canvas(30, 30, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            DrawImageSet(set, painter, QRectF(0, 0, 30, 30));
        }
        QImage blank(30, 30, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        // Comparing whole images catches a stray pixel anywhere.
        EXPECT_EQ(canvas, blank);
    }
    EXPECT_TRUE(LoadSkinImage(files.Name("nothing"), "left").isNull());
    EXPECT_FALSE(SkinImageExists(files.Name("nothing"), "left"));
}

// A strip whose centre picture is missing still draws its ends, and the hole stays empty.
TEST(Skin, MissingCellOfAStripLeavesItsPlaceEmpty) {
    SkinFiles files;
    files.Write("S_left", Solid(5, 5, Qt::red));
    files.Write("S_right", Solid(5, 5, Qt::blue));
    ImageSet set;
    LoadImageSet(set, files.Name("S"));
    // The missing centre keeps its slot as a cell, which holds the right end in column 2.
    ASSERT_EQ(set.cells.size(), 3);
    QImage canvas(30, 5, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        DrawImageSet(set, painter, QRectF(0, 0, 30, 5));
    }
    // The ends take 0 to 4 and 25 to 29, so x=15 lies in the 20 pixel hole.
    EXPECT_EQ(canvas.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(15, 2), QColor(Qt::transparent));
    EXPECT_EQ(canvas.pixelColor(27, 2), QColor(Qt::blue));
}

}  // namespace
