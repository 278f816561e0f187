#pragma once
// The validator behind the date and time fields: where year, month, day, hour (with its AM/PM
// marker), minute and second stand in the format, which texts keep every part in range, the part
// still being typed at the cursor, stepping a part, and reading the text back.
#include <array>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QValidator>

namespace time_edit {

struct TimeSection {
    // (start, length) of each place the part stands, in the order of its pattern alternatives.
    QList<QPair<int, int>> m_positions;
    // Empty for a numeric part; else the text of each value, indexed by value - m_nMin.
    QStringList m_names;
    int m_nMin = 0;
    int m_nRange = 0;

    QString Text(const QString& input) const;
    // The index of the first name that the text is a prefix of (or that is a prefix of the
    // text), upper-cased; m_nMin - 1 without one.
    int NameIndex(const QString& text) const;
    QString ValueText(int value) const;
    // The part's value in input; readable is false for a numeric part that is not all digits.
    int Value(const QString& input, bool* readable = nullptr) const;
    bool InRange(int value) const { return value >= m_nMin && value <= m_nMin + m_nRange; }
    int Clamped(int value) const;
};

class QTimeValidator : public QValidator {
    Q_OBJECT

public:
    enum Section : int { kYear = 0, kMonth, kDay, kHour, kMinute, kSecond, kMillisecond, kSectionCount };

    explicit QTimeValidator(const QString& format, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    // Steps the part under the cursor by delta, clamped into its range; elsewhere nothing.
    void StepSection(QString& text, int cursor, int delta) const;
    // Parts out of range are clamped, missing ones and invalid combinations come from base.
    QDateTime DateTimeFromText(const QString& text, const QDateTime& base) const;

    const TimeSection& SectionAt(int index) const { return m_sections[index]; }
    const QString& HourFormat() const { return m_hourFormat; }

private:
    State SectionState(const TimeSection& section, const QString& input, int cursor) const;

    std::array<TimeSection, kSectionCount> m_sections;
    QString m_hourFormat;
};

}  // namespace time_edit
