/*
 * Runs the plan's steps one after another and folds their exit codes into one status.
 */
#include "setuplauncher/planrunner.h"

namespace setuplauncher {
namespace {

int StatusOf(int code) { return code == kNotStarted ? 1 : code; }

}  // namespace

int RunPrerequisites(const InstallPlan& plan, IProcessStarter& starter) {
    for (const InstallStep& step : plan.prerequisites) {
        if (step.skip) continue;
        const int code = starter.Run(step);
        if (code != 0 && step.required) return StatusOf(code);
    }
    return 0;
}

// The main install starts even after a failed required prerequisite, but that failure keeps the
// status: results 5 and 0 give 5.
int RunMainInstall(const InstallPlan& plan, IProcessStarter& starter, int prerequisitesResult) {
    const int code = StatusOf(starter.Run(plan.main));
    return prerequisitesResult != 0 ? prerequisitesResult : code;
}

int RunPlan(const InstallPlan& plan, IProcessStarter& starter) {
    return RunMainInstall(plan, starter, RunPrerequisites(plan, starter));
}

}  // namespace setuplauncher
