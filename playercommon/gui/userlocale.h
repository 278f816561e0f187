#pragma once
// The user's own locale (the one of the empty name) for text that the C++ streams write, such as
// times through a boost.date_time facet. glibc throws for a locale it does not have; then the
// classic locale serves, with the same facet, and that is logged once.
#include <locale>

std::locale UserLocale();

// The user's locale (or the classic one) with facet added; the locale owns the facet.
template <class Facet>
std::locale UserLocaleWith(Facet* facet) {
    return std::locale(UserLocale(), facet);
}
