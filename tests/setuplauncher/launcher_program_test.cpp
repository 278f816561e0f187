// The built launcher run from a folder of its own, with its settings file beside it and a script
// that records how it was started in place of the package installer.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_folder.h"

namespace {

using program_run::Quote;

// A file that is missing or cannot be opened reads as an empty string, so tests can ask for the
// record before anything has written one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so settings and records do not carry over between
// tests. Inside one test they do: several Run calls share the same folders, and WriteIni replaces
// the previous settings.
class LauncherProgram : public testing::Test {
protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp also keeps the test body from running, so the tests
        // may rely on the copied launcher being there.
        if (!program_run::HavePrograms({"Vantrix1SetupLauncher"})) GTEST_SKIP() << "the launcher is not built";
        ASSERT_FALSE(m_work.Path().empty());
        m_folder = m_work / "pack";
        std::filesystem::create_directories(m_folder);
        std::filesystem::create_directories(m_work / "run");
        std::filesystem::create_directories(m_work / "tmp");
        std::filesystem::copy_file(program_run::BinDir() + "/Vantrix1SetupLauncher", Launcher());
        const std::string qm = program_run::BinDir() + "/Vantrix1SetupLauncher_ru.qm";
        // The translation is optional. HelpAndMistakes looks for this copy before it expects
        // Russian text.
        if (std::filesystem::exists(qm)) std::filesystem::copy_file(qm, m_folder + "/Vantrix1SetupLauncher_ru.qm");
        // Records each start as "LANGUAGE=<value>|arg|arg..." and fails for a package named *fail.deb.
        m_script = m_work / "record installer.sh";
        // `${LANGUAGE-unset}` without a colon tells an unset variable from an empty one. The space
        // in the script's name makes the tests quote it in InstallCommand. The temporary stream
        // closes at the end of the statement, so the script is complete before it is made
        // executable and run.
        std::ofstream(m_script) << "#!/bin/sh\n"
                                   "line=\"LANGUAGE=${LANGUAGE-unset}\"\n"
                                   "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                                   "echo \"$line\" >> \"$RECORD\"\n"
                                   "echo \"installing $*\"\n"
                                   "case \"$*\" in *fail.deb*) exit 9;; esac\n"
                                   "exit 0\n";
        std::filesystem::permissions(m_script, std::filesystem::perms::owner_all);
    }

    std::string Launcher() const { return m_folder + "/Vantrix1SetupLauncher"; }
    void WriteIni(const std::string& text) const { std::ofstream(m_folder + "/Vantrix1SetupLauncher.ini") << text; }

    // Runs the launcher without a display; returns its exit status, stdout in `out`, stderr in `err`.
    int Run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
            const std::string& env = "") const {
        // The caller's env text comes after the fixed settings because env lets a later assignment
        // win: LC_ALL=ru_RU.UTF-8 replaces the empty LC_ALL. The out and err files are overwritten
        // by each run, while the script appends to the record, so Recorded covers all runs of a
        // test so far.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE QT_QPA_PLATFORM=offscreen LANG=C LC_ALL= "
                                    "LC_MESSAGES= XDG_RUNTIME_DIR=" +
                                    Quote(m_work / "run") + " TMPDIR=" + Quote(m_work / "tmp") +
                                    " RECORD=" + Quote(m_work / "record") + " " + env + " " + Quote(Launcher()) + " " +
                                    args + " > " + Quote(m_work / "out") + " 2> " + Quote(m_work / "err");
        const int status = program_run::Shell(command);
        if (out) *out = ReadAll(m_work / "out");
        if (err) *err = ReadAll(m_work / "err");
        return status;
    }

    std::vector<std::string> Recorded() const { return program_run::NonEmptyLines(ReadAll(m_work / "record")); }

    TempFolder m_work{"launcher"};
    std::string m_folder;
    std::string m_script;
};

TEST_F(LauncherProgram, DryRunPlansWithoutRunning) {
    WriteIni("[Startup]\nPackageName=codecpack_1.0_amd64.deb\n"
             "[Install1]\nProduct=shell.deb\nGUID=bash\n"
             "[Install2]\nProduct=missing.deb\nGUID=no-such-pkg\n"
             "[Install3]\nProduct=tool\nCmdLine=--all \"two words\"\n");
    std::string out;
    std::string err;
    ASSERT_EQ(Run("--dry-run /cmd=-q", &out, &err), 0) << err;
    // One line for each way an entry can go: bash is already installed and is skipped, an absent
    // .deb goes through pkexec and apt-get, and a product that is not a .deb is started directly
    // with its CmdLine untouched. The /cmd text is added to the main package only, which comes
    // last.
    const std::vector<std::string> expected = {
        "skip bash (installed)",
        "run /usr/bin/pkexec /usr/bin/apt-get install -y " + m_folder + "/missing.deb",
        "run " + m_folder + "/tool --all \"two words\"",
        "run /usr/bin/pkexec /usr/bin/apt-get install -y " + m_folder + "/codecpack_1.0_amd64.deb -q",
    };
    EXPECT_EQ(program_run::NonEmptyLines(out), expected);
    EXPECT_FALSE(std::filesystem::exists(m_work / "record"));
}

