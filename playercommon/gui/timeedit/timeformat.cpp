/*
 * Reduces a locale's long time format to a shape with two-digit parts and derives the matching
 * input mask from it. TimeFormatOf first normalises the format, keeps it if it already fits, and
 * otherwise looks only at whether an AM/PM marker stands before or after the hour. TimeMask goes
 * through TimeFormat as well, so mask and format agree character for character.
 */
#include "gui/timeedit/timeformat.h"

#include <QRegularExpression>

namespace time_edit {
namespace {

// Drops every time-zone token ("t", "tt", ...) with the blank before it and writes every AM/PM
// token ("AP", "ap", "A", "a") as "AP". Quoted literals pass unchanged.
QString Normalized(const QString& format) {
    QString out;
    const int size = format.size();
    for (int i = 0; i < size;) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            int end = format.indexOf(QLatin1Char('\''), i + 1);
            // A quote that is never closed runs to the end of the format.
            if (end < 0) end = size - 1;
            out += format.mid(i, end - i + 1);
            i = end + 1;
        } else if (c == QLatin1Char('t')) {
            while (i < size && format[i] == QLatin1Char('t')) ++i;
            // "h:mm:ss AP t" becomes "h:mm:ss AP"; the blank before the zone would otherwise stay
            // and spoil the match with the expected shape.
            if (out.endsWith(QLatin1Char(' '))) out.chop(1);
        } else if (c == QLatin1Char('a') || c == QLatin1Char('A')) {
            ++i;
            if (i < size && (format[i] == QLatin1Char('p') || format[i] == QLatin1Char('P'))) ++i;
            out += QStringLiteral("AP");
        } else {
            out += c;
            ++i;
        }
    }
    return out.trimmed();
}

}  // namespace

QString TimeFormatOf(const QString& longFormat) {
    const QString rest = Normalized(longFormat);
    static const QRegularExpression shape(QStringLiteral("^(AP )?(h|hh):mm:ss( AP)?$"));
    const QRegularExpressionMatch match = shape.match(rest);
    // A marker at both ends fits no mask, so such a format goes on to the general rule below.
    if (match.hasMatch() && !(match.capturedLength(1) && match.capturedLength(3))) {
        // Without a marker "hh" would still count 0 to 23, but the hour names assume 12 hours.
        if (!match.capturedLength(1) && !match.capturedLength(3)) return QStringLiteral("HH:mm:ss");
        // "h:mm:ss AP" becomes "hh:mm:ss AP".
        QString format = rest;
        // The mask has two hour digits.
        if (!format.contains(QStringLiteral("hh"), Qt::CaseInsensitive)) format.insert(format.indexOf(QLatin1Char('h')), QLatin1Char('h'));
        return format;
    }
    const int marker = rest.indexOf(QStringLiteral("AP"));
    if (marker < 0) return QStringLiteral("HH:mm:ss");
    static const QRegularExpression hour(QStringLiteral("[hH]"));
    const int firstHour = rest.indexOf(hour);
    // Other separators or a missing blank lead here: "APhh:mm:ss" has its marker at 0 and its hour
    // at 2, which gives the front shape. Without any hour, only a marker at the very start counts
    // as front.
    const bool front = firstHour >= 0 ? marker < firstHour : marker == 0;
    return front ? QStringLiteral("AP hh:mm:ss") : QStringLiteral("hh:mm:ss AP");
}

QString TimeFormat(const QLocale& locale) { return TimeFormatOf(locale.timeFormat(QLocale::LongFormat)); }

QString TimeFormat() { return TimeFormat(QLocale::system()); }

QString TimeMask(const QLocale& locale) {
    // The place of "AP" in the format decides where the two letters go, so each mask position lies
    // over the format position it belongs to.
    const int marker = TimeFormat(locale).indexOf(QStringLiteral("AP"));
    if (marker < 0) return QStringLiteral("99:99:99");
    return marker == 0 ? QStringLiteral("AA 99:99:99") : QStringLiteral("99:99:99 AA");
}

QString TimeMask() { return TimeMask(QLocale::system()); }

const QLocale& TextLocale() {
    static const QLocale c = QLocale::c();
    return c;
}

}  // namespace time_edit
