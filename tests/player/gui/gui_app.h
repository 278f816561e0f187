#pragma once
// The widget application of the panel tests: offscreen, C locale, UTC, the test fonts.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "offscreen_app.h"

inline QApplication& PanelApplication() {
    static QApplication& app = []() -> QApplication& {
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
            const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
            if (std::filesystem::exists(fonts)) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
        }
        return OffscreenWidgetApplication();
    }();
    return app;
}
