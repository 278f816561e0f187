// Every program asked for help (--help, -h), given a misspelt option and a path that is not there:
// help on stdout with status 0, naming every verb and option and the exit statuses; a mistake
// named on stderr with nothing on stdout, status 2 for the command line and another non-zero
// status for the path. And all of those runs, and one real run of each, leave the program folder
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "temp_folder.h"

namespace {

// The switch in the ProgramCommandLine test turns each value into a command line and the
// expectations for it, so a new value needs a branch there, a name in CaseName and a place in the
// list in AllRows.
enum class Case { Help, ShortHelp, MisspeltOption, MissingPath };

// The text becomes the end of a test name, so it may hold only letters, digits and underscores.
// The last return is reached only by a value outside the enumerators.
const char* CaseName(Case c) {
    switch (c) {
        case Case::Help: return "Help";
        case Case::ShortHelp: return "ShortHelp";
        case Case::MisspeltOption: return "MisspeltOption";
        case Case::MissingPath: return "MissingPath";
    }
    return "";
}

// In arguments and names: "@MISSING" is a path that does not exist, "@UNMAKEABLE" one that cannot
// be made (it lies under a plain file, which stops root too), "@OUT" a folder not yet made.
struct Program {
    // The file name inside the program folder, dashes included. RowName makes a test name of it.
    std::string name;
    // Looked for in stdout as plain substrings with their case kept, so "INTERVALS" in the help
    // does not count if it is written "intervals".
    std::vector<std::string> helpWords;  // every verb and option the help must name
    std::vector<std::string> misspelt;   // a command line whose first mistake is the option named below
    // Compared with stderr as it stands. It does not go through PlaceIn, so a mark such as "@OUT"
    // would not be replaced here.
    std::string misspeltOption;
    std::vector<std::string> missing;  // a command line naming a path that is not there (none: takes no path)
    // Goes through Place before the comparison, so "@MISSING" becomes the full path the program
    // was given. Text without a mark, such as a settings key, is looked for unchanged.
    std::string missingName;           // what the message must name
};

// Rows hold pointers to these elements, so the table must stay unchanged while the tests run. A
// program with an empty `missing` list gets no MissingPath row, and its missingName is then not
// read.
const std::vector<Program> kPrograms = {
    {"Lumenview",
     {"--source", "--destination", "--from", "--to", "--channels"},
     {"--sorce", "@MISSING", "--destination", "@OUT"},
     "--sorce",
     {"--source", "@MISSING", "--destination", "@OUT", "--channels", "1"},
     "@MISSING"},
    {"lv-export",
     {"--from", "--to", "--channels", "--quiet", "--ffmpeg", "--prefix"},
     {"@MISSING", "@OUT", "--form", "2026-03-29 00:30:00"},
     "--form",
     {"@MISSING", "@OUT"},
     "@MISSING"},
    {"lv-frames",
     {"--channel", "--from", "--count", "--png"},
     {"@MISSING", "--chanel", "1", "--from", "2026-09-02 09:00:00", "--count", "1"},
     "--chanel",
     {"@MISSING", "--channel", "1", "--from", "2026-09-02 09:00:00", "--count", "1"},
     "@MISSING"},
    {"archive_tool",
     {"mount", "cameras", "days", "intervals", "records", "read", "mask", "--camera", "--day", "--json", "--async"},
     {"cameras", "--camra", "1", "@MISSING"},
     "--camra",
     {"cameras", "@MISSING"},
     "@MISSING"},
    {"srcinfo",
     {"--window"},
     {"--windw", "2026-03-29 00:00:00", "2026-03-29 01:00:00", "@MISSING"},
     "--windw",
     {"@MISSING"},
     "@MISSING"},
    {"recfile", {"dump", "--code"}, {"dump", "@MISSING", "--cod", "1"}, "--cod", {"dump", "@MISSING"}, "@MISSING"},
    {"make_test_archive",
     {"--out", "--tz", "--start", "--volumes", "--cameras", "--hours", "--faults"},
     {"--out", "@OUT", "--volums", "2"},
     "--volums",
     {"--out", "@UNMAKEABLE"},
     "@UNMAKEABLE"},
    {"codec_probe",
     {"--tag", "--framemd5", "--png", "--help", "H264"},
     {"@MISSING", "--tga", "H264"},
     "--tga",
     {"@MISSING", "--tag", "H264"},
     "@MISSING"},
    {"compress_demo",
     {"--codec", "-s", "-f", "-l", "-k", "-o", "--help"},
     {"@MISSING", "--codc", "png"},
     "--codc",
     {"@MISSING", "--codec", "png", "-o", "@OUT"},
     "@MISSING"},
    {"wavelet_codec",
     {"encode", "decode", "truncate", "-s", "-l", "-x", "-c", "-q", "-t", "-k", "-r", "-n", "--help"},
     {"encode", "--size", "16x16", "@MISSING", "@OUT"},
     "--size",
     {"decode", "@MISSING", "@OUT"},
     "@MISSING"},
    {"wavelet_xform",
     {"--levels", "--extra", "--chroma", "--min-psnr", "--help"},
     {"--level", "3", "@MISSING", "16", "16"},
     "--level",
     {"@MISSING", "16", "16"},
     "@MISSING"},
    {"watermark",
     {"--sign", "--verify", "--secret", "--verbose", "--help"},
     {"--verfy", "@MISSING"},
     "--verfy",
     {"-v", "@MISSING"},
     "@MISSING"},
    {"halvik-settings",
     {"list", "get", "set", "delete", "delete-key", "--root", "--view", "--help"},
     {"--rot", "user", "list"},
     "--rot",
     {"list", "SOFTWARE\\Halvik\\NoSuchKey"},
     "SOFTWARE\\Halvik\\NoSuchKey"},
    {"device-demo",
     {"--render", "--size", "--out", "--hold", "--help"},
     {"--rendr", "0", "--out", "@OUT"},
     "--rendr",
     {"--render", "0", "--out", "@UNMAKEABLE"},
     "@UNMAKEABLE"},
    {"dewarp-demo",
     {"--lens", "--view", "--pan", "--tilt", "--zoom", "--pos", "--circle", "--size", "--out", "--help"},
     {"@MISSING", "--lnes", "1", "--view", "ptz", "--out", "@OUT"},
     "--lnes",
     {"@MISSING", "--lens", "1", "--view", "ptz", "--out", "@OUT"},
     "@MISSING"},
    {"logdemo",
     {"--path", "--size", "--lines", "--help"},
     {"--pth", "@OUT"},
     "--pth",
     {"--path", "@UNMAKEABLE"},
     "@UNMAKEABLE"},
    // Takes no path: no MissingPath row.
    {"Vantrix1SetupLauncher", {"/lang=", "/cmd=", "/?", "--dry-run"}, {"/lnag=ru"}, "/lnag=ru", {}, ""},
    {"tl-convert", {"--to-source", "--help", "INTERVALS", "TIME"}, {"1000:500", "--to-sorce", "1250"}, "--to-sorce", {}, ""},
};

// The pointer refers to an element of kPrograms and owns nothing, so copying a Row into the test
// parameters is cheap.
struct Row {
    const Program* program;
    Case which;
};

// Gives four rows for a program that takes a path and three for one that does not: with 16 of the
// first kind and 2 of the second, 16 * 4 + 2 * 3 = 70 tests.
std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const Program& program : kPrograms)
        for (Case c : {Case::Help, Case::ShortHelp, Case::MisspeltOption, Case::MissingPath})
            if (c != Case::MissingPath || !program.missing.empty()) rows.push_back({&program, c});
    return rows;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "lv-export" with
