// Printing one picture through the print preview, caught by a zero-time single shot that makes the
// dialog draw its page on a PDF printer; pdfinfo counts the pages and pdftoppm shows where the
// picture landed. The flat progress bar follows its value.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include "gui/customprint.h"
#include "gui/customprogressbar.h"
#include "play_controls_fixture.h"

namespace fs = std::filesystem;

namespace {

// findExecutable gives an empty string for a program that is not on the PATH.
bool Have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Blocks until the tool ends, for 60 seconds at most, and then kills it. Only standard output
// comes back and the exit code is not looked at, so a tool that fails to start just yields an
// empty string.
std::string RunTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000)) process.kill();
    return process.readAllStandardOutput().toStdString();
}

class Print : public testing::Test {
protected:
    void SetUp() override {
        SkinApp();
        // GTEST_SKIP returns from SetUp at once, so folder is still empty when TearDown runs. The
        // process id in the folder name keeps test processes running side by side apart.
        if (!Have("pdfinfo") || !Have("pdftoppm")) GTEST_SKIP() << "pdfinfo or pdftoppm missing (Debian package poppler-utils)";
        folder = fs::temp_directory_path() / ("lv-print-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        pdf = QString::fromStdString((folder / "page.pdf").string());
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    // Runs the production preview; the single shot hands the dialog our PDF printer and closes it.
    void PrintThroughThePreview(const QImage& picture) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageOrientation(QPageLayout::Portrait);
        bool caught = false;
        // Armed before RunPrintPreview, because that call blocks in the dialog's own event loop.
        // The zero timeout fires once that loop runs, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            caught = true;
            // The slots connected to the signal draw straight onto the PDF printer before emit
            // returns, so the page is complete when reject ends the modal loop.
            emit dialog->paintRequested(&printer);
            dialog->reject();
        });
        QCustomPrint print(picture);
        RunPrintPreview(print, nullptr);
        ASSERT_TRUE(caught) << "the preview dialog was not modal";
        ASSERT_TRUE(fs::exists(pdf.toStdString()));
    }
    // "Pages:" of pdfinfo; -1 when it is not there.
    int Pages() {
        const QString info = QString::fromStdString(RunTool("pdfinfo", {pdf}));
        // With MultilineOption, ^ and $ match at each line; without it they would match only at
        // the ends of the whole output.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                                             QRegularExpression::MultilineOption).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // At 20 dpi an A4 page is about 165 x 234 pixels, few enough to scan one by one. -singlefile
    // writes page.png without a page number. If nothing was written, the image is null, which the
    // tests check first.
    QImage Page() {
        RunTool("pdftoppm", {"-r", "20", "-png", "-singlefile", pdf, QString::fromStdString((folder / "page").string())});
        return QImage(QString::fromStdString((folder / "page.png").string()));
    }
    fs::path folder;
    QString pdf;
};

// Strict enough to reject a half-blended edge: red over white gives about (255, 128, 128), which
// is neither Reddish nor White.
bool Reddish(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool White(QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; }

TEST_F(Print, LandscapePictureFillsThePageWidthAtTheTopOnOnePage) {
    QImage picture(800, 400, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    PrintThroughThePreview(picture);
    EXPECT_EQ(Pages(), 1) << RunTool("pdfinfo", {pdf});
    const QImage page = Page();
    ASSERT_FALSE(page.isNull());
    ASSERT_GT(page.height(), page.width()) << "portrait page";
    // The printable area is the page less Qt's default margins (under 10 px at 20 dpi).
    const int w = page.width(), h = page.height();
    // Without any red in the middle column top ends at h, and the assertion below stops the test
    // before top + 2 is read outside the image.
    int top = 0;
    while (top < h && !Reddish(page.pixel(w / 2, top))) ++top;
    ASSERT_LE(top, 10) << "the picture sits at the top";
    // Scanned two rows below the top edge, clear of a row that may be blended with the white
    // margin.
    int left = 0;
    while (left < w && !Reddish(page.pixel(left, top + 2))) ++left;
    int right = w - 1;
    while (right > 0 && !Reddish(page.pixel(right, top + 2))) --right;
    EXPECT_LE(left, 10) << "at the left";
    // The last column is w - 1, so w - 11 allows the same 10 pixels of margin as on the left.
    EXPECT_GE(right, w - 11) << "full page width";
    int bottom = top;
    while (bottom < h && Reddish(page.pixel(w / 2, bottom))) ++bottom;
    // bottom is one past the last red row, while left and right are both red columns, hence the +
    // 1. The picture is 2:1, so 156 columns of red, for example, should be 78 rows high, give or
    // take 3.
    EXPECT_NEAR(bottom - top, (right - left + 1) / 2.0, 3) << "the aspect ratio is kept";
    // Starts 3 rows lower to skip the blended edge, then samples every fifth pixel.
    for (int y = bottom + 3; y < h; y += 5)
        for (int x = 0; x < w; x += 5) ASSERT_TRUE(White(page.pixel(x, y))) << x << "," << y << ": the lower part is white";
}

// A null image has no size to scale by, yet the job must still produce one page, and a blank one.
TEST_F(Print, NullPicturePrintsAnEmptyPage) {
    PrintThroughThePreview(QImage());
    EXPECT_EQ(Pages(), 1) << RunTool("pdfinfo", {pdf});
    const QImage page = Page();
    ASSERT_FALSE(page.isNull());
    for (int y = 0; y < page.height(); y += 3)
        for (int x = 0; x < page.width(); x += 3) ASSERT_TRUE(White(page.pixel(x, y))) << x << "," << y;
}

// indexOfSlot returns -1 for an unknown signature. These names are looked up at run time, so
// renaming a slot would still compile but break invokeMethod calls.
TEST(PrintMetaObject, SlotsByName) {
    EXPECT_GE(QCustomPrint::staticMetaObject.indexOfSlot("printPreview(QPrinter*)"), 0);
    EXPECT_STREQ(QCustomPrint::staticMetaObject.className(), "QCustomPrint");
    EXPECT_GE(QCustomProgressBar::staticMetaObject.indexOfSlot("reset()"), 0);
    EXPECT_GE(QCustomProgressBar::staticMetaObject.indexOfSlot("setValue(int)"), 0);
    EXPECT_STREQ(QCustomProgressBar::staticMetaObject.superClass()->className(), "QFrame");
}

TEST(ProgressBar, BarWidthFollowsTheValue) {
    SkinApp();
    QCustomProgressBar bar;
    // Shown first, because Qt holds back the resize event of a hidden widget until it is shown.
    bar.show();
    bar.resize(200, 10);
    bar.setValue(50);
    EXPECT_EQ(bar.m_pBar->geometry(), QRect(0, 0, 100, 10));
    QMetaObject::invokeMethod(&bar, "reset");
    EXPECT_EQ(bar.Value(), 0);
    EXPECT_EQ(bar.m_pBar->width(), 0);
    QMetaObject::invokeMethod(&bar, "setValue", Q_ARG(int, 33));
    EXPECT_EQ(bar.m_pBar->geometry(), QRect(0, 0, 66, 10));
    // A resize alone must lay the bar out again from the kept value: 33 percent of 300 is 99.
    bar.resize(300, 8);
    EXPECT_EQ(bar.m_pBar->geometry(), QRect(0, 0, 99, 8));
}

}  // namespace
