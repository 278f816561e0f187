#pragma once
// What the launcher will do: the prerequisites of the settings file in order, each skipped when its
// package is installed, then the main install. Made without running anything, so --dry-run prints
// exactly what a real run starts.
#include <functional>
#include <string>
#include <vector>

#include "setuplauncher/inifile.h"
#include "setuplauncher/launcheroptions.h"

namespace setuplauncher {

inline constexpr const char* kDefaultInstallCommand = "/usr/bin/pkexec /usr/bin/apt-get install -y";

struct InstallStep {
    std::string name;                // the Product of its section, or the package of the main install
    bool skip = false;               // its package is installed already
    bool required = false;           // a failure ends the prerequisite list
    std::vector<std::string> argv;   // program (absolute) and arguments
    std::string language;            // given to the child as LANGUAGE when not empty
    std::string logPath;             // the child's stdout and stderr go here when not empty
};

struct InstallPlan {
    std::vector<InstallStep> prerequisites;
    InstallStep main;
};

// Where the plan comes from besides the settings file and the command line.
struct PlanContext {
    std::string folder;        // the launcher's own folder
    std::string language;      // chosen language, empty for none
    std::string tempFolder;    // $TMPDIR, or /tmp
    std::function<bool(const std::string& package)> isInstalled;
};

// The language to install in: the command line's when it has at least two letters, else the one
// the product was installed in, else the user's.
std::string ChooseLanguage(const std::string& commandLine, const std::string& installed, const std::string& user);

// The language whose translation folder "Languages/Setup/<language>/" exists, else "en".
std::string LanguageWithTranslation(const std::string& folder, const std::string& language);

InstallPlan MakePlan(const IniFile& ini, const CCustomCommandLineInfo& options, const PlanContext& context);

// One line per step: "skip <name> (installed)" or "run <argv>".
std::vector<std::string> DescribePlan(const InstallPlan& plan);

}  // namespace setuplauncher
