#pragma once
// The time part of the date and time fields, taken from the locale's long time format and brought
// into one of the three shapes the field's mask can hold: "HH:mm:ss", "hh:mm:ss AP" or
// "AP hh:mm:ss". The AM/PM marker is always written in Latin letters ("AM", "PM"), since the mask
// takes letters A to Z there.
#include <QLocale>
#include <QString>

namespace time_edit {

// longFormat: a Qt time format as QLocale::timeFormat(QLocale::LongFormat) gives it.
QString TimeFormatOf(const QString& longFormat);
QString TimeFormat(const QLocale& locale);
// Of QLocale::system().
QString TimeFormat();
// "99:99:99", "99:99:99 AA" or "AA 99:99:99", after where TimeFormat puts "AP".
QString TimeMask(const QLocale& locale);
QString TimeMask();
// The locale that writes the field texts, whatever the system's: Latin AM/PM, Arabic digits.
const QLocale& TextLocale();

}  // namespace time_edit
