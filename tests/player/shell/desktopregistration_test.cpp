// Registration with the desktop: the texts of the entries and the MIME package, the edit of the
// user's mimeapps.list, and a registration that writes only what differs and starts the update
// tools only then.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

#include "settings/applicationsettings.h"
#include "shell/desktopregistration.h"
#include "shell/shellintegration.h"
#include "temp_folder.h"

namespace {

// One program path and the Exec text expected for it. The program is an ordinary literal, so its
// "\n" is a real line break, while exec is a raw literal whose "\n" is a backslash and a letter. A
// single backslash in a path thus ends as four: quoting makes two, the string value makes four.
struct ExecRow {
    const char* program;
    const char* exec;  // the Exec value as it stands in the file
};

// Quoted by the Exec rules ("\"", "`", "$", "\\" get a backslash, "%" is doubled), then every
// backslash doubled once more for the string value. A program with a "%" is started by the shell.
const ExecRow kExecRows[] = {
    {"/opt/lumenview/bin/Lumenview", R"("/opt/lumenview/bin/Lumenview" --source %f)"},
    {"/home/a b/Lumenview", R"("/home/a b/Lumenview" --source %f)"},
    {"/tmp/$HOME/L", R"("/tmp/\\$HOME/L" --source %f)"},
    {"/tmp/50%/L", R"("/bin/sh" -c "exec \\"\\$0\\" \\"\\$@\\"" "/tmp/50%%/L" --source %f)"},
    {"/tmp/\"q\"/L", R"("/tmp/\\"q\\"/L" --source %f)"},
    {"/tmp/back\\slash/L", R"("/tmp/back\\\\slash/L" --source %f)"},
    {"/tmp/`tick`/L", R"("/tmp/\\`tick\\`/L" --source %f)"},
    {"/tmp/%f;'x'/L", R"("/bin/sh" -c "exec \\"\\$0\\" \\"\\$@\\"" "/tmp/%%f;'x'/L" --source %f)"},
    {"/tmp/line\nbreak/L", R"("/tmp/line\nbreak/L" --source %f)"},
};

// Hands one ExecRow to each test; it needs no state because MakeDesktopExec takes the program as
// its sole input.
class ExecLine : public ::testing::TestWithParam<ExecRow> {};

TEST_P(ExecLine, QuotesTheProgramByTheDesktopEntryRules) {
    EXPECT_EQ(MakeDesktopExec(GetParam().program), GetParam().exec);
}

// A row added to kExecRows becomes a test without further work. With no name generator the tests
// are numbered by position, 0 to 8 here, so inserting a row shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Paths, ExecLine, ::testing::ValuesIn(kExecRows));

// Blanks become "\s" at the start of the value, where a key file reader would drop them; the two
// blanks between the words stay as they are. A backslash is doubled while a break, a tab or a
// carriage return turns into two characters.
TEST(DesktopString, EscapesBackslashesBreaksAndLeadingBlanks) {
    EXPECT_EQ(EscapeDesktopString("Lumenview"), "Lumenview");
    EXPECT_EQ(EscapeDesktopString("  two  blanks"), "\\s\\stwo  blanks");
    EXPECT_EQ(EscapeDesktopString("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
}

// In order: the name of the record entry, the comment shared by the record entry and the MIME
// package, and the name of the folder entry. Registration::Run passes the same texts, so its tests
// can build the expected files with the Make functions.
const DesktopTexts kTexts{"Lumenview", "Lumenview video file", "Play with Lumenview"};

// The whole text is compared, so key order and the final line break count too. The icon path is
// derived from the folder of the program: /opt/lumenview/bin gives
// /opt/lumenview/bin/Resources/48x48.png.
TEST(DesktopEntry, RecordEntryHoldsTheTypeTheExecAndTheIcon) {
    EXPECT_EQ(MakeRecordDesktopEntry("/opt/lumenview/bin/Lumenview", kTexts),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Lumenview\n"
              "Comment=Lumenview video file\n"
              "Exec=\"/opt/lumenview/bin/Lumenview\" --source %f\n"
              "Icon=/opt/lumenview/bin/Resources/48x48.png\n"
              "Terminal=false\n"
              "Categories=AudioVideo;Video;Player;\n"
              "MimeType=application/x-lumenview-record;\n");
}

// The third text becomes the Name here and there is no Comment. NoDisplay keeps the entry out of
// menus while it still offers itself for folders.
TEST(DesktopEntry, FolderEntryIsHiddenAndOpensFolders) {
    EXPECT_EQ(MakeFolderDesktopEntry("/opt/lumenview/bin/Lumenview", kTexts),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Play with Lumenview\n"
              "Exec=\"/opt/lumenview/bin/Lumenview\" --source %f\n"
              "Icon=/opt/lumenview/bin/Resources/48x48.png\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=inode/directory;\n");
}

TEST(MimePackage, ListsTheNinetyNineExtensionsAndNoOther) {
    // The title holds "&" and the comment "<" and ">", so the package is well-formed XML only if
    // the texts are escaped on the way in.
    const std::string package = MakeRecordMimePackage({"A&B", "<A&B> video file", "Play with A&B"});
    EXPECT_NE(package.find("<mime-type type=\"application/x-lumenview-record\">"), std::string::npos);
    EXPECT_NE(package.find("<comment>&lt;A&amp;B&gt; video file</comment>"), std::string::npos);
    std::size_t globs = 0;
    // The search resumes one character after the last hit, which counts each glob once and ends
    // when find returns npos.
    for (std::size_t at = package.find("<glob "); at != std::string::npos; at = package.find("<glob ", at + 1))
        ++globs;
    EXPECT_EQ(globs, 99u);
    for (const char* present : {"\"*._01\"", "\"*._09\"", "\"*._10\"", "\"*._42\"", "\"*._99\""})
        EXPECT_NE(package.find(present), std::string::npos) << present;
    // The quotes belong to the searched text. Without them "*._1" would be found inside "*._10"
    // and "*._100" could not be told from a longer pattern.
    for (const char* absent : {"\"*._00\"", "\"*._100\"", "\"*._1\"", "\"*._*\""})
        EXPECT_EQ(package.find(absent), std::string::npos) << absent;
}

// One edit of a mimeapps.list text with the result to report. The texts are std::string because
// some are joined with kOurs and one holds a zero byte.
struct EditRow {
    // Becomes the end of the test name, so it must be unique among the rows and hold just letters,
    // digits or underscores.
    const char* name;
    std::string before;
    MimeAppsEdit edit;
    std::string after;
};

// Must stay above kEditRows, whose initializers read it: dynamic initialization within a file runs
// in order of definition.
const std::string kOurs = "application/x-lumenview-record=lumenview.desktop\n";

// An added line goes directly below the group header; a missing group is appended at the end,
// after a line break if the text lacks one. Our line ends in a plain "\n" even among "\r\n" lines.
// A key in a second group of the same name counts as present, blanks around it ignored. In
// Unchanged and Damaged rows, before and after are equal. The zero-byte text states its length, 22
// for the header plus a break, the zero and a break, making 25, because a plain literal would end
// at the zero.
const EditRow kEditRows[] = {
    {"Missing", "", MimeAppsEdit::Added, "[Default Applications]\n" + kOurs},
    {"OtherGroupOnly", "[Added Associations]\nx/y=a.desktop\n", MimeAppsEdit::Added,
     "[Added Associations]\nx/y=a.desktop\n[Default Applications]\n" + kOurs},
    {"NoFinalBreak", "[Added Associations]\nx/y=a.desktop", MimeAppsEdit::Added,
     "[Added Associations]\nx/y=a.desktop\n[Default Applications]\n" + kOurs},
    {"GroupPresent", "# mine\n[Default Applications]\ntext/plain=ed.desktop\n", MimeAppsEdit::Added,
     "# mine\n[Default Applications]\n" + kOurs + "text/plain=ed.desktop\n"},
    {"GroupLastWithoutBreak", "[Default Applications]", MimeAppsEdit::Added, "[Default Applications]\n" + kOurs},
    {"CarriageReturns", "[Default Applications]\r\nx/y=z\r\n", MimeAppsEdit::Added,
     "[Default Applications]\r\n" + kOurs + "x/y=z\r\n"},
    {"OtherOpenerChosen", "[Default Applications]\napplication/x-lumenview-record=other.desktop\n",
     MimeAppsEdit::Unchanged, "[Default Applications]\napplication/x-lumenview-record=other.desktop\n"},
    {"OursInLaterGroup", "[Default Applications]\n[Added Associations]\n[Default Applications]\n  "
                         "application/x-lumenview-record = x.desktop\n",
     MimeAppsEdit::Unchanged,
     "[Default Applications]\n[Added Associations]\n[Default Applications]\n  "
     "application/x-lumenview-record = x.desktop\n"},
    {"KeyOutsideGroup", "application/x-lumenview-record=a.desktop\n", MimeAppsEdit::Damaged,
     "application/x-lumenview-record=a.desktop\n"},
    {"LineWithoutKey", "[Default Applications]\nnot a key line\n", MimeAppsEdit::Damaged,
     "[Default Applications]\nnot a key line\n"},
    {"UnclosedGroup", "[Default Applications\n", MimeAppsEdit::Damaged, "[Default Applications\n"},
    {"EmptyGroupName", "[]\n", MimeAppsEdit::Damaged, "[]\n"},
    {"TextAfterGroup", "[Default Applications] x\n", MimeAppsEdit::Damaged, "[Default Applications] x\n"},
    {"NotUtf8", "[Default Applications]\nx/y=\xff\xfe\n", MimeAppsEdit::Damaged, "[Default Applications]\nx/y=\xff\xfe\n"},
    {"Nul", std::string("[Default Applications]\n\0\n", 25), MimeAppsEdit::Damaged,
     std::string("[Default Applications]\n\0\n", 25)},
};

class MimeAppsEditRows : public ::testing::TestWithParam<EditRow> {};

TEST_P(MimeAppsEditRows, AddsOnlyOurMissingDefaultAndTouchesNoOtherLine) {
    // A copy, since AddDefaultApplication edits the text it is given in place and the parameter is
    // const.
    std::string text = GetParam().before;
    EXPECT_EQ(AddDefaultApplication(text, "application/x-lumenview-record", "lumenview.desktop"), GetParam().edit);
    EXPECT_EQ(text, GetParam().after);
}

// Names each test after its row, so a failure shows the case instead of an index.
INSTANTIATE_TEST_SUITE_P(Texts, MimeAppsEditRows, ::testing::ValuesIn(kEditRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the question that decides whether the folder entry is written. A value that is empty or
// just ";" names no application, a key in another group is no default, and "inode/directoryx"
// shows that keys are compared whole.
TEST(MimeAppsPin, OnlyANonEmptyDefaultInTheDefaultGroupPins) {
    EXPECT_TRUE(PinsDefaultApplication("[Default Applications]\ninode/directory=filer.desktop\n", "inode/directory"));
    EXPECT_TRUE(PinsDefaultApplication("[Default Applications]\ninode/directory = a.desktop;b.desktop;\n",
                                       "inode/directory"));
    EXPECT_FALSE(PinsDefaultApplication("[Default Applications]\ninode/directory=\n", "inode/directory"));
    EXPECT_FALSE(PinsDefaultApplication("[Default Applications]\ninode/directory=;\n", "inode/directory"));
    EXPECT_FALSE(PinsDefaultApplication("[Added Associations]\ninode/directory=filer.desktop\n", "inode/directory"));
    EXPECT_FALSE(PinsDefaultApplication("[Default Applications]\ninode/directoryx=filer.desktop\n", "inode/directory"));
    // One line before the first group makes the text damaged, so it pins nothing even though a
    // valid default follows.
    EXPECT_FALSE(PinsDefaultApplication("junk\n[Default Applications]\ninode/directory=filer.desktop\n",
                                        "inode/directory"));
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so a test that cares about absence must ask for existence separately.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, because a stream does not create them, then replaces the
// content. The temporary stream closes at the end of the statement, so the bytes are on disk
// before the next call.
void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A recorded tool start. The defaulted comparison lets a test compare whole vectors, which checks
// the tools, their arguments and their order at once.
struct Start {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Start&) const = default;
};

// Runs the real registration on folders below a temporary one, with finder, starter and log
// replaced. Starts, warnings and notes pile up over several runs, so a test that looks at a later
// run alone clears them first.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test goes on to write with paths built
        // from an empty folder.
        ASSERT_FALSE(m_temp.Path().empty());
        m_folders.dataHome = m_temp / "data";
        m_folders.configHome = m_temp / "config";
        m_folders.configDirs = {m_temp / "etc"};
        m_folders.dataDirs = {m_temp / "share"};
        // Makes gnome-mimeapps.list one of the lists that are consulted; the pin test uses it.
        m_folders.desktops = {"gnome"};
    }

    // A registration whose tools are recorded; a started tool makes its cache as the real one does.
    bool Run(const std::string& program = "/opt/lumenview/bin/Lumenview") {
        // Built anew for each run, so what a second run knows about the first comes from the files
        // on disk.
        DesktopRegistration registration(m_folders, kTexts, program);
        // An empty path means that the tool is not installed. The flag is read when the finder is
        // called, so a test may set it up to the moment of Run.
        registration.SetFinder([this](const std::string& name) {
            return m_missingTools ? std::string() : "/usr/bin/" + name;
        });
        registration.SetStarter([this](const std::string& tool, const std::vector<std::string>& arguments) {
            m_starts.push_back({tool, arguments});
            // The MIME tool leaves its cache in the mime folder, the desktop tool in the
            // applications folder; the folder is the first argument in both cases.
            const std::string cache = tool == "/usr/bin/update-mime-database" ? "/mime.cache" : "/mimeinfo.cache";
            // The file has to exist afterwards: a missing cache makes the next run start the tool
            // again, and the tests of an unchanged second run would fail.
            Write(arguments.at(0) + cache, "cache");
            return true;
        });
        registration.SetLog([this](bool warning, const std::string& line) {
            (warning ? m_warnings : m_notes).push_back(line);
        });
        const bool ok = registration.Run();
        // Kept in the fixture because the registration ends with this method.
        m_problem = registration.Problem();
        return ok;
    }

    // Maps each path below the temporary folder to its write time. Two equal maps mean that
    // nothing was added, removed or rewritten; folders are included, and their times move when an
    // entry in them is created or deleted.
    std::map<std::string, std::filesystem::file_time_type> Times() const {
        std::map<std::string, std::filesystem::file_time_type> times;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_temp.Path()))
            times[entry.path().string()] = entry.last_write_time();
        return times;
    }

    std::string Entry(const char* id) const { return m_folders.dataHome + "/applications/" + id; }
    std::string UserMimeApps() const { return m_folders.configHome + "/mimeapps.list"; }

    TempFolder m_temp{"desktop-registration"};
    // Handed to the registration at each Run, so a test may redirect a folder after SetUp.
    DesktopFolders m_folders;
    std::vector<Start> m_starts;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_notes;
    std::string m_problem;
    bool m_missingTools = false;
};

// No list pins a default for folders yet, so the folder entry must not appear. The MIME database
// is updated before the desktop database.
TEST_F(Registration, FirstRunWritesTheFilesAndStartsBothTools) {
    ASSERT_TRUE(Run()) << m_problem;
    EXPECT_EQ(Read(Entry(kRecordDesktopId)), MakeRecordDesktopEntry("/opt/lumenview/bin/Lumenview", kTexts));
    EXPECT_FALSE(std::filesystem::exists(Entry(kFolderDesktopId)));
    EXPECT_EQ(Read(m_folders.dataHome + "/mime/packages/lumenview.xml"), MakeRecordMimePackage(kTexts));
    EXPECT_EQ(Read(UserMimeApps()), "[Default Applications]\n" + kOurs);
    const std::vector<Start> expected = {
        {"/usr/bin/update-mime-database", {m_folders.dataHome + "/mime"}},
        {"/usr/bin/update-desktop-database", {m_folders.dataHome + "/applications"}},
    };
    EXPECT_EQ(m_starts, expected);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(Registration, SecondRunChangesNothingAndStartsNoTool) {
    ASSERT_TRUE(Run());
    // Taken after the first run, so the caches written by the starter are part of the comparison.
    const auto before = Times();
    m_starts.clear();
    ASSERT_TRUE(Run());
    EXPECT_EQ(Times(), before);
    EXPECT_TRUE(m_starts.empty());
}

// The program path stands in the desktop entry but neither in the MIME package nor in the user's
// list, which names the entry by its id. So the desktop cache alone is out of date.
TEST_F(Registration, ChangedProgramRewritesTheEntryAndUpdatesOnlyTheDesktopCache) {
    ASSERT_TRUE(Run());
    m_starts.clear();
    ASSERT_TRUE(Run("/usr/local/lumenview/Lumenview"));
    EXPECT_NE(Read(Entry(kRecordDesktopId)).find("Exec=\"/usr/local/lumenview/Lumenview\" --source %f\n"),
              std::string::npos);
    const std::vector<Start> expected = {
        {"/usr/bin/update-desktop-database", {m_folders.dataHome + "/applications"}}};
    EXPECT_EQ(m_starts, expected);
}

TEST_F(Registration, FolderEntryFollowsAPinnedFolderDefaultAnywhereInTheChain) {
    // One list for each kind of place: the user's configuration, its desktop-specific variant, the
    // system configuration, the user's applications folder and the shared one.
    for (const std::string& pin : {m_folders.configHome + "/mimeapps.list", m_folders.configHome + "/gnome-mimeapps.list",
                                   m_temp / "etc/mimeapps.list", m_folders.dataHome + "/applications/mimeapps.list",
                                   m_temp / "share/applications/mimeapps.list"}) {
        SCOPED_TRACE(pin);
        Write(pin, "[Default Applications]\ninode/directory=filer.desktop\n");
        ASSERT_TRUE(Run());
        EXPECT_EQ(Read(Entry(kFolderDesktopId)), MakeFolderDesktopEntry("/opt/lumenview/bin/Lumenview", kTexts));
        // With the pin gone, the next run has to delete the folder entry it wrote before. This
        // also leaves a clean state for the next place in the loop.
        std::filesystem::remove(pin);
        // Cleared here so that the counts below cover the second run alone.
        m_notes.clear();
        m_starts.clear();
        ASSERT_TRUE(Run());
        EXPECT_FALSE(std::filesystem::exists(Entry(kFolderDesktopId)));
        ASSERT_EQ(m_notes.size(), 1u);
        EXPECT_NE(m_notes[0].find("removed"), std::string::npos);
        const std::vector<Start> expected = {
            {"/usr/bin/update-desktop-database", {m_folders.dataHome + "/applications"}}};
        EXPECT_EQ(m_starts, expected);
    }
}

// Our line lands directly below the group header, ahead of the line already there; the other group
// and the blank line keep their bytes.
TEST_F(Registration, PinnedFolderDefaultAndOtherLinesStayInTheUserList) {
    const std::string before = "[Added Associations]\ninode/directory=filer.desktop;\n\n"
                               "[Default Applications]\ninode/directory=filer.desktop\n";
    Write(UserMimeApps(), before);
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read(UserMimeApps()), "[Added Associations]\ninode/directory=filer.desktop;\n\n"
                                    "[Default Applications]\n" + kOurs + "inode/directory=filer.desktop\n");
    EXPECT_TRUE(std::filesystem::exists(Entry(kFolderDesktopId)));
}

// The first line is no key line, so the whole list counts as damaged even though the wanted group
// follows. Run still succeeds and reports this as a single warning.
TEST_F(Registration, DamagedUserListStaysByteForByteAndTheRestIsWritten) {
    const std::string damaged = "this is not a key file\n[Default Applications]\n";
    Write(UserMimeApps(), damaged);
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read(UserMimeApps()), damaged);
    EXPECT_TRUE(std::filesystem::exists(Entry(kRecordDesktopId)));
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_NE(m_warnings[0].find("left as it is"), std::string::npos);
}

