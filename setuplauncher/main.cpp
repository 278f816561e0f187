#include "setuplauncher/setuplauncherapp.h"

int main(int argc, char** argv) {
    setuplauncher::CSetupLauncherApp app;
    return app.Run(argc, argv);
}
