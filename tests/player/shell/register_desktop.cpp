// Stands in for the window road's start-up step that registers the player with the desktop.
// usage: player_register_desktop [--portable] PROGRAM
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>

#include "shell/shellintegration.h"

#if defined(HALVIK_SANITIZED)
// Qt's offscreen platform keeps its screen object until the library is unloaded.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QPlatformScreen::QPlatformScreen\nleak:libdbus-1.so\nleak:libfontconfig\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    bool portable = false;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portable") == 0) {
            portable = true;
        } else {
            program = argv[i];
        }
    }
    if (program.empty()) {
        std::fputs("usage: player_register_desktop [--portable] PROGRAM\n", stderr);
        return 2;
    }
    RegisterShellIntegration(portable, program);
    return 0;
}