// Writing a new file and renaming it over the link would replace the link, so the edit has to
// reach the target.
TEST_F(Registration, LinkedUserListIsEditedWhereItLies) {
    Write(m_temp / "dotfiles/mimeapps.list", "[Default Applications]\n");
    // Write made just the dotfiles folder, and a link cannot be created in a folder that does not
    // exist.
    std::filesystem::create_directories(m_folders.configHome);
    std::filesystem::create_symlink(m_temp / "dotfiles/mimeapps.list", UserMimeApps());
    ASSERT_TRUE(Run());
    EXPECT_TRUE(std::filesystem::is_symlink(UserMimeApps()));
    EXPECT_EQ(Read(m_temp / "dotfiles/mimeapps.list"), "[Default Applications]\n" + kOurs);
}

TEST_F(Registration, UnwritableDataFolderFailsBeforeTheConfigurationIsTouched) {
    Write(m_temp / "file", "x");
    // The parent is a regular file, so no folder can be made below it. The missing configuration
    // folder afterwards shows that data is written before configuration.
    m_folders.dataHome = m_temp / "file/data";
    EXPECT_FALSE(Run());
    EXPECT_NE(m_problem.find(m_temp / "file/data/applications"), std::string::npos) << m_problem;
    EXPECT_FALSE(std::filesystem::exists(m_folders.configHome));
    EXPECT_TRUE(m_starts.empty());
}

