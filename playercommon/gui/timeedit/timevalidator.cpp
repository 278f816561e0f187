/*
 * Locates each part of a date and time format by its position and uses these positions to check,
 * step and read text laid out in the same way. The constructor sets positions and value ranges
 * once; the text must keep the layout of that format, since parts are found by position alone.
 * validate judges unfinished input, StepSection rewrites one part in place, and DateTimeFromText
 * forces each part into its range to build a date-time. The hour is handled through a list of 24
 * names, so that hour digits and AM/PM marker act as one value.
 */
#include "gui/timeedit/timevalidator.h"

#include <algorithm>

#include <QTime>

#include "gui/timeedit/localtime.h"
#include "gui/timeedit/timeformat.h"

namespace time_edit {
namespace {

// Accepts plain digits only. On failure value may hold the digits read so far, so callers must
// look at the result first.
bool ReadNumber(const QString& text, int& value) {
    value = 0;
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

}  // namespace

// Joins the pieces in the order of m_positions, not in the order of the text: with "AP hh:mm:ss"
// the text "PM 03:00:00" gives "03PM" for the hour, the same form as its names.
QString TimeSection::Text(const QString& input) const {
    QString text;
    for (const auto& [start, length] : m_positions) text += input.mid(start, length);
    return text;
}

// Compares only as many characters as both texts have, so a shortened text finds the first name
// that begins with it. The index serves directly as the value, because the named part, the hour,
// starts at 0. Without a match the result lies one below the range, which range checks reject and
// Clamped turns into the lowest value.
int TimeSection::NameIndex(const QString& text) const {
    const QString upper = text.toUpper();
    for (int i = 0; i < m_names.size(); ++i) {
        const int n = std::min(upper.size(), m_names[i].size());
        if (upper.left(n) == m_names[i].left(n).toUpper()) return i;
    }
    return m_nMin - 1;
}

QString TimeSection::ValueText(int value) const {
    if (!m_names.isEmpty()) {
        const int index = value - m_nMin;
        return index >= 0 && index < m_names.size() ? m_names[index] : QString();
    }
    // Numbers are padded to the width of their place in the format: 7 becomes "07" for a two-digit
    // month.
    const int width = m_positions.isEmpty() ? 0 : m_positions.first().second;
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

int TimeSection::Value(const QString& input, bool* readable) const {
    if (!m_names.isEmpty()) {
        // Names report a failure through an out-of-range value, not through this flag.
        if (readable) *readable = true;
        return NameIndex(Text(input));
    }
    int value = 0;
    const bool ok = ReadNumber(Text(input), value);
    if (readable) *readable = ok;
    return ok ? value : 0;
}

int TimeSection::Clamped(int value) const { return std::clamp(value, m_nMin, m_nMin + m_nRange); }

QTimeValidator::QTimeValidator(const QString& format, QObject* parent) : QValidator(parent) {
    static const int kMin[kSectionCount] = {1970, 1, 1, 0, 0, 0, 0};
    // Distances from the lowest to the highest value, not counts: 1970 + 130 allows years up to
    // 2100, and 1 + 11 months up to 12.
    static const int kRange[kSectionCount] = {130, 11, 30, 23, 59, 59, 0};
    const QStringList parts = QStringLiteral("yyyy||MM||dd||hh|AP||mm||ss").split(QStringLiteral("||"));
    for (int i = 0; i < kSectionCount; ++i) {
        TimeSection& section = m_sections[i];
        section.m_nMin = kMin[i];
        section.m_nRange = kRange[i];
        QString part = i < parts.size() ? parts[i] : QString();
        if (i == kHour) {
            // With "hh" the names are "12AM", "01AM" ... "11PM". Otherwise the part turns into
            // "HH|AP", the names are "00" to "23", and a format without "AP" gives the marker no
            // position.
            if (format.contains(QStringLiteral("hh"))) {
                m_hourFormat = QString(part).remove(QLatin1Char('|'));
            } else {
                const int bar = part.indexOf(QLatin1Char('|'));
                part = part.left(bar).toUpper() + part.mid(bar);
                m_hourFormat = part.left(part.indexOf(QLatin1Char('|')));
            }
            for (int h = 0; h < 24; ++h) section.m_names << TextLocale().toString(QTime(h, 0, 0), m_hourFormat);
        }
        // Alternatives are stored in the order hour, marker, which Text, SectionState and
        // StepSection rely on when they line pieces up with a name. Whatever the format lacks gets
        // no position, and a section without positions accepts any input.
        for (const QString& alternative : part.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const int at = format.indexOf(alternative);
            if (at >= 0) section.m_positions.append({at, alternative.size()});
        }
    }
}

void QTimeValidator::fixup(QString&) const {}

QValidator::State QTimeValidator::SectionState(const TimeSection& section, const QString& input, int cursor) const {
    if (section.m_positions.isEmpty()) return Acceptable;
    bool readable = false;
    const int value = section.Value(input, &readable);
    if (readable && section.InRange(value)) return Acceptable;
    // A part still being typed at the cursor passes while what it holds can still become valid.
    if (section.m_names.isEmpty()) {
        const auto& [start, length] = section.m_positions.first();
        if (cursor < start || cursor >= start + length) return Invalid;
        const QString typed = input.mid(start, cursor - start);
        int number = 0, lo = 0, hi = 0;
        const int k = typed.size();
        if (!ReadNumber(typed, number)) return Invalid;
        // Compares the typed digits with equally many leading digits of the lowest and highest
        // value. For months, 01 to 12, one digit may lie between 0 and 1: "1" can still become
        // valid, "2" cannot.
        ReadNumber(section.ValueText(section.m_nMin).left(k), lo);
        ReadNumber(section.ValueText(section.m_nMin + section.m_nRange).left(k), hi);
        return number >= lo && number <= hi ? Intermediate : Invalid;
    }
    // A named part (the hour with its marker) may stand in two places. Each place must agree with
    // some name: the place at the cursor up to the cursor, every other place as a whole, also when
    // it comes after the cursor's place in the name (the marker before the hour).
    bool cursorInside = false;
    for (const auto& [start, length] : section.m_positions) cursorInside = cursorInside || (cursor >= start && cursor < start + length);
    if (!cursorInside) return Invalid;
    for (const QString& name : section.m_names) {
        bool fits = true;
        int offset = 0;
        for (const auto& [start, length] : section.m_positions) {
            const bool here = cursor >= start && cursor < start + length;
            const QString piece = input.mid(start, here ? cursor - start : length).toUpper();
            fits = fits && name.mid(offset, piece.size()).toUpper() == piece;
            // Advances by the full length even if only a piece up to the cursor was compared, so
            // the marker is looked up at offset 2 of "03PM" wherever it stands in the text.
            offset += length;
        }
        if (fits) return Intermediate;
    }
    return Invalid;
}

QValidator::State QTimeValidator::validate(QString& input, int& pos) const {
    State result = Acceptable;
    for (const TimeSection& section : m_sections) {
        // QValidator orders its states Invalid, Intermediate, Acceptable, so the minimum is the
        // worst state of the sections so far.
        result = std::min(result, SectionState(section, input, pos));
        if (result == Invalid) break;
    }
    return result;
}

void QTimeValidator::StepSection(QString& text, int cursor, int delta) const {
    for (const TimeSection& section : m_sections) {
        const bool under = std::any_of(section.m_positions.begin(), section.m_positions.end(), [&](const auto& p) {
            return p.first <= cursor && cursor < p.first + p.second;
        });
        // On a separator no section matches and the text stays as it is.
        if (!under) continue;
        // The inner clamp gives unreadable or out-of-range text a valid start; the outer one stops
        // at the ends. Minute 59 stepped up stays 59, without wrapping or carrying into the hour.
        const int value = section.Clamped(section.Clamped(section.Value(text)) + delta);
        const QString digits = section.ValueText(value);
        int taken = 0;
        // All places of the section are rewritten, whichever holds the cursor: one step up from
        // "11AM" gives "12PM", hour and marker together. Each piece is replaced by one of equal
        // length, so the positions of the other sections stay right.
        for (const auto& [start, length] : section.m_positions) {
            if (start + length > text.size()) text = text.leftJustified(start + length, QLatin1Char(' '));
            text.replace(start, length, digits.mid(taken, length).leftJustified(length, QLatin1Char(' ')));
            taken += length;
        }
        return;
    }
}

QDateTime QTimeValidator::DateTimeFromText(const QString& text, const QDateTime& base) const {
    auto part = [&](int index, int fallback) {
        // A part the format does not show comes from base; a shown one is forced into its range,
        // so unreadable digits end up as the lowest value.
        const TimeSection& section = m_sections[index];
        return section.m_positions.isEmpty() ? fallback : section.Clamped(section.Value(text));
    };
    const int year = part(kYear, base.date().year());
    const int month = part(kMonth, base.date().month());
    int day = part(kDay, base.date().day());
    const QDate first(year, month, 1);
    // The day range allows 31 for every month, so it is cut to the real length here: 31/02/2023
    // becomes 28/02/2023. Year and month must be known first.
    if (first.isValid()) day = std::min(day, first.daysInMonth());
    const int second = part(kSecond, base.time().second());
    const int minute = part(kMinute, base.time().minute());
    const int hour = part(kHour, base.time().hour());
    // Milliseconds are dropped, as the text does not show them.
    QTime time(hour, minute, second, 0);
    if (!time.isValid()) time = base.time();
    QDate date(year, month, day);
    if (!date.isValid()) date = base.date();
    // LocalDateTime also settles wall-clock times that the zone skips or repeats.
    return LocalDateTime(date, time);
}

}  // namespace time_edit
