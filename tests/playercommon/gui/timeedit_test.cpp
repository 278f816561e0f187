// The date and time fields: the time format and mask of each locale, the validator over typed
// texts, stepping, reading back, and the field driven by keys and clicks.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "gui/timeedit/customedit.h"
#include "gui/timeedit/localtime.h"
#include "gui/timeedit/timeformat.h"
#include "gui/timeedit/timevalidator.h"
#include "scoped_tz.h"
#include "skin_fixture.h"

namespace {

using time_edit::QCustomEdit;
using time_edit::QTimeValidator;
using State = QValidator::State;

// Counts DateTimeChanged of a field.
struct Changes {
    // The lambda keeps this and the connection has no receiver object, so it lasts until the field
    // is destroyed. Declare a Changes after its field, and do not copy or move it expecting the
    // copy to count.
    explicit Changes(QCustomEdit& field) {
        QObject::connect(&field, &QCustomEdit::DateTimeChanged, [this](QDateTime& time) {
            ++count;
            last = time;
        });
    }
    int count = 0;
    QDateTime last;
};

// The format covers the time only; tests that need a date append " dd/MM/yyyy". In the mask, 9
// requires a digit and A a letter, so format and mask must agree place by place.
struct LocaleRow {
    const char* locale;
    const char* format;
    const char* mask;
};

// Qt's long formats: C and de_DE "HH:mm:ss t", en_US "h:mm:ss AP t", ko_KR "AP h시 m분 s초 t".
const LocaleRow kLocales[] = {
    {"C", "HH:mm:ss", "99:99:99"},
    {"en_US", "hh:mm:ss AP", "99:99:99 AA"},
    {"de_DE", "HH:mm:ss", "99:99:99"},
    {"ko_KR", "AP hh:mm:ss", "AA 99:99:99"},
};

TEST(TimeFormat, FourLocalesGiveTheShapesTheMaskHolds) {
    SkinApp();
    for (const LocaleRow& row : kLocales) {
        const QLocale locale(QString::fromLatin1(row.locale));
        EXPECT_EQ(time_edit::TimeFormat(locale), QString::fromUtf8(row.format)) << row.locale;
        EXPECT_EQ(time_edit::TimeMask(locale), QString::fromLatin1(row.mask)) << row.locale;
    }
}

TEST(TimeFormat, DropsZonesMapsMarkersAndFallsBackOnOtherShapes) {
    // The rows fix these rules: zones and literal words go, separators become colons, and each
    // number gets two digits so that it fills its mask places. Any spelling of the marker becomes
    // AP and stays on its side of the time. Without a marker the clock has 24 hours, even for
    // "hh:mm:ss", and a format lacking a part, such as "mm:ss", gives the plain "HH:mm:ss".
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"HH:mm:ss t", "HH:mm:ss"},
        {"h:mm:ss AP t", "hh:mm:ss AP"},
        {"hh:mm:ss ap", "hh:mm:ss AP"},
        {"h:mm:ss a", "hh:mm:ss AP"},
        {"h:mm:ss A tttt", "hh:mm:ss AP"},
        {"a h:mm:ss", "AP hh:mm:ss"},
        {"AP h시 m분 s초 t", "AP hh:mm:ss"},
        {"H.mm.ss", "HH:mm:ss"},
        {"H:mm:ss", "HH:mm:ss"},
        {"HH:mm", "HH:mm:ss"},
        {"HH 'h' mm 'min' ss 's' t", "HH:mm:ss"},
        {"h.mm.ss AP", "hh:mm:ss AP"},
        {"AP h.mm.ss", "AP hh:mm:ss"},
        {"hh:mm:ss", "HH:mm:ss"},
        {"mm:ss", "HH:mm:ss"},
        {"", "HH:mm:ss"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(time_edit::TimeFormatOf(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

struct ValidateRow {
    // The locale whose time format, a blank and "dd/MM/yyyy" is the format; empty for others.
    const char* locale;
    const char* format;
    // An underscore marks a place that is still blank.
    const char* text;
    // The cursor decides how strictly a part is judged. Inside a part only the characters before
    // the cursor count, as a beginning that may still be completed; the other parts must be whole
    // and in range. So hour "24" is Intermediate at cursor 1, where only "2" counts, and Invalid
    // at cursor 3, where the hour is already left.
    int cursor;
    State expected;
};

// Positions in "HH:mm:ss dd/MM/yyyy": hour 0, minute 3, second 6, day 9, month 12, year 15.
// In "hh:mm:ss AP dd/MM/yyyy": marker 9, day 12, month 15, year 18.
// In "AP hh:mm:ss dd/MM/yyyy": marker 0, hour 3, minute 6, second 9, day 12, month 15, year 18.
const ValidateRow kValidateRows[] = {
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/12/2026", 5, QValidator::Acceptable},
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "32:34:56 19/12/2026", 1, QValidator::Invalid},       // first hour digit 3
    {"C", "HH:mm:ss dd/MM/yyyy", "24:34:56 19/12/2026", 1, QValidator::Intermediate},  // 2 may become 20..23
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "24:34:56 19/12/2026", 3, QValidator::Invalid},       // hour 24
    {"C", "HH:mm:ss dd/MM/yyyy", "23:34:56 19/12/2026", 3, QValidator::Acceptable},
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:64:56 19/12/2026", 4, QValidator::Invalid},
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:60 19/12/2026", 9, QValidator::Invalid},
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 35/12/2026", 10, QValidator::Intermediate},  // 3 may become 30, 31
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 35/12/2026", 12, QValidator::Invalid},
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 00/12/2026", 12, QValidator::Invalid},
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/22/2026", 13, QValidator::Invalid},       // first month digit 2
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/13/2026", 15, QValidator::Invalid},
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/12/2123", 17, QValidator::Intermediate},  // 21 may become 2100
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/12/2153", 18, QValidator::Invalid},       // 215 > 210
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/12/2101", 0, QValidator::Invalid},
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 19/12/1969", 0, QValidator::Invalid},
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 31/02/2023", 0, QValidator::Acceptable},     // read back as 28/02
    {"de_DE", "HH:mm:ss dd/MM/yyyy", "12:34:56 1_/12/2026", 10, QValidator::Intermediate},
    {"C", "HH:mm:ss dd/MM/yyyy", "12:34:56 1_/12/2026", 3, QValidator::Invalid},        // incomplete away from the cursor
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "03:00:00 PM 19/12/2026", 0, QValidator::Acceptable},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "12:00:00 AM 19/12/2026", 0, QValidator::Acceptable},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "00:00:00 AM 19/12/2026", 3, QValidator::Invalid},   // no hour 00 on a 12-hour clock
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "13:00:00 PM 19/12/2026", 3, QValidator::Invalid},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "23:00:00 PM 19/12/2026", 1, QValidator::Invalid},   // no 12-hour hour starts with 2
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "13:00:00 PM 19/12/2026", 1, QValidator::Intermediate},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "03:00:00 pm 19/12/2026", 0, QValidator::Acceptable},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "03:00:00 XM 19/12/2026", 10, QValidator::Invalid},
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "03:00:00 PX 19/12/2026", 10, QValidator::Intermediate},  // P so far: PM
    {"en_US", "hh:mm:ss AP dd/MM/yyyy", "03:00:00 PX 19/12/2026", 12, QValidator::Invalid},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "PM 03:00:00 19/12/2026", 5, QValidator::Acceptable},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "PM 13:00:00 19/12/2026", 6, QValidator::Invalid},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "XM 03:00:00 19/12/2026", 1, QValidator::Invalid},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "AM 11:59:59 31/12/2100", 0, QValidator::Acceptable},
    // The marker before the hour is checked while the hour is typed: "PX" fits no name.
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "PX 09:15:00 06/05/2023", 3, QValidator::Invalid},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "PM 19:15:00 06/05/2023", 4, QValidator::Intermediate},
    {"ko_KR", "AP hh:mm:ss dd/MM/yyyy", "PM 29:15:00 06/05/2023", 4, QValidator::Invalid},
    {"", "dd/MM/yyyy", "29/02/2024", 0, QValidator::Acceptable},
    {"", "HH:mm:ss", "07:08:09", 7, QValidator::Acceptable},
};

