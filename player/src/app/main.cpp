// Lumenview: the player program.
#include "app/tarvisplayer.h"

#if defined(HALVIK_SANITIZED)
// Qt's offscreen platform keeps its screen object until the library is unloaded.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QPlatformScreen::QPlatformScreen\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

int main(int argc, char** argv) {
    TarvisPlayer player;
    return player.Run(argc, argv);
}
