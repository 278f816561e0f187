// The user's C++ locale: a locale glibc lacks gives the classic one, with the facet still added.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "gui/userlocale.h"

namespace {

// Sets LC_ALL for one test and puts the old value back afterwards.
class ScopedLcAll {
public:
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    explicit ScopedLcAll(const char* name) {
        if (const char* old = std::getenv("LC_ALL")) m_old = old, m_had = true;
        ::setenv("LC_ALL", name, 1);
    }
    ~ScopedLcAll() {
        // m_had tells an LC_ALL that was unset from one set to an empty string, so an unset
        // variable is removed again.
        if (m_had) ::setenv("LC_ALL", m_old.c_str(), 1); else ::unsetenv("LC_ALL");
    }
    // A copy would restore the variable a second time, at the end of its own lifetime.
    ScopedLcAll(const ScopedLcAll&) = delete;
    ScopedLcAll& operator=(const ScopedLcAll&) = delete;

private:
    std::string m_old;
    bool m_had = false;
};

std::string Written(const std::locale& locale) {
    std::ostringstream text;
    text.imbue(locale);
    text << boost::posix_time::ptime(boost::gregorian::date(2024, 3, 31), boost::posix_time::hours(2) + boost::posix_time::minutes(30));
    return text.str();
}

TEST(UserLocale, LocaleGlibcLacksFallsBackToClassicWithTheFacet) {
    ScopedLcAll missing("xx_YY.UTF-8");
    // std::locale("") reads the environment, so the throw proves that the lines below really take
    // the fallback.
    EXPECT_THROW(std::locale(""), std::runtime_error) << "the name must be one glibc does not have";
    std::locale locale;
    EXPECT_NO_THROW(locale = UserLocale());
    EXPECT_EQ(locale, std::locale::classic());
    // Twice: the fallback is logged once, and answers the same.
    EXPECT_EQ(UserLocale(), std::locale::classic());
    const std::locale withFacet = UserLocaleWith(new boost::posix_time::time_facet("%d.%m.%Y %H:%M"));
    EXPECT_EQ(Written(withFacet), "31.03.2024 02:30");
}

TEST(UserLocale, InstalledLocalesAreUsed) {
    for (const char* name : {"C", "en_US.UTF-8", "de_DE.UTF-8", "ko_KR.UTF-8"}) {
        ScopedLcAll set(name);
        bool installed = true;
        try {
            // Constructing the locale is the test for being installed: it throws runtime_error
            // when the name is unknown.
            std::locale probe("");
        } catch (const std::runtime_error&) {
            installed = false;
        }
        if (!installed) {
            std::printf("locale %s is not installed (Debian package locales-all)\n", name);
            continue;
        }
        const std::locale locale = UserLocaleWith(new boost::posix_time::time_facet("%H:%M:%S"));
        EXPECT_EQ(Written(locale), "02:30:00") << name;
        // The name is compared on UserLocale() because a locale given an extra facet loses its
        // name and reports "*".
        EXPECT_EQ(UserLocale().name(), std::locale("").name()) << name;
    }
}

}  // namespace