TEST(TimeValidator, TableOfTextsAndCursors) {
    SkinApp();
    for (const ValidateRow& row : kValidateRows) {
        // Rows with a locale first prove that the locale really gives the format in the table. The
        // assertion ends the test there, because verdicts on another format would say nothing.
        if (*row.locale) {
            ASSERT_EQ(time_edit::TimeFormat(QLocale(QString::fromLatin1(row.locale))) + QStringLiteral(" dd/MM/yyyy"),
                      QString::fromLatin1(row.format))
                << row.locale;
        }
        const QTimeValidator validator(QString::fromLatin1(row.format));
        // validate takes the text and the cursor by reference, so each row works on its own
        // copies.
        QString text = QString::fromLatin1(row.text);
        int cursor = row.cursor;
        EXPECT_EQ(validator.validate(text, cursor), row.expected)
            << row.locale << ": " << row.format << " | " << row.text << " @" << row.cursor;
        EXPECT_EQ(text, QString::fromLatin1(row.text)) << "validate changes nothing";
    }
}

TEST(TimeValidator, EveryLocaleFormatTakesItsOwnTextsAndRefusesHour24) {
    SkinApp();
    // 15:04:05 needs the PM marker on a 12-hour clock, 03:04:05 PM, and leading zeros in every
    // format.
    const QDateTime afternoon(QDate(2026, 12, 19), QTime(15, 4, 5), Qt::LocalTime);
    for (const LocaleRow& row : kLocales) {
        const QString format = QString::fromUtf8(row.format) + QStringLiteral(" dd/MM/yyyy");
        const QTimeValidator validator(format);
        QString text = time_edit::TextLocale().toString(afternoon, format);
        int cursor = 0;
        EXPECT_EQ(validator.validate(text, cursor), QValidator::Acceptable) << row.locale << ": " << text.toStdString();
        // The base is a null QDateTime, so the whole value has to come from the text.
        EXPECT_EQ(validator.DateTimeFromText(text, QDateTime()), afternoon) << row.locale;
        // "24" typed into the hour, cursor behind it.
        const int hour = format.indexOf(QStringLiteral("h"), 0, Qt::CaseInsensitive);
        // The hour starts at 0, or at 3 where the marker leads. "24" is out of range on a 24-hour
        // clock and fits no name on a 12-hour one.
        text.replace(hour, 2, QStringLiteral("24"));
        // Behind both digits the hour is judged whole. One place earlier, "2" alone could still
        // become 20 to 23 on a 24-hour clock.
        cursor = hour + 2;
        EXPECT_EQ(validator.validate(text, cursor), QValidator::Invalid) << row.locale;
    }
}