// Help becomes "lv_export_Help". Names must also be unique: two programs that differ only in '-'
// against '_' would collide.
std::string RowName(const Row& row) {
    std::string name = row.program->name + "_" + CaseName(row.which);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes as the program wrote them.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cast to unsigned char is needed because std::tolower is undefined for a negative value,
// which a plain char above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Case counts here; callers that want to ignore it pass the text through Lower first. An empty
// word is found in every text.
bool Has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// The marks of the table put in place: "@MISSING" a path that does not exist, "@UNMAKEABLE" one
// under a plain file, "@OUT" a folder not yet made, all in `folder`.
std::string PlaceIn(const TempFolder& folder, const std::string& text) {
    std::string out = text;
    // These are only path strings; nothing is created here. "@UNMAKEABLE" works as described only
    // if the caller has already written "plain-file" into the folder, as SetUp and the
    // ProgramFolder test do.
    const std::pair<const char*, std::string> marks[] = {{"@MISSING", folder / "missing-input"},
                                                         {"@UNMAKEABLE", folder / "plain-file/sub"},
                                                         {"@OUT", folder / "out"}};
    // A mark is replaced wherever it stands in the word, not just when it is the whole word. The
    // search goes on behind the inserted path, so a folder name that happened to contain the mark
    // could not make the loop run forever.
    for (const auto& [mark, path] : marks)
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + path.size()))
            out.replace(at, std::string(mark).size(), path);
    return out;
}

