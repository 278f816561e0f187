#pragma once
// One QApplication for the tests of a binary that make widgets or graphics scenes: the offscreen
// platform, so no display is needed. Made on first use, kept to the end of the process.
#include <cstdlib>

#include <QApplication>

inline QApplication& OffscreenWidgetApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}
