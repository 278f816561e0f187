// The setup launcher's settings file and the command lines it holds: read, planned, and every
// planned argument list joined and split back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/command_line.h"
#include "setuplauncher/inifile.h"
#include "setuplauncher/installplan.h"

namespace {
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }
}  // namespace

// The three texts go from a full settings file through an odd but readable spelling to broken
// lines, so mutation starts near each kind of input.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, "[Startup]\nNoLocalize=0\nProduct=Codec Pack\nPackageName=pack.deb\nCmdLine=--x \"a b\"\n"
               "InstallCommand=/usr/bin/pkexec /usr/bin/apt-get install -y\n"
               "[Install1]\nProduct=runtime.deb\nGUID=libruntime1\nRequired=1\n"
               "[Install2]\nProduct=tool\nCmdLine=a\\\\\"b \"c\"\"d\"\nQuietCmdLine=-q\n");
    // Mixes line ends, letter case, single quotes and an empty Product value in one small file.
    Add(seeds, "; comment\n[startup]\r\nPRODUCT = 'quoted'\r\n[Install1]\r\nProduct=\r\n");
    // A section name with no closing bracket, then a key with neither an equals sign nor a line
    // end.
    Add(seeds, "[Startup\nkey");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const setuplauncher::IniFile ini = setuplauncher::IniFile::Parse(text);
        setuplauncher::PlanContext context;
        context.folder = "/opt/pack";
        context.language = "en";
        context.tempFolder = "/tmp";
        // Stands in for a package query: names of even length count as installed. The 11
        // characters of libruntime1 give false, and a mutation that adds or drops one character
        // flips the answer, so both outcomes can be reached without touching the system.
        context.isInstalled = [](const std::string& package) { return package.size() % 2 == 0; };
        setuplauncher::CCustomCommandLineInfo options;
        const setuplauncher::InstallPlan plan = setuplauncher::MakePlan(ini, options, context);
        (void)setuplauncher::DescribePlan(plan);
        std::vector<std::vector<std::string>> lists{plan.main.argv};
        for (const auto& step : plan.prerequisites) lists.push_back(step.argv);
        for (const auto& argv : lists)
            if (linuxhost::SplitCommandLine(linuxhost::JoinCommandLine(argv)) != argv) std::abort();
    } catch (const setuplauncher::IniError&) {
    }
    // Runs outside the try block, so text refused with IniError still exercises the splitter.
    const std::vector<std::string> split = linuxhost::SplitCommandLine(text);
    if (linuxhost::SplitCommandLine(linuxhost::JoinCommandLine(split)) != split) std::abort();
    return 0;
}
