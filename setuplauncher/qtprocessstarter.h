#pragma once
// Starts install steps as child processes: absolute program, argument list, no shell.
#include <string>

#include "setuplauncher/planrunner.h"

namespace setuplauncher {

class QtProcessStarter final : public IProcessStarter {
public:
    int Run(const InstallStep& step) override;
};

// True when dpkg lists the package as installed ("ii").
bool IsPackageInstalled(const std::string& package);

}  // namespace setuplauncher