// The shell command that runs `program` of the folder `bin` from `folder` with the words given.
std::string CommandLine(const TempFolder& folder, const std::string& bin, const std::string& program,
                        const std::vector<std::string>& words) {
    // Starting in the scratch folder makes files written to relative paths land there, and with &&
    // the program does not start if the folder cannot be entered. The limit of 120 seconds ends a
    // program that hangs; timeout then exits with 124, which is neither the 0 nor the 2 the tests
    // expect.
    std::string command = "cd " + program_run::Quote(folder.Path()) + " && SECRET=test-key timeout 120 " +
                          program_run::Quote(bin + "/" + program);
    // The marks are replaced before quoting, so the path ends up inside the quotes. Quoting keeps
    // a word such as "2026-03-29 00:30:00" one argument in spite of its space.
    for (const std::string& word : words) command += " " + program_run::Quote(PlaceIn(folder, word));
    return command;
}

// GoogleTest builds a new fixture for each row, so no row sees files left by another. A test calls
// Run first and then reads m_out, m_err and m_status.
class ProgramCommandLine : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        // A skip in SetUp also keeps the test body from running, so a partial build reports
        // skipped rows instead of failures.
        if (!program_run::HavePrograms({row.program->name.c_str()})) GTEST_SKIP() << row.program->name << " is not built";
        // TempFolder leaves its path empty when it cannot make the folder. Then m_folder /
        // "plain-file" would be "/plain-file", so this check must come before the first write.
        ASSERT_FALSE(m_folder.Path().empty());
        std::ofstream(m_folder / "plain-file") << "not a folder\n";
    }

    // The expected name gets the same replacement as the command line, so both hold the identical
    // path.
    std::string Place(const std::string& text) const { return PlaceIn(m_folder, text); }

    // Runs the program from the scratch folder with the words given; fills m_out, m_err, m_status.
    void Run(const std::vector<std::string>& words) {
        // Kept without the redirections, so that Said shows a command that can be pasted into a
        // shell.
        m_command = CommandLine(m_folder, program_run::BinDir(), GetParam().program->name, words);
        // With /dev/null as input, a program that reads stdin meets the end of the file instead of
        // waiting. The two streams go to separate files because the tests check which one the text
        // came out on.
        m_status = program_run::Shell(m_command + " < /dev/null > " + program_run::Quote(m_folder / "stdout") + " 2> " +
                                      program_run::Quote(m_folder / "stderr"));
        m_out = ReadAll(m_folder / "stdout");
        m_err = ReadAll(m_folder / "stderr");
    }

    // GoogleTest evaluates what is streamed into an expectation only when it fails, so passing
    // rows do not build this text.
    std::string Said() const {
        return m_command + "\nstatus " + std::to_string(m_status) + "\nstdout:\n" + m_out + "\nstderr:\n" + m_err;
    }

    TempFolder m_folder{"tools-cli"};
    std::string m_command, m_out, m_err;
    // Starts at -1 so that a test which forgot to call Run could not take the status for success.
    int m_status = -1;
};