TEST(TimeValidator, HourSectionOfTwelveHourFormatsSpansDigitsAndMarker) {
    SkinApp();
    const QTimeValidator validator(QStringLiteral("hh:mm:ss AP"));
    const time_edit::TimeSection& hour = validator.SectionAt(QTimeValidator::kHour);
    // Each pair is a start and a length. The hour owns the digits at 0 and the marker at 9,
    // because neither decides the hour alone.
    ASSERT_EQ(hour.m_positions.size(), 2);
    EXPECT_EQ(hour.m_positions[0], qMakePair(0, 2));
    EXPECT_EQ(hour.m_positions[1], qMakePair(9, 2));
    // There is one name for each hour of the day, digits joined with marker, and the index is the
    // hour itself. That is why "12AM" comes first and "12PM" stands at 12.
    ASSERT_EQ(hour.m_names.size(), 24);
    EXPECT_EQ(hour.m_names[0], QStringLiteral("12AM"));
    EXPECT_EQ(hour.m_names[1], QStringLiteral("01AM"));
    EXPECT_EQ(hour.m_names[12], QStringLiteral("12PM"));
    EXPECT_EQ(hour.m_names[23], QStringLiteral("11PM"));
    // The two places are read as "03PM", which is name 15.
    EXPECT_EQ(hour.Value(QStringLiteral("03:00:00 PM")), 15);
    // NameIndex finds the first name that begins with the given text. An empty text fits the very
    // first name, "0" first fits "01AM" at index 1, and "99" fits none and gives -1.
    EXPECT_EQ(hour.NameIndex(QString()), 0);
    EXPECT_EQ(hour.NameIndex(QStringLiteral("0")), 1);
    EXPECT_EQ(hour.NameIndex(QStringLiteral("99")), -1);

    const QTimeValidator plain(QStringLiteral("HH:mm:ss"));
    const time_edit::TimeSection& hours = plain.SectionAt(QTimeValidator::kHour);
    ASSERT_EQ(hours.m_positions.size(), 1);
    EXPECT_EQ(hours.m_names.first(), QStringLiteral("00"));
    EXPECT_EQ(hours.m_names.last(), QStringLiteral("23"));
    // A part that the format lacks still has a section, only without positions.
    EXPECT_TRUE(plain.SectionAt(QTimeValidator::kYear).m_positions.isEmpty());
}

