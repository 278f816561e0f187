// Vantrix1SetupLauncher: installs the codec pack and its prerequisites.
#include "setuplauncher/setuplauncherapp.h"

#if defined(HALVIK_SANITIZED)
// The X platform's D-Bus connection and fontconfig keep their buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    setuplauncher::CSetupLauncherApp app;
    return app.Run(argc, argv);
}
