#pragma once
// Numbers read from text the same way whatever locale the process has set.

namespace linuxhost {

// strtod of the "C" locale: '.' is always the decimal point; text that is no number gives 0.
double ParseDoubleInClassicLocale(const char* text);

}  // namespace linuxhost
