// The calendar in a real window: ui-gallery --show calendar on Xvfb, a click by xdotool at the
// centre of a day cell worked out from the calendar's geometry, the day reported on standard
// output and the selection mark seen in an x11grab screenshot of that cell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Geometry of the calendar: cells 28 x 20, the day grid's top-left corner at (73, 50).
constexpr int kCellWidth = 28, kCellHeight = 20, kGridLeft = 73, kGridTop = 50;

// The gallery's calendar shows March 2024 at rest: March runs from row 8 (1 March, a Friday; 1
// January 2024 is a Monday, so row r starts on day 7 r of the year) to row 12 (31 March, a
// Sunday); its centre row 10.5 is the middle of the seven rows shown, so row 7 (Monday 19
// February) is at the top. 20 March, a Wednesday, is in row 11: the fifth row, third column.
constexpr int kRow = 11 - 7, kColumn = 2;
// The first selection, 4 March: row 9, first column.
constexpr int kOldRow = 9 - 7, kOldColumn = 0;

QPoint CellTopLeft(int row, int column) { return QPoint(kGridLeft + kCellWidth * column, kGridTop + kCellHeight * row); }

std::string RunProgram(const QString& program, const QStringList& args, int* status = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool finished = process.waitForFinished(60000);
    if (status) *status = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll().toStdString();
}

// Reads lines until one starts with prefix; empty after the deadline.
QString WaitForLine(QProcess& process, const QString& prefix, int timeoutMs, QString* everything) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            *everything += line + QLatin1Char('\n');
            if (line.startsWith(prefix)) return line;
        }
        if (process.state() == QProcess::NotRunning) break;
        process.waitForReadyRead(200);
    }
    return QString();
}

bool IsBlue(QRgb pixel) {
    return std::abs(qRed(pixel) - 32) <= 4 && std::abs(qGreen(pixel) - 118) <= 4 && std::abs(qBlue(pixel) - 204) <= 4;
}

TEST(UiGalleryCalendarXvfb, ClickOnADayCellSelectsThatDay) {
    const char* gallery = std::getenv("HALVIK_UI_GALLERY");
    ASSERT_NE(gallery, nullptr) << "HALVIK_UI_GALLERY names the ui-gallery program";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "xdotool or ffmpeg is not installed (Debian packages xdotool, ffmpeg)";
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    ASSERT_FALSE(display.isEmpty()) << "runs under xvfb-run";

    QProcess shown;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    shown.setProcessEnvironment(environment);
    shown.setProcessChannelMode(QProcess::SeparateChannels);
    shown.setReadChannel(QProcess::StandardOutput);
    shown.start(QString::fromLocal8Bit(gallery), {QStringLiteral("--show"), QStringLiteral("calendar")});
    ASSERT_TRUE(shown.waitForStarted(30000));
    QString output;
    const QString placed = WaitForLine(shown, QStringLiteral("window "), 60000, &output);
    ASSERT_FALSE(placed.isEmpty()) << "no window; output:\n" << output.toStdString() << shown.readAllStandardError().toStdString();
    const QStringList parts = placed.split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 5) << placed.toStdString();
    const QPoint origin(parts[1].toInt(), parts[2].toInt());
    EXPECT_EQ(QSize(parts[3].toInt(), parts[4].toInt()), QSize(270, 191));
    std::printf("calendar window at (%d, %d)\n", origin.x(), origin.y());

    const QPoint centre = origin + CellTopLeft(kRow, kColumn) + QPoint(kCellWidth / 2, kCellHeight / 2);
    int status = 0;
    RunProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                                    QString::number(centre.y())}, &status);
    ASSERT_EQ(status, 0);
    RunProgram(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}, &status);
    ASSERT_EQ(status, 0);
    const QString selected = WaitForLine(shown, QStringLiteral("DateSelected "), 30000, &output);
    EXPECT_EQ(selected, QStringLiteral("DateSelected 2024-03-20")) << output.toStdString();

    // The pointer onto the month strip, off the grid: no hover mark is left over the day.
    const QPoint aside = origin + QPoint(10, 100);
    RunProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(aside.x()),
                                    QString::number(aside.y())}, &status);
    ASSERT_EQ(status, 0);

    const QString folder = QString::fromLocal8Bit(qgetenv("HALVIK_SHOT_DIR"));
    QDir().mkpath(folder.isEmpty() ? QDir::tempPath() : folder);
    const QString shot = QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath(QStringLiteral("ui-gallery-calendar.png"));
    // The repaint may lag behind the report: grab again until the mark is there, a few seconds at most.
    const QPoint markPixel = origin + CellTopLeft(kRow, kColumn) + QPoint(3, 3);
    const QPoint oldPixel = origin + CellTopLeft(kOldRow, kOldColumn) + QPoint(3, 3);
    QImage image;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        RunProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                      QStringLiteral("x11grab"), QStringLiteral("-draw_mouse"), QStringLiteral("0"),
                                      QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"), display,
                                      QStringLiteral("-frames:v"), QStringLiteral("1"), shot},
            &status);
        ASSERT_EQ(status, 0) << "x11grab";
        ASSERT_TRUE(image.load(shot)) << shot.toStdString();
        if (IsBlue(image.pixel(markPixel)) && !IsBlue(image.pixel(oldPixel))) break;
    }
    std::printf("screenshot %s\n", shot.toUtf8().constData());
    const QRgb mark = image.pixel(markPixel);
    EXPECT_TRUE(IsBlue(mark)) << "cell of 20 March: " << std::hex << mark;
    // The whole cell inside its outline is blue but for its number in the middle.
    for (const QPoint corner : {QPoint(2, 2), QPoint(kCellWidth - 2, 2), QPoint(2, kCellHeight - 2), QPoint(kCellWidth - 2, kCellHeight - 2)})
        EXPECT_TRUE(IsBlue(image.pixel(origin + CellTopLeft(kRow, kColumn) + corner))) << corner.x() << "," << corner.y();
    EXPECT_FALSE(IsBlue(image.pixel(oldPixel))) << "the mark left 4 March";
    // Its neighbours carry no mark.
    EXPECT_FALSE(IsBlue(image.pixel(origin + CellTopLeft(kRow, kColumn + 1) + QPoint(3, 3))));
    EXPECT_FALSE(IsBlue(image.pixel(origin + CellTopLeft(kRow + 1, kColumn) + QPoint(3, 3))));

    shown.terminate();
    if (!shown.waitForFinished(10000)) shown.kill();
    shown.waitForFinished(10000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