TEST_P(ProgramCommandLine, AnswersOnTheRightStreamWithTheRightStatus) {
    const Row& row = GetParam();
    const Program& program = *row.program;
    switch (row.which) {
        case Case::Help:
        case Case::ShortHelp: {
            Run({row.which == Case::Help ? "--help" : "-h"});
            EXPECT_EQ(m_status, 0) << Said();
            EXPECT_EQ(m_err, "") << Said();
            // Lower lets "Usage:" and "USAGE" both pass. The help words below are compared with
            // their case, since options and verbs must be spelt exactly.
            EXPECT_TRUE(Has(Lower(m_out), "usage")) << Said();
            EXPECT_TRUE(Has(Lower(m_out), "exit status")) << "the help names no exit status\n" << Said();
            for (const std::string& word : program.helpWords)
                EXPECT_TRUE(Has(m_out, word)) << "the help does not name " << word << "\n" << Said();
            break;
        }
        case Case::MisspeltOption:
            // Many of these command lines also hold a path that is not there. Status 2 and the
            // option's name on stderr therefore require the program to check its options before it
            // opens the path.
            Run(program.misspelt);
            EXPECT_EQ(m_status, 2) << Said();
            EXPECT_EQ(m_out, "") << Said();
            EXPECT_TRUE(Has(m_err, program.misspeltOption)) << "the error does not name " << program.misspeltOption << "\n"
                                                            << Said();
            break;
        case Case::MissingPath: {
            Run(program.missing);
            EXPECT_NE(m_status, 0) << Said();
            // Together with the check above, this accepts any failure status but 2; a program that
            // exits with 1 passes, for example.
            EXPECT_NE(m_status, 2) << "a path that is not there is no command-line mistake\n" << Said();
            EXPECT_EQ(m_out, "") << Said();
            const std::string named = Place(program.missingName);
            EXPECT_TRUE(Has(m_err, named)) << "the error does not name " << named << "\n" << Said();
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// The programs that read an archive, given a camera it does not hold or a time outside its
// recordings: a failure (not a command-line mistake) whose message on stderr names what was asked.
struct ArchiveMistake {
    // Used directly as the test name, without RowName, so it must be written with underscores and
    // be unique; the file name with its dashes stands in `program`.
    std::string name;
    std::string program;
    std::vector<std::string> words;  // "@ARCH": a 2-camera archive of one hour from 2026-09-02 09:00 UTC
    // Each program has its own wording, so this is the exact piece of its message: "channel 9",
    // "channel '9'" or "camera 9".
    std::string named;
};

// Each row has one mistake. Camera 9 is not among the archive's 2 cameras, while the lv-frames row
// for it asks for 09:00:00, which the archive holds. The rows with a time in 2030 name camera 1
// where they name one, so only the time is wrong.
const std::vector<ArchiveMistake> kArchiveMistakes = {
    {"Lumenview_UnknownCamera", "Lumenview", {"--source", "@ARCH", "--destination", "@OUT", "--channels", "9"},
     "channel 9"},
    {"lv_export_UnknownCamera", "lv-export", {"@ARCH", "@OUT", "--channels", "9"}, "channel 9"},
    {"lv_frames_UnknownCamera", "lv-frames", {"@ARCH", "--channel", "9", "--from", "2026-09-02 09:00:00", "--count", "1"},
     "channel '9'"},
    {"archive_tool_UnknownCamera", "archive_tool", {"intervals", "--camera", "9", "@ARCH"}, "camera 9"},
    {"archive_tool_read_UnknownCamera", "archive_tool", {"read", "@ARCH", "--camera", "9", "first"}, "camera 9"},
    {"Lumenview_TimeOutside", "Lumenview",
     {"--source", "@ARCH", "--destination", "@OUT", "--channels", "1", "--from", "2030-01-01 00:00:00", "--to",
      "2030-01-01 01:00:00"},
     "2030-01-01 00:00:00"},
    {"lv_export_TimeOutside", "lv-export",
     {"@ARCH", "@OUT", "--channels", "1", "--from", "2030-01-01 00:00:00", "--to", "2030-01-01 01:00:00"},
     "2030-01-01 00:00:00"},
    {"lv_frames_TimeOutside", "lv-frames", {"@ARCH", "--channel", "1", "--from", "2030-01-01 00:00:00", "--count", "1"},
     "2030-01-01 00:00:00"},
    {"archive_tool_read_TimeOutside", "archive_tool",
     {"read", "@ARCH", "--camera", "1", "time", "2030-01-01 00:00:00"}, "2030-01-01 00:00:00"},
    {"srcinfo_TimeOutside", "srcinfo", {"--window", "2030-01-01 00:00:00", "2030-01-01 01:00:00", "@ARCH"},
     "2030-01-01 00:00:00"},
};

// Making an archive is costly, so the suite shares one, made before its first test. The output of
// a test goes to a folder of its own.
class ProgramOnAnArchive : public testing::TestWithParam<ArchiveMistake> {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<TempFolder>("tools-archive");
        // Leaves s_made false. The test looks for make_test_archive itself and skips before it
        // checks s_made.
        if (!program_run::HavePrograms({"make_test_archive"})) return;
        const std::string command = "TZ=UTC " + program_run::Quote(program_run::BinDir() + "/make_test_archive") +
                                    " --out " + program_run::Quote(*s_folder / "arch") +
                                    " --tz UTC --cameras 2 --hours 1";
        s_made = program_run::QuietShell(command) == 0;
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // A pointer, so that the folder is made when the suite starts and not when the test program
    // loads, and is removed in TearDownTestSuite.
    static inline std::unique_ptr<TempFolder> s_folder;
    static inline bool s_made = false;
};

TEST_P(ProgramOnAnArchive, FailsNamingWhatItWasAskedFor) {
    const ArchiveMistake& row = GetParam();
    // Must come before the check of s_made: without make_test_archive that flag is false too, and
    // the row would fail instead of being skipped.
    if (!program_run::HavePrograms({row.program.c_str(), "make_test_archive"}))
        GTEST_SKIP() << row.program << " is not built";
    ASSERT_TRUE(s_made) << "make_test_archive could not make the archive";
    const TempFolder out{"tools-archive-run"};
    std::vector<std::string> words;
    // "@ARCH" is unknown to PlaceIn, so it is replaced here, and only where it is the whole word.
    // CommandLine then finds no marks left in these words.
    for (const std::string& word : row.words)
        words.push_back(word == "@ARCH" ? std::string(*s_folder / "arch") : word == "@OUT" ? std::string(out / "out") : word);
    // CommandLine begins with cd, so a plain "TZ=UTC " in front would apply to cd alone. The
    // export holds for the program behind && too, which then reads the times in UTC like the
    // archive.
    const std::string command = "export TZ=UTC; " + CommandLine(out, program_run::BinDir(), row.program, words);
    const int status = program_run::Shell(command + " < /dev/null > " + program_run::Quote(out / "stdout") + " 2> " +
                                          program_run::Quote(out / "stderr"));
    const std::string err = ReadAll(out / "stderr");
    const std::string said = command + "\nstatus " + std::to_string(status) + "\nstdout:\n" + ReadAll(out / "stdout") +
                             "\nstderr:\n" + err;
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(status, 2) << "a camera or time the archive lacks is no command-line mistake\n" << said;
    EXPECT_TRUE(Has(err, row.named)) << "the error does not name " << row.named << "\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Mistakes, ProgramOnAnArchive, testing::ValuesIn(kArchiveMistakes),
                         [](const testing::TestParamInfo<ArchiveMistake>& info) { return info.param.name; });

// Every program run the way the table runs it, and once more doing its work, from a copy of the
// program folder: afterwards nothing in that folder is newer than before (no log, no settings, no
// temporary file), and the logs are in the user's state folder.
TEST(ProgramFolder, RunsOfEveryProgramLeaveItUnchanged) {
    std::vector<std::string> names;
    for (const Program& program : kPrograms) names.push_back(program.name);
    // One program that is not built skips the whole test, since the loops below run them all.
    for (const std::string& name : names)
        if (!program_run::HavePrograms({name.c_str()})) GTEST_SKIP() << name << " is not built";
    TempFolder work{"tools-folder"};
    ASSERT_FALSE(work.Path().empty());
    std::ofstream(work / "plain-file") << "not a folder\n";
    // A copy, so that what other tests do meanwhile cannot show up in the listing.
    const std::string bin = work / "bin";
    // Hard links make the copy quick and need no room for the data. They cannot cross file
    // systems, so an ordinary copy follows if linking fails.
    ASSERT_EQ(program_run::QuietShell("cp -al " + program_run::Quote(program_run::BinDir()) + " " +
                                      program_run::Quote(bin) + " || cp -a " +
                                      program_run::Quote(program_run::BinDir()) + " " + program_run::Quote(bin)),
              0);
    // Written after the copy and before the first run, as the mark that find compares against at
    // the end.
    const std::string stamp = work / "stamp";
    std::ofstream(stamp) << "before the runs\n";
    const std::string state = work / "state";
    // The two display variables are removed so that no program opens a window on the desktop of
    // whoever runs the tests. XDG_STATE_HOME moves the state folder into the scratch folder.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC XDG_STATE_HOME=" + program_run::Quote(state) + " ";
    std::string said;
    auto run = [&](const std::string& program, const std::vector<std::string>& words) {
        const std::string command = CommandLine(work, bin, program, words);
        // env starts a program and does not understand shell text, while the command begins with
        // cd and &&. It is therefore quoted as one word for an inner sh, and the redirections
        // cover all of it.
        const int status = program_run::Shell(env + "sh -c " + program_run::Quote(command) + " < /dev/null > " +
                                              program_run::Quote(work / "said") + " 2>&1");
        // The output file is overwritten by each run, so its text is collected here to show on a
        // failure what every run so far has said.
        said += command + " -> " + std::to_string(status) + "\n" + ReadAll(work / "said");
        return status;
    };
    // The statuses of these runs are not checked, as ProgramCommandLine does that; what counts
    // here is what they leave behind.
    for (const Program& program : kPrograms) {
        run(program.name, {"--help"});
        run(program.name, {"-h"});
        run(program.name, program.misspelt);
        // For a program without a path the list is empty, so this starts it with no arguments at
        // all.
        run(program.name, program.missing);
    }
    // And each doing its work.
    const std::string arch = work / "arch";
    // An ASSERT, because the runs below read this archive and would fail one after another without
    // it.
    ASSERT_EQ(run("make_test_archive", {"--out", arch, "--tz", "UTC", "--cameras", "2", "--hours", "1"}), 0) << said;
    EXPECT_EQ(run("archive_tool", {"mount", arch}), 0) << said;
    EXPECT_EQ(run("archive_tool", {"read", arch, "--camera", "1", "first", "next"}), 0) << said;
    EXPECT_EQ(run("srcinfo", {arch}), 0) << said;
    EXPECT_EQ(run("lv-export", {arch, work / "lv", "--channels", "1", "--quiet"}), 0) << said;
    EXPECT_EQ(run("Lumenview", {"--source", arch, "--destination", work / "road", "--channels", "1"}), 0) << said;
    EXPECT_EQ(run("logdemo", {"--lines", "10"}), 0) << said;
    std::ofstream(work / "signed.bin") << "some bytes to sign\n";
    EXPECT_EQ(run("watermark", {"-s", work / "signed.bin"}), 0) << said;
    EXPECT_EQ(run("halvik-settings", {"set", "SOFTWARE\\Halvik\\Sentara\\Test", "Value", "text", "1"}), 0) << said;

    // Making or deleting a file also changes the time of its folder, so even a temporary file that
    // is already gone shows up as a newer folder. Errors of find are joined to the output, so a
    // search that failed does not pass for an empty result.
    const std::string newer = program_run::Output("find " + program_run::Quote(bin) + " -newer " +
                                                  program_run::Quote(stamp) + " 2>&1");
    EXPECT_EQ(newer, "") << "written into the program folder:\n" << newer << "\n" << said;
    const std::string logs = program_run::Output("find " + program_run::Quote(state + "/Lumenview") + " -type f 2>&1");
    EXPECT_NE(logs, "") << "no log in $XDG_STATE_HOME/Lumenview\n" << said;
}

}  // namespace
