#pragma once
// The launcher's run: one instance at a time, help, the prerequisites behind a wait window, then
// the main install; the exit status tells how it went.
#include <string>
#include <vector>

#include "setuplauncher/launcheroptions.h"

namespace setuplauncher {
struct InstallPlan;
}

namespace setuplauncher {

class CSetupLauncherApp {
public:
    // argv[0] first. Returns the process's exit status.
    int Run(int argc, char** argv);

private:
    std::string GetLanguage() const;
    int RunWithApplication(int argc, char** argv);
    int RunInstall(const InstallPlan& plan);
    void ShowHelp() const;

    std::string m_folder;
    std::string m_programName;
    CCustomCommandLineInfo m_options;
    bool m_hasDisplay = false;
};

// The install language the product was set up in, from its uninstall entry; empty when absent.
std::string InstalledProductLanguage();
// ISO 639 code of the user's language ("en" for the C locale).
std::string UserLanguage();

}  // namespace setuplauncher
