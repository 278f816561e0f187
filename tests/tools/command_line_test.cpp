// Every program asked for help (--help, -h), given a misspelt option and a path that is not there:
// help on stdout with status 0, naming every verb and option and the exit statuses; a mistake
// named on stderr with nothing on stdout, status 2 for the command line and another non-zero
// status for the path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "temp_folder.h"

namespace {

enum class Case { Help, ShortHelp, MisspeltOption, MissingPath };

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
    std::string name;
    std::vector<std::string> helpWords;  // every verb and option the help must name
    std::vector<std::string> misspelt;   // a command line whose first mistake is the option named below
    std::string misspeltOption;
    std::vector<std::string> missing;  // a command line naming a path that is not there (none: takes no path)
    std::string missingName;           // what the message must name
};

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
    {"logdemo",
     {"--path", "--size", "--lines", "--help"},
     {"--pth", "@OUT"},
     "--pth",
     {"--path", "@UNMAKEABLE"},
     "@UNMAKEABLE"},
    // Takes no path: no MissingPath row.
    {"tl-convert", {"--to-source", "--help", "INTERVALS", "TIME"}, {"1000:500", "--to-sorce", "1250"}, "--to-sorce", {}, ""},
};

// Rows that fail until the program's own change lands; each reason names what is missing.
const std::map<std::string, std::string> kNotYet = {
};

struct Row {
    const Program* program;
    Case which;
};

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const Program& program : kPrograms)
        for (Case c : {Case::Help, Case::ShortHelp, Case::MisspeltOption, Case::MissingPath})
            if (c != Case::MissingPath || !program.missing.empty()) rows.push_back({&program, c});
    return rows;
}

std::string RowName(const Row& row) {
    std::string name = row.program->name + "_" + CaseName(row.which);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

class ProgramCommandLine : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        if (!program_run::HavePrograms({row.program->name.c_str()})) GTEST_SKIP() << row.program->name << " is not built";
        const auto notYet = kNotYet.find(RowName(row));
        if (notYet != kNotYet.end()) GTEST_SKIP() << notYet->second;
        ASSERT_FALSE(m_folder.Path().empty());
        std::ofstream(m_folder / "plain-file") << "not a folder\n";
    }

    std::string Place(const std::string& text) const {
        std::string out = text;
        const std::pair<const char*, std::string> marks[] = {{"@MISSING", m_folder / "missing-input"},
                                                             {"@UNMAKEABLE", m_folder / "plain-file/sub"},
                                                             {"@OUT", m_folder / "out"}};
        for (const auto& [mark, path] : marks)
            for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + path.size()))
                out.replace(at, std::string(mark).size(), path);
        return out;
    }

    // Runs the program from the scratch folder with the words given; fills m_out, m_err, m_status.
    void Run(const std::vector<std::string>& words) {
        std::string command = "cd " + program_run::Quote(m_folder.Path()) + " && SECRET=test-key timeout 120 " +
                              program_run::Quote(program_run::BinDir() + "/" + GetParam().program->name);
        for (const std::string& word : words) command += " " + program_run::Quote(Place(word));
        m_command = command;
        m_status = program_run::Shell(command + " < /dev/null > " + program_run::Quote(m_folder / "stdout") + " 2> " +
                                      program_run::Quote(m_folder / "stderr"));
        m_out = ReadAll(m_folder / "stdout");
        m_err = ReadAll(m_folder / "stderr");
    }

    std::string Said() const {
        return m_command + "\nstatus " + std::to_string(m_status) + "\nstdout:\n" + m_out + "\nstderr:\n" + m_err;
    }

    TempFolder m_folder{"tools-cli"};
    std::string m_command, m_out, m_err;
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
            EXPECT_TRUE(Has(Lower(m_out), "usage")) << Said();
            EXPECT_TRUE(Has(Lower(m_out), "exit status")) << "the help names no exit status\n" << Said();
            for (const std::string& word : program.helpWords)
                EXPECT_TRUE(Has(m_out, word)) << "the help does not name " << word << "\n" << Said();
            break;
        }
        case Case::MisspeltOption:
            Run(program.misspelt);
            EXPECT_EQ(m_status, 2) << Said();
            EXPECT_EQ(m_out, "") << Said();
            EXPECT_TRUE(Has(m_err, program.misspeltOption)) << "the error does not name " << program.misspeltOption << "\n"
                                                            << Said();
            break;
        case Case::MissingPath: {
            Run(program.missing);
            EXPECT_NE(m_status, 0) << Said();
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

}  // namespace
