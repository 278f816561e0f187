#include "platform/text/classic_number.h"

#include <locale.h>

#include <cstdlib>

namespace linuxhost {

double ParseDoubleInClassicLocale(const char* text) {
    // Made once and kept: a locale object is safe to share between threads.
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic ? ::strtod_l(text, nullptr, classic) : std::atof(text);
}

}  // namespace linuxhost