// Checked before the first write: neither the data nor the configuration folder comes into being.
TEST_F(Registration, RelativeProgramIsRefusedAndNothingIsWritten) {
    EXPECT_FALSE(Run("Lumenview"));
    EXPECT_FALSE(m_problem.empty());
    EXPECT_FALSE(std::filesystem::exists(m_folders.dataHome));
    EXPECT_FALSE(std::filesystem::exists(m_folders.configHome));
}

TEST_F(Registration, MissingToolsWarnAndTheFilesStay) {
    m_missingTools = true;
    ASSERT_TRUE(Run());
    EXPECT_TRUE(m_starts.empty());
    // One warning for each of the two tools, while Run itself still reports success.
    EXPECT_EQ(m_warnings.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(Entry(kRecordDesktopId)));
}

// With the files unchanged, the missing cache alone is the reason to start a tool, and the desktop
// cache, still in place, is not made again.
TEST_F(Registration, MissingCacheIsMadeAgainThoughNothingChanged) {
    ASSERT_TRUE(Run());
    std::filesystem::remove(m_folders.dataHome + "/mime/mime.cache");
    m_starts.clear();
    ASSERT_TRUE(Run());
    const std::vector<Start> expected = {{"/usr/bin/update-mime-database", {m_folders.dataHome + "/mime"}}};
    EXPECT_EQ(m_starts, expected);
}