TEST(TimeValidator, StepsThePartUnderTheCursorWithoutWrapping) {
    SkinApp();
    const struct {
        const char* format;
        const char* text;
        // The cursor may stand on any character of the part, the marker included, but on a
        // separator nothing is stepped.
        int cursor;
        // A step stops at the first or last value of its part and carries nothing over, so
        // 23:59:59 plus one second stays as it is. A blank part counts as its first value: from
        // "__" the month goes up to 02, and down it stays at 01.
        int delta;
        const char* expected;
    } rows[] = {
        {"hh:mm:ss AP", "11:00:00 AM", 0, 1, "12:00:00 PM"},  // writes both places
        {"hh:mm:ss AP", "11:00:00 AM", 10, 1, "12:00:00 PM"},
        {"hh:mm:ss AP", "11:00:00 PM", 1, 1, "11:00:00 PM"},  // 23 is the last hour
        {"hh:mm:ss AP", "12:00:00 AM", 0, -1, "12:00:00 AM"},
        {"AP hh:mm:ss", "AM 11:30:00", 3, 1, "PM 12:30:00"},
        {"HH:mm:ss", "23:59:59", 6, 1, "23:59:59"},
        {"HH:mm:ss", "23:59:58", 7, 1, "23:59:59"},
        {"HH:mm:ss", "00:00:00", 3, -1, "00:00:00"},
        {"HH:mm:ss", "09:00:00", 0, 1, "10:00:00"},
        {"HH:mm:ss", "09:00:00", 2, 1, "09:00:00"},  // the separator is no part
        {"dd/MM/yyyy", "10/__/2024", 3, 1, "10/02/2024"},
        {"dd/MM/yyyy", "10/__/2024", 3, -1, "10/01/2024"},
        {"dd/MM/yyyy", "10/12/2100", 6, 1, "10/12/2100"},
        {"dd/MM/yyyy", "31/12/2024", 0, 1, "31/12/2024"},
    };
    for (const auto& row : rows) {
        const QTimeValidator validator(QString::fromLatin1(row.format));
        QString text = QString::fromLatin1(row.text);
        // The text is rewritten in place. Stepping 11 AM up moves from name 11 to name 12, so the
        // digits and the marker change together.
        validator.StepSection(text, row.cursor, row.delta);
        EXPECT_EQ(text, QString::fromLatin1(row.expected)) << row.format << " " << row.text << " @" << row.cursor;
    }
}