TEST_F(LauncherProgram, RunsTheInstallCommandWithLanguageAndLog) {
    std::filesystem::create_directories(m_folder + "/Languages/Setup/ru");
    // The script's path is quoted inside the setting because it holds a space; the word after it
    // must arrive as the first argument.
    WriteIni("[Startup]\nProduct=Codec Pack\nPackageName=pack.deb\nCmdLine=--extra\nInstallCommand=\"" + m_script +
             "\" install\n"
             "[Install1]\nProduct=pre.deb\nGUID=no-such-pkg\nRequired=1\n"
             "[Install2]\nProduct=shell.deb\nGUID=bash\n");
    std::string err;
    ASSERT_EQ(Run("/lang=ru", nullptr, &err), 0) << err;
    // Only the main package is given LANGUAGE=ru; the prerequisite runs with the variable unset.
    // There is no line for shell.deb because its GUID, bash, is installed.
    const std::vector<std::string> expected = {
        "LANGUAGE=unset|install|" + m_folder + "/pre.deb",
        "LANGUAGE=ru|install|" + m_folder + "/pack.deb|--extra",
    };
    EXPECT_EQ(Recorded(), expected);
    // The log is named after Product and lies in TMPDIR. The text looked for is what the script
    // prints, so this shows that the installer's output reaches the log.
    EXPECT_NE(ReadAll(m_work / "tmp/Codec Pack.log").find("installing install " + m_folder + "/pack.deb --extra"),
              std::string::npos);
}

TEST_F(LauncherProgram, RequiredFailureStopsTheListButNotTheMainInstall) {
    WriteIni("[Startup]\nNoLocalize=1\nPackageName=pack.deb\nInstallCommand=\"" + m_script + "\" --yes\n"
             "[Install1]\nProduct=fail.deb\nRequired=1\n"
             "[Install2]\nProduct=next.deb\n");
    // The script exits with 9 for fail.deb and 0 for pack.deb. The launcher must still return 9,
    // so a later success does not hide the failure of a required entry.
    EXPECT_EQ(Run("/lang=ru /quiet"), 9);
    // next.deb is absent because the list stopped at the required failure, yet pack.deb was still
    // started. NoLocalize=1 keeps LANGUAGE unset in spite of /lang=ru.
    const std::vector<std::string> expected = {
        "LANGUAGE=unset|--yes|" + m_folder + "/fail.deb",
        "LANGUAGE=unset|--yes|" + m_folder + "/pack.deb",
    };
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(LauncherProgram, HelpAndMistakes) {
    std::string out;
    std::string err;
    EXPECT_EQ(Run("/?", &out), 0);
    EXPECT_NE(out.find("/lang=ru - installer language"), std::string::npos) << out;
    EXPECT_NE(out.find("--dry-run"), std::string::npos) << out;
    if (std::filesystem::exists(m_folder + "/Vantrix1SetupLauncher_ru.qm")) {
        EXPECT_EQ(Run("/?", &out, nullptr, "LC_ALL=ru_RU.UTF-8"), 0);
        EXPECT_NE(out.find("Параметры командной строки"), std::string::npos) << out;
    }
    // A wrong argument gives status 2, while the settings and start failures below give 1. This
    // run and the next must come before the first WriteIni, as they happen with no settings file
    // present.
    EXPECT_EQ(Run("/install", &out, &err), 2);
    EXPECT_NE(err.find("\"/install\""), std::string::npos) << err;
    // No settings file, then a damaged one.
    EXPECT_EQ(Run("", &out, &err), 1);
    EXPECT_NE(err.find("Vantrix1SetupLauncher.ini: cannot be read"), std::string::npos) << err;
    WriteIni("[Startup]\nPackageName=pack.deb\nnot a setting\n");
    EXPECT_EQ(Run("", &out, &err), 1);
    // The number is the line in the settings file: "not a setting" is the third line written
    // above.
    EXPECT_NE(err.find("Vantrix1SetupLauncher.ini:3:"), std::string::npos) << err;
    // A program that cannot start.
    WriteIni("[Startup]\nInstallCommand=/nonexistent/installer\n");
    EXPECT_EQ(Run("", &out, &err), 1);
    EXPECT_NE(err.find("/nonexistent/installer"), std::string::npos) << err;
}

TEST_F(LauncherProgram, SecondLauncherEndsAtOnce) {
    WriteIni("[Startup]\nPackageName=pack.deb\nInstallCommand=\"" + m_script + "\" --yes\n");
    // This is the lock file inside the folder that Run passes as XDG_RUNTIME_DIR, so the test can
    // stand in for a launcher that is already running.
    const std::string lock = m_work / "run/SETUP_EXE_MUTEX_{17E02B85-64C0-45b8-AD0F-D3250C926CEA}.lock";
    // Close-on-exec keeps the shell and launcher from inheriting the descriptor. An flock lasts
    // until the last copy of its descriptor is closed, so the close below surely frees it.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(""), 0);
    // The bound tells a launcher that gives up from one that waits for the lock, which is not
    // released until after this check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(Recorded().empty());
    ::close(fd);
    EXPECT_EQ(Run(""), 0);
    // Exactly one line shows both that the blocked run started nothing and that the next one got
    // through once the lock was free.
    EXPECT_EQ(Recorded().size(), 1u);
}

}  // namespace
