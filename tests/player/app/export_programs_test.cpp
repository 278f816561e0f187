// Lumenview's window-less road and lv-export as a calling script meets them: one exit-status table,
// help and mistakes on the right stream, one time convention, interrupts that leave nothing, and no
// file written beside the programs.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/exit_status.h"
#include "program_run.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using program_run::Quote;

namespace {

struct Outcome {
    // Stays -1, which no exit status can be, until a command has run.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so callers that need content must test
// for it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path comes back quoted for the shell, so it must not be quoted a second time.
std::string Program(const std::string& name) { return Quote(program_run::BinDir() + "/" + name); }

// Runs a shell command line with its streams kept apart; env is a prefix such as "TZ=UTC".
Outcome RunCommand(const TempFolder& work, const std::string& command) {
    // Each run in the same folder overwrites these two files; their content is read into the
    // result before returning.
    const std::string out = work / "run.out";
    const std::string err = work / "run.err";
    Outcome run;
    // The parentheses make the redirections cover the whole command, including every part of a
    // pipeline or a list. Input from /dev/null keeps a program from waiting for the terminal.
    run.status = program_run::Shell("(" + command + ") >" + Quote(out) + " 2>" + Quote(err) + " </dev/null");
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// Folders are not counted, and a missing root gives an empty list. A cancelled export therefore
// passes as having left nothing whether or not it had already made its destination folder. Paths
// are relative to the root, so exports into different folders can be compared.
std::vector<std::string> RegularFiles(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    if (!fs::is_directory(root, error)) return files;
    // The error code forms do not throw when an entry disappears during the walk; the list then
    // ends early.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error)) files.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Record files of an export, as the manifest's expectation names them.
std::vector<std::string> RecordFiles(const std::string& root) {
    std::vector<std::string> records;
    for (const std::string& f : RegularFiles(root)) {
        // With the slash in front, a VIDEO folder at the very top matches too: "VIDEO/x" becomes
        // "/VIDEO/x". Index files and Settings.json lie below VIDEO as well, but are not records.
        const std::string slashed = "/" + f;
        if (slashed.find("/VIDEO/") != std::string::npos && slashed.find("/INDEX/") == std::string::npos &&
            fs::path(f).filename() != "Settings.json")
            records.push_back(f);
    }
    return records;
}

// Output lines, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
    // Sorted like the result of RegularFiles, so the two lists can be compared directly.
    std::vector<std::string> lines = program_run::NonEmptyLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The text has no zone, so it is read in the zone of the process; runs that use it set TZ=UTC. The
// range of 50 minutes crosses the full hour at 10:00.
constexpr const char* kFrom = "2026-09-02 09:15:00";
constexpr const char* kTo = "2026-09-02 10:05:00";

// Two archives are made once for the whole suite and only read by the tests: "arch" for the usual
// runs and "big" for those that must be interrupted. What a test writes goes into its own m_work
// folder, which every test gets anew.
class ExportPrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Nothing is made when a program is missing. SetUp then skips each test before Arch() or
        // Big() could follow the null s_work.
        if (!program_run::HavePrograms({"lv-export", "Lumenview", "make_test_archive"})) return;
        s_work = new TempFolder("export-programs");
        // A recorder in UTC; the long one keeps an export busy long enough to interrupt it.
        s_ready = program_run::QuietShell(Program("make_test_archive") + " --out " + Quote(*s_work / "arch") +
                                          " --tz UTC --cameras 3 --hours 2 --extras settings,companions") == 0 &&
                  program_run::QuietShell(Program("make_test_archive") + " --out " + Quote(*s_work / "big") +
                                          " --tz UTC --cameras 4 --hours 2 --files-per-hour 60") == 0;
    }
    static void TearDownTestSuite() {
        // Still null when the programs were missing, which delete accepts.
        delete s_work;
        s_work = nullptr;
    }
    void SetUp() override {
        if (!program_run::HavePrograms({"lv-export", "Lumenview", "make_test_archive"}))
            GTEST_SKIP() << "the programs are not built";
        // The setup of the suite only stores its success. Here a failed archive becomes a failure
        // of each test, instead of many misleading ones from the programs.
        ASSERT_TRUE(s_ready) << "make_test_archive failed";
    }
    std::string Arch() const { return *s_work / "arch"; }
    std::string Big() const { return *s_work / "big"; }
    // Removes what an earlier run left and returns the path without creating it, so the program
    // has to make its own destination. Loops can use one name again and again.
    std::string Fresh(const std::string& name) const {
        const std::string path = m_work / name;
        std::error_code error;
        fs::remove_all(path, error);
        return path;
    }
    // The expected record files from the manifest (UTC times), never from the programs.
    std::vector<std::string> Expected(const std::string& channels) const {
        // The channel list goes into the command unquoted and separated by commas, "1,2", whereas
        // the programs are given '1 2' in quotes.
        const std::string command = "python3 " + Quote(program_run::SourceDir() + "/tests/support/expected_export_files.py") +
                                    " " + Quote(Arch() + "/manifest.json") + " --channels " + channels + " --from " +
                                    Quote(kFrom) + " --to " + Quote(kTo);
        return SortedLines(program_run::Output(command));
    }

    static TempFolder* s_work;
    static bool s_ready;
    TempFolder m_work{"export-programs-case"};
};

TempFolder* ExportPrograms::s_work = nullptr;
bool ExportPrograms::s_ready = false;

TEST_F(ExportPrograms, HelpIsOnStandardOutputWithTheSharedExitStatusTable) {
    for (const char* program : {"lv-export", "Lumenview"}) {
        for (const char* option : {"--help", "-h"}) {
            // Both display variables are removed, so the help must appear on a machine without a
            // screen.
            const Outcome run = RunCommand(m_work, "env -u DISPLAY -u WAYLAND_DISPLAY " + Program(program) + " " + option);
            EXPECT_EQ(run.status, kExitSuccess) << program << " " << option << ": " << run.err;
            // The whole text of ExitStatusHelp must be there word for word, so a table written
            // separately in one of the programs would fail.
            EXPECT_NE(run.out.find(ExitStatusHelp()), std::string::npos) << program << " " << option << ":\n" << run.out;
            EXPECT_NE(run.out.find("--channels"), std::string::npos) << program << " " << option;
            EXPECT_NE(run.out.find("Z"), std::string::npos) << program << " " << option << ": no UTC form";
            EXPECT_EQ(run.err, "") << program << " " << option;
        }
    }
}

TEST_F(ExportPrograms, MistakesAreNamedOnStandardErrorWithOneStatusInBoth) {
    const std::string missing = m_work / "no-such-archive";
    struct Row {
        const char* what;
        std::string command;
        int status;
        std::string named;  // the text the message must hold
    };
    // The rows go through three stages. An argument that cannot be understood gives kExitUsage, a
    // source that does not open gives kExitNotStarted, and a run that started but found no such
    // channel gives kExitFailed. A time with a T but without a Z is refused, while the T form with
    // a Z is accepted in a later test.
    const Row rows[] = {
        {"lv-export misspelt option", Program("lv-export") + " --form x " + Quote(Arch()) + " " + Quote(Fresh("a")),
         kExitUsage, "--form"},
        {"Lumenview misspelt option", Program("Lumenview") + " --form x --source " + Quote(Arch()) +
         " --destination " + Quote(Fresh("b")), kExitUsage, "--form"},
        {"lv-export unreadable time", Program("lv-export") + " " + Quote(Arch()) + " " + Quote(Fresh("c")) +
         " --from 2026-09-02T09:15:00", kExitUsage, "2026-09-02T09:15:00"},
        {"lv-export missing source", Program("lv-export") + " " + Quote(missing) + " " + Quote(Fresh("d")) +
         " --channels 1", kExitNotStarted, missing},
        {"Lumenview missing source", Program("Lumenview") + " --source " + Quote(missing) + " --destination " +
         Quote(Fresh("e")) + " --channels 1", kExitNotStarted, "did not open"},
        {"lv-export unknown channel", Program("lv-export") + " " + Quote(Arch()) + " " + Quote(Fresh("f")) +
         " --channels 99 --quiet", kExitFailed, "kind=6 value=1168"},
        {"Lumenview unknown channel", Program("Lumenview") + " --source " + Quote(Arch()) + " --destination " +
         Quote(Fresh("g")) + " --channels 99", kExitFailed, "kind=6 value=1168"},
    };
    for (const Row& row : rows) {
        const Outcome run = RunCommand(m_work, "env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC " + row.command);
        EXPECT_EQ(run.status, row.status) << row.what << ": " << run.err;
        EXPECT_NE(run.err.find(row.named), std::string::npos) << row.what << ":\n" << run.err;
        // Standard output stays empty on a mistake, so a script that reads it does not take a
        // message for a result.
        EXPECT_EQ(run.out, "") << row.what;
    }
}

TEST_F(ExportPrograms, SuccessIsOnStandardOutputAndProgressOnStandardError) {
    const std::string lvOut = Fresh("lv");
    const Outcome lv = RunCommand(m_work, "TZ=UTC " + Program("lv-export") + " " + Quote(Arch()) + " " + Quote(lvOut) +
                                          " --from " + Quote(kFrom) + " --to " + Quote(kTo) + " --channels 1");
    EXPECT_EQ(lv.status, kExitSuccess) << lv.err;
    // rfind with position 0 tests that the output starts with the result line.
    EXPECT_EQ(lv.out.rfind("result kind=0 value=0", 0), 0u) << lv.out;
    EXPECT_NE(lv.err.find("progress "), std::string::npos) << lv.err;
    EXPECT_EQ(lv.out.find("progress"), std::string::npos) << lv.out;
    const std::string roadOut = Fresh("road");
    const Outcome road = RunCommand(m_work, "env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC " + Program("Lumenview") +
                                            " --source " + Quote(Arch()) + " --destination " + Quote(roadOut) +
                                            " --from " + Quote(kFrom) + " --to " + Quote(kTo) + " --channels 1");
    EXPECT_EQ(road.status, kExitSuccess) << road.err;
    EXPECT_NE(road.out.find("Lumenview: export kind=0 value=0"), std::string::npos) << road.out;
    // The window-less road prints no progress at all, so its error stream must be empty after a
    // success.
    EXPECT_EQ(road.err, "");
}

// One instant written once selects the same files whatever the zone of the reader, in both programs.
TEST_F(ExportPrograms, OneTimeTextMeansOneInstantInBothPrograms) {
    const std::vector<std::string> expected = Expected("1,2");
    // Without this check an empty expectation would match two exports that wrote nothing, and the
    // test would pass.
    ASSERT_FALSE(expected.empty());
    struct Row {
        const char* zone;
        const char* from;  // the same instants as kFrom and kTo
        const char* to;
    };
    // Berlin is two hours ahead of UTC in September, so 11:15 there is 09:15 UTC; Kolkata is five
    // and a half hours ahead, so 14:45 is the same instant. A time that ends in Z ignores the zone
    // of the process, as the last two rows show.
    const Row rows[] = {
        {"UTC", "2026-09-02 09:15:00", "2026-09-02 10:05:00"},
        {"Europe/Berlin", "2026-09-02 11:15:00", "2026-09-02 12:05:00"},
        {"Asia/Kolkata", "2026-09-02 14:45:00", "2026-09-02 15:35:00"},
        {"Asia/Kolkata", "2026-09-02 09:15:00Z", "2026-09-02T10:05:00Z"},
        {"America/New_York", "2026-09-02T09:15:00.000Z", "2026-09-02 10:05:00Z"},
    };
    for (const Row& row : rows) {
        const std::string times = std::string(" --from ") + Quote(row.from) + " --to " + Quote(row.to);
        const std::string lvOut = Fresh("zone-lv");
        const Outcome lv = RunCommand(m_work, std::string("TZ=") + row.zone + " " + Program("lv-export") + " " +
                                              Quote(Arch()) + " " + Quote(lvOut) + times + " --channels '1 2' --quiet");
        EXPECT_EQ(lv.status, kExitSuccess) << row.zone << " " << row.from << ": " << lv.err;
        EXPECT_EQ(RecordFiles(lvOut), expected) << "lv-export " << row.zone << " " << row.from;
        const std::string roadOut = Fresh("zone-road");
        const Outcome road = RunCommand(m_work, std::string("env -u DISPLAY -u WAYLAND_DISPLAY TZ=") + row.zone + " " +
                                                Program("Lumenview") + " --source " + Quote(Arch()) +
                                                " --destination " + Quote(roadOut) + times + " --channels '1 2'");
        EXPECT_EQ(road.status, kExitSuccess) << row.zone << " " << row.from << ": " << road.err;
        EXPECT_EQ(RecordFiles(roadOut), expected) << "Lumenview " << row.zone << " " << row.from;
    }
}

// A reader that goes away (`lv-export ... | head -3`) cancels the export like Ctrl-C.
TEST_F(ExportPrograms, ClosedOutputPipeCancelsAndLeavesNothing) {
    // Whether the export is still running when head goes away depends on timing. A run that ended
    // with success proves nothing and is repeated, up to eight times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string out = Fresh("piped");
        // The status of a pipeline is that of its last command, here head. The export's own status
        // is therefore written to a file inside the braces, and run.status only says that head
        // went well.
        const std::string status = m_work / "piped.status";
        // Progress is on standard error: both streams go into the pipe that closes.
        const Outcome run = RunCommand(m_work, "{ " + Program("lv-export") + " " + Quote(Big()) + " " + Quote(out) +
                                               " 2>&1; echo $? > " + Quote(status) + "; } | head -3");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = ReadAll(status);
        // An empty text would mean that the status was never written, and stoi would throw on it.
        ASSERT_FALSE(text.empty());
        const int code = std::stoi(text);
        if (code == kExitSuccess) continue;  // ended before the third line; try again
        EXPECT_EQ(code, kExitCancelled) << run.out;
        EXPECT_EQ(RegularFiles(out), std::vector<std::string>{}) << "attempt " << attempt;
        return;
    }
    FAIL() << "the export always ended before the pipe closed";
}

// SIGHUP (the terminal went away) cancels as SIGINT and SIGTERM do, in both programs; a second
// signal ends the run at once with 128 + its number.
TEST_F(ExportPrograms, HangUpCancelsAndLeavesNothing) {
    // One program, the signals it gets while it is stopped, and the exit statuses that may follow.
    struct Row {
        const char* program;
        const char* signals;  // sent one after the other to the stopped run
        std::vector<int> statuses;  // two signals reach two threads in either order
    };
    const Row rows[] = {
        {"lv-export", "HUP", {kExitCancelled}},
        {"Lumenview", "HUP", {kExitCancelled}},
        {"lv-export", "HUP INT", {128 + SIGHUP, 128 + SIGINT}},
        {"Lumenview", "TERM HUP", {128 + SIGTERM, 128 + SIGHUP}},
    };
    for (const Row& row : rows) {
        // Set once an attempt was really interrupted. An export that finished before the signal
        // ends with success and does not count.
        bool seen = false;
        for (int attempt = 0; attempt < 8 && !seen; ++attempt) {
            const std::string out = Fresh("hup");
            const std::string command =
                std::string(row.program) == "lv-export"
                    ? Program("lv-export") + " " + Quote(Big()) + " " + Quote(out) + " --quiet"
                    : "env -u DISPLAY -u WAYLAND_DISPLAY " + Program("Lumenview") + " --source " + Quote(Big()) +
                          " --destination " + Quote(out) + " --channels '1 2 3 4'";
            // Freeze the run once it writes, so every signal lands mid-export.
            const std::string script = command + " & p=$!\n"
                "while kill -0 $p 2>/dev/null && [ -z \"$(find " + Quote(out) + " -type f 2>/dev/null | head -1)\" ]; do :; done\n"
                "kill -STOP $p 2>/dev/null; for s in " + row.signals + "; do kill -$s $p 2>/dev/null; done; kill -CONT $p 2>/dev/null\n"
                "wait $p; echo $?\n";
            // The script waits in a loop until the first output file appears or the process is
            // gone. It then stops the process, sends the signals, which stay pending, and lets it
            // go on, so that two signals arrive together. env replaces itself with the program, so
            // $! names the program in both forms. The stream is a temporary that closes at the end
            // of the statement, so bash reads a complete file.
            std::ofstream(m_work / "hup.sh") << script;
            const Outcome run = RunCommand(m_work, "bash " + Quote(m_work / "hup.sh"));
            // Without output stoi would throw; -1 is in no row's list and shows up as a failed
            // expectation instead.
            const int code = std::stoi(run.out.empty() ? "-1" : run.out);
            if (code == kExitSuccess) continue;
            seen = true;
            EXPECT_NE(std::find(row.statuses.begin(), row.statuses.end(), code), row.statuses.end())
                << row.program << " " << row.signals << ": " << code << " " << run.err;
            // Only a single signal promises an orderly cancel with its message and no files left.
            // The second one ends the run at once, so nothing is asked about files there.
            if (row.statuses.front() == kExitCancelled) {
                EXPECT_EQ(RegularFiles(out), std::vector<std::string>{}) << row.program;
                EXPECT_NE(run.err.find("kind=1 value=240"), std::string::npos) << row.program << ": " << run.err;
            }
        }
        // Fails when all eight attempts finished too early, because then the row has tested
        // nothing.
        EXPECT_TRUE(seen) << row.program << ": the export always ended before the signal";
    }
}

// Destinations that cannot be: the message names the problem, not the system's nearest error text.
TEST_F(ExportPrograms, ImpossibleDestinationsAreNamed) {
    struct Row {
        const char* what;
        std::string destination;
        std::string named;
    };
    // Two of the destinations lie in the archive that the whole suite shares. The refusal has to
    // come before anything is written, or the later tests would read a changed source.
    const Row rows[] = {
        {"pseudo file system", "/proc/x", "proc"},
        {"inside the source", Arch() + "/VIDEO/out", "inside the source"},
        {"the source itself", Arch(), "inside the source"},
    };
    for (const Row& row : rows) {
        for (const char* program : {"lv-export", "Lumenview"}) {
            const std::string command =
                std::string(program) == "lv-export"
                    ? Program("lv-export") + " " + Quote(Arch()) + " " + Quote(row.destination) + " --channels 1 --quiet"
                    : "env -u DISPLAY -u WAYLAND_DISPLAY " + Program("Lumenview") + " --source " + Quote(Arch()) +
                          " --destination " + Quote(row.destination) + " --channels 1";
            const Outcome run = RunCommand(m_work, "TZ=UTC " + command);
            // The source is good and the arguments can be read, so this is kExitFailed and neither
            // a usage error nor a run that did not start.
            EXPECT_EQ(run.status, kExitFailed) << program << " " << row.what << ": " << run.err;
            EXPECT_NE(run.err.find(row.named), std::string::npos) << program << " " << row.what << ":\n" << run.err;
        }
    }
}

// Listing of a folder with each entry's modification time.
std::vector<std::string> Listing(const std::string& folder) {
    // Folders are listed too. A file that was rewritten shows by its own time, and one that was
    // made and removed again in a subfolder shows by the time of that subfolder.
    std::vector<std::string> rows;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        const auto time = fs::last_write_time(it->path(), error).time_since_epoch().count();
        rows.push_back(fs::relative(it->path(), folder).string() + " " + std::to_string(time));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Logs go to the user's state folder, never beside the programs.
TEST_F(ExportPrograms, RunsLeaveTheProgramFolderUnchanged) {
    // A copy of the programs, so that other tests running at the same time cannot touch the listing.
    const std::string bin = m_work / "bin";
    // cp -al makes hard links, which is quick but needs both folders on one file system. If that
    // fails, cp -a makes real copies. Both keep the modification times.
    ASSERT_EQ(program_run::QuietShell("cp -al " + Quote(program_run::BinDir()) + " " + Quote(bin) + " || cp -a " +
                                      Quote(program_run::BinDir()) + " " + Quote(bin)),
              0);
    const std::string state = m_work / "state";
    // Taken before the first run and compared after both, so a file left by either program is
    // noticed.
    const std::vector<std::string> before = Listing(bin);
    // Settings that ask for logs: the level the programs start with, the flush that writes them.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC XDG_STATE_HOME=" + Quote(state) + " ";
    // Quotes the path in the copied folder itself, because Program() would lead to the original
    // programs.
    const Outcome lv = RunCommand(m_work, env + Quote(bin + "/lv-export") + " " + Quote(Arch()) + " " +
                                          Quote(Fresh("log-lv")) + " --channels 1 --quiet");
    EXPECT_EQ(lv.status, kExitSuccess) << lv.err;
    const Outcome road = RunCommand(m_work, env + Quote(bin + "/Lumenview") + " --source " + Quote(Arch()) +
                                            " --destination " + Quote(Fresh("log-road")) + " --channels 1");
    EXPECT_EQ(road.status, kExitSuccess) << road.err;
    EXPECT_EQ(Listing(bin), before);
    // Gives the unchanged listing its weight: runs that wrote no log anywhere would have left the
    // program folder alone as well.
    EXPECT_FALSE(RegularFiles(state + "/Lumenview").empty()) << "no log in the state folder";
}

}  // namespace