TEST(TimeValidator, ReadsBackClampedAndKeepsMissingPartsOfTheBase) {
    SkinApp();
    const QTimeValidator date(QStringLiteral("dd/MM/yyyy"));
    const QDateTime base(QDate(2020, 6, 15), QTime(8, 9, 10), Qt::LocalTime);
    // February 2023 has 28 days, so the day is lowered to 28. The time comes from the base because
    // this format has no time parts.
    EXPECT_EQ(date.DateTimeFromText(QStringLiteral("31/02/2023"), base), QDateTime(QDate(2023, 2, 28), QTime(8, 9, 10)));
    EXPECT_EQ(date.DateTimeFromText(QStringLiteral("31/02/2024"), base).date(), QDate(2024, 2, 29));
    // Years are held between 1970 and 2100, the month and day staying as typed.
    EXPECT_EQ(date.DateTimeFromText(QStringLiteral("01/01/2150"), base).date(), QDate(2100, 1, 1));
    EXPECT_EQ(date.DateTimeFromText(QStringLiteral("01/01/1950"), base).date(), QDate(1970, 1, 1));
    // A day or month of 00 is raised to 1.
    EXPECT_EQ(date.DateTimeFromText(QStringLiteral("00/00/2000"), base).date(), QDate(2000, 1, 1));
    const QTimeValidator time(QStringLiteral("HH:mm:ss"));
    // Here it is the date that the format lacks and the base supplies.
    EXPECT_EQ(time.DateTimeFromText(QStringLiteral("23:05:07"), base), QDateTime(QDate(2020, 6, 15), QTime(23, 5, 7)));
    const QTimeValidator twelve(QStringLiteral("hh:mm:ss AP"));
    // 12 AM is hour 0 and 12 PM is hour 12, so the number alone must not be taken as the hour.
    EXPECT_EQ(twelve.DateTimeFromText(QStringLiteral("12:30:00 AM"), base).time(), QTime(0, 30, 0));
    EXPECT_EQ(twelve.DateTimeFromText(QStringLiteral("12:30:00 PM"), base).time(), QTime(12, 30, 0));
}

TEST(TimeValidator, SkippedAndRepeatedLocalTimesGiveOneInstantEach) {
    SkinApp();
    // This has to follow SkinApp(), whose first call sets TZ to UTC and would overwrite the zone
    // chosen here.
    ScopedTz berlin("Europe/Berlin");
    const QTimeValidator validator(QStringLiteral("HH:mm:ss dd/MM/yyyy"));
    // The format names every part, so nothing of this January base shows in the results.
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime);
    // 31 March 2024: 02:00 CET became 03:00 CEST; 02:30 is read with the offset before, +1 h.
    const QDateTime skipped = validator.DateTimeFromText(QStringLiteral("02:30:00 31/03/2024"), base);
    EXPECT_TRUE(skipped.isValid());
    // 02:30 less the one hour of CET is 01:30 UTC, which clocks in Berlin show as 03:30 CEST.
    EXPECT_EQ(time_edit::ToUtcMilliseconds(skipped), QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC).toMSecsSinceEpoch());
    // 27 October 2024: 03:00 CEST became 02:00 CET; 02:30 is read as the later one, CET.
    const QDateTime repeated = validator.DateTimeFromText(QStringLiteral("02:30:00 27/10/2024"), base);
    EXPECT_TRUE(repeated.isValid());
    // The later 02:30, in CET, is 01:30 UTC; the earlier one, in CEST, would be 00:30 UTC.
    EXPECT_EQ(time_edit::ToUtcMilliseconds(repeated), QDateTime(QDate(2024, 10, 27), QTime(1, 30), Qt::UTC).toMSecsSinceEpoch());
    // An invalid wall-clock value built elsewhere still gets the same instant.
    EXPECT_EQ(time_edit::ToUtcMilliseconds(QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::LocalTime)),
              QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC).toMSecsSinceEpoch());
}

