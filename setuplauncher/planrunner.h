#pragma once
// Runs an install plan through a process starter that tests can replace.
#include <string>

#include "setuplauncher/installplan.h"

namespace setuplauncher {

class IProcessStarter {
public:
    virtual ~IProcessStarter() = default;
    // Starts the step's program, waits for it without a time limit and returns its exit code,
    // or kNotStarted when it could not be started.
    virtual int Run(const InstallStep& step) = 0;
};

inline constexpr int kNotStarted = -1;

// Runs the prerequisites that are not installed, stopping after a failed required one, then the
// main install. 0 only when the main install succeeded and no required prerequisite failed;
// otherwise the first failing exit code (1 for a program that could not start).
int RunPrerequisites(const InstallPlan& plan, IProcessStarter& starter);
int RunMainInstall(const InstallPlan& plan, IProcessStarter& starter, int prerequisitesResult);
int RunPlan(const InstallPlan& plan, IProcessStarter& starter);

}  // namespace setuplauncher
