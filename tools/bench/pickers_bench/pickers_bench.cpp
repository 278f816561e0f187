// pickers_bench: 1,000 edits typed with QTest::keyClicks into the time field ("HH:mm:ss", its
// validator and mask) beside a plain QLineEdit with the input mask "99:99:99", in the same run;
// and one frame of the calendar painted while it scrolls, offscreen.
// Goals: the time field <= 2x the plain line edit; a calendar frame <= 4 ms.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "gui/customcalendar.h"
#include "gui/timeedit/customedit.h"
#include "tools/bench/common/bench_timing.h"

namespace {

constexpr int kEdits = 1000;

// The digits of edit i: a valid time, different each time.
QString Digits(int i) { return QString::asprintf("%02d%02d%02d", i % 24, (i * 7) % 60, (i * 13) % 60); }

double TypeEdits(QLineEdit& edit) {
    const auto start = bench::Clock::now();
    for (int i = 0; i < kEdits; ++i) {
        edit.setCursorPosition(0);
        QTest::keyClicks(&edit, Digits(i));
        QTest::keyClick(&edit, Qt::Key_Return);
    }
    return bench::Ms(bench::Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 0);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;

    time_edit::EditStyle style;
    style.m_format = QStringLiteral("HH:mm:ss");
    style.m_mask = QStringLiteral("99:99:99");
    time_edit::QCustomEdit field(nullptr, style);
    QLineEdit plain;
    plain.setInputMask(QStringLiteral("99:99:99"));
    plain.setText(QStringLiteral("00:00:00"));
    // Warm both up once.
    TypeEdits(field);
    TypeEdits(plain);
    std::vector<double> fieldTimes, plainTimes;
    for (int r = 0; r < runs; ++r) {
        plainTimes.push_back(TypeEdits(plain));
        fieldTimes.push_back(TypeEdits(field));
    }
    const double fieldMs = bench::Median(fieldTimes);
    const double plainMs = bench::Median(plainTimes);
    const bool typedRight = field.displayText() == plain.displayText();
    std::printf("typing %d edits: time field %.1f ms, plain masked QLineEdit %.1f ms, ratio %.2f (goal <= 2.00)%s\n", kEdits,
                fieldMs, plainMs, fieldMs / plainMs, typedRight ? "" : "  [texts differ!]");

    QCustomCalendar calendar;
    const int first = static_cast<int>(QDate(2024, 3, 4).toJulianDay());
    calendar.SetDays({{first, 4}, {first + 14, 11}, {first + 400, 20}}, first);
    calendar.show();
    QImage frame(calendar.size(), QImage::Format_ARGB32_Premultiplied);
    // Half-way positions, as in a glide between pages and rows.
    int step = 0;
    const double frameMs = bench::MedianMs(200 * runs, [&] {
        ++step;
        calendar.SetScroll(2024 + (step % 100) / 100.0, 3 + (step % 37) * 0.27);
        frame.fill(Qt::black);
        calendar.render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    });
    std::printf("calendar frame while scrolling: %.3f ms median (goal <= 4 ms)\n", frameMs);
    return 0;
}