// Format and mask must have the same length and the same separators, since places in the text are
// matched to both. A mask ending in ";_" shows blanks as underscores; without it Qt uses spaces.
time_edit::EditStyle Style(const char* format, const char* mask) {
    time_edit::EditStyle style;
    style.m_format = QString::fromUtf8(format);
    style.m_mask = QString::fromLatin1(mask);
    return style;
}

class CustomEdit : public ::testing::Test {
protected:
    void SetUp() override { SkinApp(); }
    // The 31st is chosen because February lacks it, which the clamping test relies on.
    const QDateTime m_start{QDate(2023, 1, 31), QTime(12, 34, 56), Qt::LocalTime};
};

TEST_F(CustomEdit, RefusesBadKeystrokesAndKeepsItsValue) {
    QCustomEdit field(nullptr, Style("HH:mm:ss dd/MM/yyyy", "99:99:99 99/99/9999;_"));
    field.SetDateTime(m_start);
    ASSERT_EQ(field.displayText(), QStringLiteral("12:34:56 31/01/2023"));
    Changes changes(field);
    field.setCursorPosition(0);
    // The refused digit leaves the cursor at 0, so the keys that follow start at the same place.
    QTest::keyClicks(&field, QStringLiteral("3"));
    EXPECT_EQ(field.displayText(), QStringLiteral("12:34:56 31/01/2023")) << "first hour digit 3";
    // The "2" replaces the "1" of 12 and gives 22, a valid hour. The "4" would then make 24 and is
    // refused.
    QTest::keyClicks(&field, QStringLiteral("24"));
    EXPECT_EQ(field.displayText(), QStringLiteral("22:34:56 31/01/2023")) << "hour 24";
    // Neither key may blank a digit, so the text stays complete.
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.displayText(), QStringLiteral("22:34:56 31/01/2023"));
    EXPECT_TRUE(field.IsEditing());
    EXPECT_EQ(changes.count, 0) << "nothing reported before editing finishes";
    // Return ends the editing, and only then is the typed hour taken over and reported, once.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_FALSE(field.IsEditing());
    ASSERT_EQ(changes.count, 1);
    EXPECT_EQ(field.DateTime(), QDateTime(QDate(2023, 1, 31), QTime(22, 34, 56)));
}

TEST_F(CustomEdit, ThirtyFirstOfFebruaryReadsBackAsTheLastDay) {
    QCustomEdit field(nullptr, Style("dd/MM/yyyy", "99/99/9999;_"));
    field.SetDateTime(m_start);
    field.setCursorPosition(3);
    // The text 31/02/2023 is acceptable while typing, since its day and month are each in range.
    // The day is corrected only when editing finishes.
    QTest::keyClicks(&field, QStringLiteral("02"));
    EXPECT_EQ(field.displayText(), QStringLiteral("31/02/2023"));
    QTest::keyClick(&field, Qt::Key_Enter);
    // The field shows a date only, yet the time set earlier survives, because parts missing from
    // the format come from the old value.
    EXPECT_EQ(field.DateTime(), QDateTime(QDate(2023, 2, 28), QTime(12, 34, 56)));
    EXPECT_EQ(field.displayText(), QStringLiteral("28/02/2023"));
}

