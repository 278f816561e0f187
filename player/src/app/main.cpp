// Lumenview: the player program.
#include <cstdlib>
#include <optional>

#include <QByteArray>
#include <QtGlobal>

#include "app/tarvisplayer.h"
#include "misc/memory/openssl_mem.h"
#include "startup/startuptable.h"

#if defined(HALVIK_SANITIZED)
// Qt's offscreen platform keeps its screen object until the library is unloaded; on a display
// the session bus and font libraries keep blocks of their own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QPlatformScreen::QPlatformScreen\nleak:libdbus-1.so\nleak:libfontconfig\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

// Every road returns here, so the teardown guard runs on each of them.
int main(int argc, char** argv) {
    // With no display the window-less road still needs a Qt platform.
    if (!HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before anything allocates through OpenSSL.
    halvikmisc::InstallOpenSslMemoryHooks();

    startup::StartupContext context;
    const startup::StartupGuard teardown(context);
    std::optional<TarvisPlayer> player;
    context.createApplicationObject = [&player] { player.emplace(); };
    startup::RunStartupTable(context);
    return player->Run(argc, argv);
}
