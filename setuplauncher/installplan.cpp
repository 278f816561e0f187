/*
 * Turns the settings, the command-line options and the launcher's surroundings into a list of
 * programs with their arguments. MakePlan reads the numbered prerequisite sections first and then
 * builds the main step, and DescribePlan renders the result as text. The language helpers are
 * separate: MakePlan just copies the language already in its context.
 */
#include "setuplauncher/installplan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/process/command_line.h"

namespace setuplauncher {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap round for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::string InFolder(const std::string& folder, const std::string& name) {
    // With std::filesystem, an absolute name replaces the folder instead of being appended to it.
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string ChooseLanguage(const std::string& commandLine, const std::string& installed, const std::string& user) {
    if (commandLine.size() >= 2) return commandLine;
    if (!installed.empty()) return installed;
    return user;
}

std::string LanguageWithTranslation(const std::string& folder, const std::string& language) {
    // A language is a name such as "ru" or "pt_BR", never a path.
    const bool isName = !language.empty() && std::all_of(language.begin(), language.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!isName) return "en";
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing, so an unreadable
    // folder also leads to "en".
    if (std::filesystem::is_directory(std::filesystem::path(folder) / "Languages" / "Setup" / language, error))
        return language;
    return "en";
}

InstallPlan MakePlan(const IniFile& ini, const CCustomCommandLineInfo& options, const PlanContext& context) {
    const std::vector<std::string> installCommand =
        linuxhost::SplitCommandLine(ini.Get("Startup", "InstallCommand", kDefaultInstallCommand));
    InstallPlan plan;
    for (int n = 1;; ++n) {
        const std::string section = "Install" + std::to_string(n);
        const std::string product = ini.Get(section, "Product");
        // The first section without a Product ends the list: with Install1 and Install3 present
        // but no Install2, Install3 is not reached.
        if (product.empty()) break;
        InstallStep step;
        step.name = product;
        step.required = ini.Get(section, "Required") == "1";
        const std::string package = ini.Get(section, "GUID");
        // A section without a GUID is never skipped, and neither is any section when no
        // isInstalled callback was supplied.
        step.skip = !package.empty() && context.isInstalled && context.isInstalled(package);
        // A package file is handed to the install command, whereas anything else is run directly
        // with its own arguments, chosen by quiet mode.
        if (EndsWith(product, ".deb")) {
            step.argv = installCommand;
            step.argv.push_back(InFolder(context.folder, product));
        } else {
            step.argv.push_back(InFolder(context.folder, product));
            Append(step.argv, linuxhost::SplitCommandLine(
                                  ini.Get(section, options.IsQuiet() ? "QuietCmdLine" : "CmdLine")));
        }
        // Renamed only after argv was built from the product, so the description of a skipped step
        // shows the package.
        if (step.skip) step.name = package;
        plan.prerequisites.push_back(std::move(step));
    }
    InstallStep& main = plan.main;
    main.name = ini.Get("Startup", "PackageName", "Product.deb");
    main.argv = installCommand;
    main.argv.push_back(InFolder(context.folder, main.name));
    // Arguments from the command line come before those from the settings file, and both follow
    // the package path.
    Append(main.argv, linuxhost::SplitCommandLine(options.GetCmd()));
    Append(main.argv, linuxhost::SplitCommandLine(ini.Get("Startup", "CmdLine")));
    main.language = context.language;
    if (!ini.Get("Startup", "LogOptions", "iwrmo!vepacu").empty())
        main.logPath = InFolder(context.tempFolder, ini.Get("Startup", "Product", "Product") + ".log");
    return plan;
}

std::vector<std::string> DescribePlan(const InstallPlan& plan) {
    std::vector<std::string> lines;
    for (const InstallStep& step : plan.prerequisites)
        lines.push_back(step.skip ? "skip " + step.name + " (installed)" : "run " + linuxhost::JoinCommandLine(step.argv));
    lines.push_back("run " + linuxhost::JoinCommandLine(plan.main.argv));
    return lines;
}

}  // namespace setuplauncher