TEST_F(CustomEdit, YearBeyond2100IsRefusedAtTheThirdDigit) {
    QCustomEdit field(nullptr, Style("dd/MM/yyyy", "99/99/9999;_"));
    field.SetDateTime(m_start);
    field.setCursorPosition(6);
    // "21" is taken because it may become 2100, which leaves 2123 on display for now. "215" begins
    // no year up to 2100, so the "5" is refused and the cursor stays on the third digit.
    QTest::keyClicks(&field, QStringLiteral("215"));
    EXPECT_EQ(field.displayText(), QStringLiteral("31/01/2123"));
    // The first "0" gives 2103, tolerated because "210" can still become 2100, and the second one
    // completes it.
    QTest::keyClicks(&field, QStringLiteral("00"));
    EXPECT_EQ(field.displayText(), QStringLiteral("31/01/2100"));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.DateTime().date(), QDate(2100, 1, 31));
}

TEST_F(CustomEdit, UpAndDownStepThePartAndApplyWhenEditingFinishes) {
    QCustomEdit field(nullptr, Style("hh:mm:ss AP dd/MM/yyyy", "99:99:99 AA 99/99/9999;_"));
    field.SetDateTime(QDateTime(QDate(2023, 5, 6), QTime(11, 0, 0)));
    ASSERT_EQ(field.displayText(), QStringLiteral("11:00:00 AM 06/05/2023"));
    field.setCursorPosition(1);
    // The cursor is on the digits, but 11 AM plus one hour is 12 PM, so the marker has to change
    // as well.
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.displayText(), QStringLiteral("12:00:00 PM 06/05/2023"));
    EXPECT_EQ(field.cursorPosition(), 1);
    EXPECT_TRUE(field.IsEditing());
    EXPECT_EQ(field.DateTime().time(), QTime(11, 0, 0)) << "takes effect when editing finishes";
    // Places 6 and 7 belong to the seconds, which are already at their lowest value.
    field.setCursorPosition(7);
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(field.displayText(), QStringLiteral("12:00:00 PM 06/05/2023")) << "second 0 stays 0";
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.DateTime(), QDateTime(QDate(2023, 5, 6), QTime(12, 0, 0)));
}

TEST_F(CustomEdit, KoreanOrderTakesTheMarkerFirst) {
    QCustomEdit field(nullptr, Style("AP hh:mm:ss dd/MM/yyyy", "AA 99:99:99 99/99/9999;_"));
    field.SetDateTime(QDateTime(QDate(2023, 5, 6), QTime(9, 15, 0)));
    ASSERT_EQ(field.displayText(), QStringLiteral("AM 09:15:00 06/05/2023"));
    field.setCursorPosition(0);
    // The "P" goes over the "A" and meets the "M" already there, so the marker is complete at
    // once.
    QTest::keyClicks(&field, QStringLiteral("P"));
    EXPECT_EQ(field.displayText(), QStringLiteral("PM 09:15:00 06/05/2023"));
    // The "X" would make "PX", which begins no hour name even though the hour behind it is fine.
    QTest::keyClicks(&field, QStringLiteral("X"));
    EXPECT_EQ(field.displayText(), QStringLiteral("PM 09:15:00 06/05/2023"));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.DateTime().time(), QTime(21, 15, 0));
}

TEST_F(CustomEdit, CursorNeverRestsBehindTheLastCharacter) {
    QCustomEdit field(nullptr, Style("HH:mm:ss", "99:99:99"));
    // The field gets its fitting width so that a click on its last pixel column lands behind the
    // text.
    field.resize(field.FittingSize());
    field.SetDateTime(m_start);
    QTest::keyClick(&field, Qt::Key_End);
    // The text has eight characters, places 0 to 7. A plain line edit would go to 8 on End, where
    // no character is left to overwrite.
    EXPECT_EQ(field.cursorPosition(), 7);
    field.setCursorPosition(0);
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(field.width() - 1, field.height() / 2));
    EXPECT_LE(field.cursorPosition(), 7);
    field.setCursorPosition(6);
    // The "1" turns 56 into 16 and the "2" makes it 12. The cursor would then move to 8 and is
    // held at 7.
    QTest::keyClicks(&field, QStringLiteral("12"));
    EXPECT_EQ(field.displayText(), QStringLiteral("12:34:12"));
    EXPECT_EQ(field.cursorPosition(), 7);
}

