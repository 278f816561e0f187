#pragma once
// One QGuiApplication for the tests of a binary that measure fonts or paint: the offscreen
// platform, so no display is needed. Made on first use, kept to the end of the process. fontconfig
// keeps caches to the end too: a binary that uses this answers __lsan_default_suppressions with
// kOffscreenGuiLeaks.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QGuiApplication>

inline constexpr const char* kOffscreenGuiLeaks = "leak:libfontconfig\n";

inline QGuiApplication& OffscreenGuiApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Measured text must not depend on the machine's locale, zone or fonts.
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
            const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
            if (std::filesystem::exists(fonts)) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
        }
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}