// The registration as start-up calls it: the title and the translations in every text, nothing in
// portable use, and a warning for a folder it cannot write.
class Translations : public QTranslator {
public:
    // The base class counts a translator without a loaded file as empty; this one has its texts in
    // the code.
    bool isEmpty() const override { return false; }
    // A null string tells Qt that there is no translation here, so another context or an unlisted
    // text falls back to the source text.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (std::string(context) != "QLocalizer") return QString();
        const std::string text(source);
        if (text == "%1 video file") return QStringLiteral("Videodatei von %1");
        if (text == "Play with %1") return QStringLiteral("Mit %1 abspielen");
        return QString();
    }
};

// RegisterShellIntegration takes no folders, so the fixture steers it through environment
// variables, which belong to the whole process and must be put back for later tests.
class StartupRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        Set("XDG_DATA_HOME", m_temp / "data");
        Set("XDG_CONFIG_HOME", m_temp / "config");
        Set("XDG_CONFIG_DIRS", m_temp / "etc");
        Set("XDG_DATA_DIRS", m_temp / "share");
        // No update tool is found: nothing runs detached past the end of the test.
        std::filesystem::create_directories(m_temp / "bin");
        Set("PATH", m_temp / "bin");
    }
    // Restores in the order of saving, so a test must set each name once: after a second Set the
    // first test value would be the last one written back.
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            // A variable that did not exist before is removed, since an empty value is not the
            // same as an absent one.
            if (value.has_value()) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // Copied before setenv runs, because the pointer from getenv may not survive a change to
        // the environment.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Entry(const char* id) const { return m_temp / ("data/applications/" + std::string(id)); }

    TempFolder m_temp{"startup-registration"};
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(StartupRegistration, TextsFollowTheApplicationTitleAndTheTranslation) {
    // QCoreApplication keeps references to these for as long as it lives. The name is an array
    // because argv needs writable characters.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Translations translations;
    QCoreApplication::installTranslator(&translations);
    // The title is shared by the whole process, so the old one is saved here and put back directly
    // after the call, ahead of the checks.
    std::string& title = QApplicationSettings::instance().AppTitle;
    const std::string savedTitle = title;
    title = "B\xc3\xbcro <Hof>";
    // A pinned folder default is needed, or the folder entry and its translated name would not be
    // written.
    Write(m_temp / "config/mimeapps.list", "[Default Applications]\ninode/directory=filer.desktop\n");

    RegisterShellIntegration(false, "/opt/lumenview/bin/Lumenview");
    title = savedTitle;
    // Taken out while it still exists; it is destroyed before the application object, which was
    // declared earlier.
    QCoreApplication::removeTranslator(&translations);

    const std::string entry = Read(Entry(kRecordDesktopId));
    // Angle brackets stay as they are in a desktop entry, while the package below must have them
    // as &lt; and &gt;.
    EXPECT_NE(entry.find("\nName=B\xc3\xbcro <Hof>\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nComment=Videodatei von B\xc3\xbcro <Hof>\n"), std::string::npos) << entry;
    const std::string folder = Read(Entry(kFolderDesktopId));
    EXPECT_NE(folder.find("\nName=Mit B\xc3\xbcro <Hof> abspielen\n"), std::string::npos) << folder;
    const std::string package = Read(m_temp / "data/mime/packages/lumenview.xml");
    EXPECT_NE(package.find("<comment>Videodatei von B\xc3\xbcro &lt;Hof&gt;</comment>"), std::string::npos) << package;
}

// The first argument is the portable flag. It stops the call before even an empty folder is made.
TEST_F(StartupRegistration, PortableUseWritesNothing) {
    RegisterShellIntegration(true, "/opt/lumenview/bin/Lumenview");
    EXPECT_FALSE(std::filesystem::exists(m_temp / "data"));
    EXPECT_FALSE(std::filesystem::exists(m_temp / "config"));
}

TEST_F(StartupRegistration, UnwritableDataFolderWarnsAndReturns) {
    // A regular file stands where the data folder should be, so creating anything below it fails.
    // The call must come back with a line on stderr and leave the configuration alone.
    Write(m_temp / "data", "not a folder");
    ::testing::internal::CaptureStderr();
    RegisterShellIntegration(false, "/opt/lumenview/bin/Lumenview");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to integrate with Windows shell!\n"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(m_temp / "config"));
}

}  // namespace