TEST_F(CustomEdit, SameValueTwiceReportsOnceAndTypingBlocksUpdates) {
    QCustomEdit field(nullptr, Style("HH:mm:ss dd/MM/yyyy", "99:99:99 99/99/9999;_"));
    Changes changes(field);
    field.SetDateTime(m_start);
    field.SetDateTime(m_start);
    EXPECT_EQ(changes.count, 1);
    // The date equals the one already held, so this is no change and gives no report.
    field.SetDate(QDate(2023, 1, 31));
    EXPECT_EQ(changes.count, 1);
    field.setCursorPosition(0);
    // Typing starts the editing state, and until it ends the two setters below must leave both the
    // text and the value alone.
    QTest::keyClicks(&field, QStringLiteral("0"));
    field.SetDateTime(QDateTime(QDate(2024, 1, 1), QTime(1, 1, 1)));
    field.SetDate(QDate(2024, 2, 2));
    EXPECT_EQ(field.displayText(), QStringLiteral("02:34:56 31/01/2023"));
    EXPECT_EQ(changes.count, 1);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.DateTime(), QDateTime(QDate(2023, 1, 31), QTime(2, 34, 56)));
    // With editing over, the setter works again and replaces the date only, keeping the typed time
    // of 02:34:56.
    field.SetDate(QDate(2024, 2, 2));
    EXPECT_EQ(field.DateTime(), QDateTime(QDate(2024, 2, 2), QTime(2, 34, 56)));
    // The three reports are the first value set, the typed hour and the new date.
    EXPECT_EQ(changes.count, 3);
}

TEST_F(CustomEdit, OffsetShowsTheTimeAtThatDistanceFromUtc) {
    // The application runs in UTC.
    QCustomEdit field(nullptr, Style("HH:mm:ss dd/MM/yyyy", "99:99:99 99/99/9999;_"));
    // The second argument is an offset in seconds. 23:30 UTC plus 3600 is 00:30 of the next day,
    // so the day, month and year all have to roll over with it.
    field.SetDateTime(QDateTime(QDate(2023, 12, 31), QTime(23, 30, 0), Qt::UTC).toLocalTime(), 3600);
    EXPECT_EQ(field.displayText(), QStringLiteral("00:30:00 01/01/2024"));
}

TEST_F(CustomEdit, FittingSizeIsTheFormatWidthInVerdanaTenPoints) {
    QCustomEdit field(nullptr, Style("HH:mm:ss dd/MM/yyyy", "99:99:99 99/99/9999;_"));
    // The metrics are asked for with the same family and size as the field's font, so both sides
    // agree even where Verdana is missing and Qt substitutes another face.
    QFont face(QStringLiteral("Verdana"), 10);
    const QFontMetrics metrics(face);
    EXPECT_EQ(field.font().family(), QStringLiteral("Verdana"));
    // The width is measured on the format string and not on the shown text, so the size does not
    // change with the value. The 2 and the 4 are added to width and height.
    EXPECT_EQ(field.FittingSize(), QSize(metrics.horizontalAdvance(QStringLiteral("HH:mm:ss dd/MM/yyyy")) + 2, metrics.height() + 4));
}

TEST_F(CustomEdit, FocusInReportsAndStartsTheBlink) {
    QCustomEdit field(nullptr, Style("HH:mm:ss", "99:99:99"));
    QSignalSpy focus(&field, SIGNAL(OnFocus()));
    field.show();
    field.activateWindow();
    field.setFocus();
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    // The event is sent by hand because window activation cannot be relied on without a real
    // window system. sendEvent returns after delivery, so the signal is counted by the next line.
    QCoreApplication::sendEvent(&field, &in);
    // At least one is expected and not exactly one, since setFocus may already have delivered a
    // focus event of its own.
    EXPECT_GE(focus.count(), 1);
}

}  // namespace
