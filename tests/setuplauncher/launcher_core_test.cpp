/*
 * Checks how the launcher decides what to install, without installing anything. Settings text is
 * parsed into an IniFile and arguments into a CCustomCommandLineInfo; MakePlan joins both with a
 * PlanContext into an InstallPlan, and RunPlan hands its steps to an IProcessStarter and works out
 * the exit status. The tests feed each stage by hand. A lambda in the context answers which
 * packages are installed and FakeStarter replaces the start of processes, so no command of a plan
 * is ever run.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setuplauncher/inifile.h"
#include "setuplauncher/installplan.h"
#include "setuplauncher/launcheroptions.h"
#include "setuplauncher/planrunner.h"
#include "temp_folder.h"

using namespace setuplauncher;
using Args = std::vector<std::string>;

TEST(LauncherIni, ReadsLikePrivateProfileFiles) {
    // The first three bytes are the UTF-8 byte order mark, which has to be skipped or the first
    // line would not be seen as a comment.
    const IniFile ini = IniFile::Parse(
        "\xEF\xBB\xBF; a comment\n"
        "[Startup]\n"
        "  Product =  Lumenview Pack  \r\n"
        "PRODUCT=second key of the name loses\n"
        "Quoted=\"  kept blanks  \"\n"
        "Empty=\n"
        "  ; indented comment\n"
        "[startup]\n"
        "CmdLine=a repeated section is not read\n"
        "[Install1]\n"
        "guid=bash\n");
    // Section and key names match in any case, blanks and the carriage return around the value are
    // cut off, and the first of two equal keys wins.
    EXPECT_EQ(ini.Find("startup", "product"), "Lumenview Pack");
    // Quotes are removed, but they protect the blanks inside them.
    EXPECT_EQ(ini.Find("STARTUP", "Quoted"), "  kept blanks  ");
    EXPECT_EQ(ini.Find("Startup", "Empty"), "");
    // Find tells an empty value from a missing one, whereas Get gives the fallback for both.
    EXPECT_EQ(ini.Get("Startup", "Empty", "fallback"), "fallback");
    // The second [startup] is the same section in another case, and its keys are ignored, not
    // merged.
    EXPECT_EQ(ini.Find("Startup", "CmdLine"), std::nullopt);
    EXPECT_EQ(ini.Find("install1", "GUID"), "bash");
    EXPECT_EQ(ini.Find("Install2", "GUID"), std::nullopt);
    EXPECT_EQ(ini.Get("Install2", "Product", "x"), "x");
}

TEST(LauncherIni, RefusesWhatIsNotASettingsFile) {
    struct Row {
        std::string text;
        const char* said;
    };
    const Row rows[] = {
        {"[Startup]\nProduct=x\nthis line has no equals sign\n", ":3: neither"},
        {"[Startup\nProduct=x\n", ":1: section name without ']'"},
        {std::string("[Startup]\nProduct=x\0y\n", 21), "NUL"},
    };
    for (const Row& row : rows) {
        try {
            IniFile::Parse(row.text, "f.ini");
            ADD_FAILURE() << "accepted: " << row.text;
        } catch (const IniError& error) {
            EXPECT_NE(std::string(error.what()).find(row.said), std::string::npos) << error.what();
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the name of the file.
            EXPECT_EQ(std::string(error.what()).rfind("f.ini", 0), 0u) << error.what();
        }
    }
    TempFolder folder{"ini"};
    // A missing file is an error, not an empty set of settings.
    EXPECT_THROW(IniFile::Load(folder / "missing.ini"), IniError);
    // 1 << 20 is 1048576, so this file is 1048577 bytes long, one byte over 1 MiB.
    std::ofstream(folder / "big.ini") << std::string((1u << 20) + 1, 'x');
    EXPECT_THROW(IniFile::Load(folder / "big.ini"), IniError);
}

TEST(LauncherOptions, PrefixesAsTheLauncherReadsThem) {
    struct Row {
        Args args;
        std::string lang;
        std::string cmd;
        bool help;
        bool quiet;
        bool dryRun;
    };
    // A slash or a single dash before a word is optional, and quiet and qn match as beginnings, so
    // "quietly" and "qnx" count too. A language ends at the first blank and may have 19
    // characters; one of 20 is dropped without an error. "/lang" and "/langru" are accepted but
    // set nothing.
    const Row rows[] = {
        {{"/lang=ru"}, "ru", "", false, false, false},
        {{"-lang=de"}, "de", "", false, false, false},
        {{"lang=ko"}, "ko", "", false, false, false},
        {{"/lang"}, "", "", false, false, false},
        {{"/langru"}, "", "", false, false, false},
        {{"/lang=" + std::string(19, 'a')}, std::string(19, 'a'), "", false, false, false},
        {{"/lang=" + std::string(20, 'a')}, "", "", false, false, false},
        {{"/lang=ru extra"}, "ru", "", false, false, false},
        // The whole value, however long.
        {{"/cmd=/qn"}, "", "/qn", false, false, false},
        {{"/cmd=/passive"}, "", "/passive", false, false, false},
        {{"/cmd=--no-install-recommends -o Debug::pkgProblemResolver=1"}, "",
         "--no-install-recommends -o Debug::pkgProblemResolver=1", false, false, false},
        {{"/cmd"}, "", "", false, false, false},
        {{"/?"}, "", "", true, false, false},
        {{"?"}, "", "", true, false, false},
        {{"--help"}, "", "", true, false, false},
        {{"-h"}, "", "", true, false, false},
        {{"/quiet"}, "", "", false, true, false},
        {{"-quiet"}, "", "", false, true, false},
        {{"quietly"}, "", "", false, true, false},
        {{"/qn"}, "", "", false, true, false},
        {{"qnx"}, "", "", false, true, false},
        {{"--dry-run"}, "", "", false, false, true},
        {{"/lang=en", "/cmd=x", "/quiet", "/?"}, "en", "x", true, true, false},
    };
    for (const Row& row : rows) {
        // A new object for each row, so no option carries over from the row before.
        CCustomCommandLineInfo info;
        info.ParseAll(row.args);
        const std::string name = row.args.front();
        EXPECT_EQ(info.GetLang(), row.lang) << name;
        EXPECT_EQ(info.GetCmd(), row.cmd) << name;
        EXPECT_EQ(info.IsHelp(), row.help) << name;
        EXPECT_EQ(info.IsQuiet(), row.quiet) << name;
        EXPECT_EQ(info.IsDryRun(), row.dryRun) << name;
    }
    // Matching is case-sensitive, so "/Lang=ru" and "/QUIET" are unknown. Two dashes work for
    // --help and --dry-run but not for lang. An empty argument or a lone slash is refused too.
    for (const char* unknown : {"/install", "-x", "", "/", "--lang=ru", "/Lang=ru", "/QUIET"}) {
        CCustomCommandLineInfo info;
        EXPECT_THROW(info.ParseParam(unknown), OptionsError) << unknown;
    }
}

TEST(LauncherLanguage, CommandLineThenInstalledProductThenUser) {
    struct Row {
        const char* commandLine;
        const char* installed;
        const char* user;
        const char* chosen;
    };
    // The command line wins over the installed product, and that over the user's language. Empty
    // entries are passed over, and so is a command-line value of one letter, as "r" shows.
    const Row rows[] = {
        {"ru", "de", "ko", "ru"},
        {"r", "de", "ko", "de"},  // one letter is ignored
        {"", "de", "ko", "de"},
        {"", "", "ko", "ko"},
        {"r", "", "en", "en"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ChooseLanguage(row.commandLine, row.installed, row.user), row.chosen)
            << row.commandLine << "/" << row.installed << "/" << row.user;
    TempFolder folder{"lang"};
    std::filesystem::create_directories(folder / "Languages/Setup/ru");
    EXPECT_EQ(LanguageWithTranslation(folder.Path(), "ru"), "ru");
    // A language counts only if its folder exists under Languages/Setup; otherwise, or when it is
    // empty, English is used.
    EXPECT_EQ(LanguageWithTranslation(folder.Path(), "xx"), "en");
    EXPECT_EQ(LanguageWithTranslation(folder.Path(), ""), "en");
    // The folder is created so that the next check means something: from Languages/Setup,
    // "../../etc" leads to this existing folder, and a test for existence alone would accept it.
    std::filesystem::create_directories(folder / "etc");
    EXPECT_EQ(LanguageWithTranslation(folder.Path(), "../../etc"), "en");
}

namespace {

// Each section takes another path through the plan: a plain package, a script with a blank in its
// name and its own quiet arguments, an optional package, and one already installed. The empty
// Product of Install5 ends the list, so Install6 is not read.
const char* const kFixture =
    "[Startup]\n"
    "NoLocalize=0\n"
    "Product=Codec Pack\n"
    "PackageName=codecpack_1.0_amd64.deb\n"
    "CmdLine=--no-install-recommends\n"
    "[Install1]\n"
    "Product=runtime.deb\n"
    "GUID=libruntime1\n"
    "[Install2]\n"
    "Product=setup helper.sh\n"
    "CmdLine=--mode \"normal run\"\n"
    "QuietCmdLine=--mode quiet\n"
    "Required=1\n"
    "GUID=no-such-pkg\n"
    "[Install3]\n"
    "Product=vcredist.deb\n"
    "GUID=other-pkg\n"
    "[Install4]\n"
    "Product=skipped.deb\n"
    "GUID=installed-pkg\n"
    "[Install5]\n"
    "Product=\n"
    "[Install6]\n"
    "Product=never reached.deb\n";

// Uses fixed folders, so the expected commands can be written out in full, and reports
// installed-pkg as the single installed package.
PlanContext Context() {
    PlanContext context;
    context.folder = "/opt/pack";
    context.language = "ru";
    context.tempFolder = "/tmp/t";
    context.isInstalled = [](const std::string& package) { return package == "installed-pkg"; };
    return context;
}

}  // namespace

TEST(LauncherPlan, FollowsTheSettingsFile) {
    CCustomCommandLineInfo options;
    options.ParseAll({"/cmd=-o=Dpkg::Use-Pty=0"});
    const InstallPlan plan = MakePlan(IniFile::Parse(kFixture), options, Context());
    // Packages go through pkexec and apt-get, while the script is run directly. The description
    // puts quotes around words that contain a blank. In the main install the arguments from /cmd
    // come before the CmdLine of the settings file.
    const std::vector<std::string> expected = {
        "run /usr/bin/pkexec /usr/bin/apt-get install -y /opt/pack/runtime.deb",
        "run \"/opt/pack/setup helper.sh\" --mode \"normal run\"",
        "run /usr/bin/pkexec /usr/bin/apt-get install -y /opt/pack/vcredist.deb",
        "skip installed-pkg (installed)",
        "run /usr/bin/pkexec /usr/bin/apt-get install -y /opt/pack/codecpack_1.0_amd64.deb -o=Dpkg::Use-Pty=0 "
        "--no-install-recommends",
    };
    EXPECT_EQ(DescribePlan(plan), expected);
    // Index 1 is [Install2], which has Required=1; a section without that key is optional.
    EXPECT_TRUE(plan.prerequisites[1].required);
    EXPECT_FALSE(plan.prerequisites[0].required);
    EXPECT_EQ(plan.main.language, "ru");
    // The log is named after Product, not after the package file, and lies in the temporary
    // folder.
    EXPECT_EQ(plan.main.logPath, "/tmp/t/Codec Pack.log");
    EXPECT_TRUE(plan.prerequisites[0].language.empty());

    CCustomCommandLineInfo quiet;
    quiet.ParseAll({"/quiet"});
    const InstallPlan quietPlan = MakePlan(IniFile::Parse(kFixture), quiet, Context());
    // In quiet mode QuietCmdLine takes the place of CmdLine and is not added to it.
    EXPECT_EQ(quietPlan.prerequisites[1].argv, (Args{"/opt/pack/setup helper.sh", "--mode", "quiet"}));
    // Quiet adds nothing to the main install by itself.
    EXPECT_EQ(quietPlan.main.argv.size(), 6u);
}

TEST(LauncherPlan, DefaultsOfAnEmptyFile) {
    // Empty values behave like missing ones: the product falls back to "Product" and the package
    // to "Product.deb". The empty Product in Install1 ends the list at once, so there are no
    // prerequisites.
    const InstallPlan plan = MakePlan(IniFile::Parse("[Startup]\nLogOptions=\nPackageName=\n[Install1]\nProduct=\n"),
                                      CCustomCommandLineInfo(), Context());
    EXPECT_TRUE(plan.prerequisites.empty());
    EXPECT_EQ(plan.main.argv,
              (Args{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", "/opt/pack/Product.deb"}));
    // An empty LogOptions reads as its default, so there is always a log.
    EXPECT_EQ(plan.main.logPath, "/tmp/t/Product.log");
    const InstallPlan own = MakePlan(IniFile::Parse("[Startup]\nInstallCommand=/bin/echo \"two words\"\n"),
                                     CCustomCommandLineInfo(), Context());
    // InstallCommand replaces the whole pkexec and apt-get part. It is split at blanks outside
    // quotes, and the package path is added as the last word.
    EXPECT_EQ(own.main.argv, (Args{"/bin/echo", "two words", "/opt/pack/Product.deb"}));
}

namespace {

// Stands in for starting processes: it notes the name of each step in the order of the calls and
// returns the code the test chose for it. Steps without a chosen code succeed with 0.
class FakeStarter : public IProcessStarter {
public:
    explicit FakeStarter(std::map<std::string, int> codes) : m_codes(std::move(codes)) {}
    int Run(const InstallStep& step) override {
        ran.push_back(step.name);
        const auto it = m_codes.find(step.name);
        return it == m_codes.end() ? 0 : it->second;
    }
    std::vector<std::string> ran;

private:
    std::map<std::string, int> m_codes;
};

}  // namespace

TEST(LauncherRun, StatusAndOrderOfTheSteps) {
    const InstallPlan plan = MakePlan(IniFile::Parse(kFixture), CCustomCommandLineInfo(), Context());
    struct Row {
        const char* name;
        std::map<std::string, int> codes;
        Args ran;
        int status;
    };
    // The package that is already installed is missing here, because a skipped step must never
    // reach the starter.
    const Args all = {"runtime.deb", "setup helper.sh", "vcredist.deb", "codecpack_1.0_amd64.deb"};
    // After the required script fails, vcredist.deb is left out, but the main install still runs.
    const Args stopped = {"runtime.deb", "setup helper.sh", "codecpack_1.0_amd64.deb"};
    // The status is the first failure of a required step or of the main install: with 5 from the
    // script and 100 from the main package it is 5. A failed optional step is forgotten, so 100
    // from runtime.deb alone gives 0. kNotStarted is turned into 1, and 3010 gets no special
    // treatment.
    const Row rows[] = {
        {"all succeed", {}, all, 0},
        {"optional failure goes on", {{"runtime.deb", 100}}, all, 0},
        {"required failure stops the list, main still runs", {{"setup helper.sh", 7}}, stopped, 7},
        {"required one could not start", {{"setup helper.sh", kNotStarted}}, stopped, 1},
        {"main install fails", {{"codecpack_1.0_amd64.deb", 100}}, all, 100},
        {"restart-required code counts as failure", {{"codecpack_1.0_amd64.deb", 3010}}, all, 3010},
        {"first failure wins", {{"setup helper.sh", 5}, {"codecpack_1.0_amd64.deb", 100}}, stopped, 5},
        {"main could not start", {{"codecpack_1.0_amd64.deb", kNotStarted}}, all, 1},
    };
    for (const Row& row : rows) {
        // A new starter for each row keeps the list of names from growing across rows, while the
        // plan itself is shared by them all.
        FakeStarter starter(row.codes);
        EXPECT_EQ(RunPlan(plan, starter), row.status) << row.name;
        EXPECT_EQ(starter.ran, row.ran) << row.name;
    }
}
