#pragma once
// The files that make the desktop open record files with the player: the application entries, the
// MIME package of the record type and the user's default for it. What they hold, and bringing them
// up to date without touching what is already right.
#include <functional>
#include <string>
#include <vector>

inline constexpr char kRecordMimeType[] = "application/x-lumenview-record";
inline constexpr char kRecordDesktopId[] = "lumenview.desktop";
inline constexpr char kFolderDesktopId[] = "lumenview-folder.desktop";
inline constexpr char kFolderMimeType[] = "inode/directory";

// Texts shown by the desktop, UTF-8, already translated.
struct DesktopTexts {
    std::string title;         // the application title
    std::string fileTypeText;  // "<title> video file"
    std::string menuText;      // "Play with <title>"
};

// The XDG folders the registration writes into and reads the folder default from.
struct DesktopFolders {
    std::string dataHome;
    std::string configHome;
    std::vector<std::string> configDirs;
    std::vector<std::string> dataDirs;
    std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP, lower case
};
// From XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_DIRS and XDG_CURRENT_DESKTOP,
// with the defaults of the base directory rules.
DesktopFolders DesktopFoldersFromEnvironment();

// One Exec argument quoted by the Desktop Entry rules, before the string escapes: in double
// quotes, with '"', '`', '$' and '\' escaped by a backslash and '%' doubled.
std::string QuoteExecArgument(const std::string& argument);
// A string value as it stands in a desktop file: backslashes doubled, line breaks and tabs as
// escapes, leading blanks as "\s".
std::string EscapeDesktopString(const std::string& value);
// The Exec value in the file: the quoted program, "--source" and the file the desktop passes.
std::string MakeDesktopExec(const std::string& program);

// The whole files. `program` is the absolute path the entries start; the icon lies in its folder.
std::string MakeRecordDesktopEntry(const std::string& program, const DesktopTexts& texts);
std::string MakeFolderDesktopEntry(const std::string& program, const DesktopTexts& texts);
std::string MakeRecordMimePackage(const DesktopTexts& texts);

// mimeapps.list text: a key-file the desktop would read, or damaged (not UTF-8, a NUL, a line
// outside any group or neither group, key nor comment). A damaged file is never edited.
bool IsReadableMimeApps(const std::string& text);
// True when the text's [Default Applications] give `mimeType` a non-empty value.
bool PinsDefaultApplication(const std::string& text, const std::string& mimeType);
enum class MimeAppsEdit { Unchanged, Added, Damaged };
// Adds "mimeType=desktopId" under [Default Applications] when that group has no such key; every
// other line stays as it is.
MimeAppsEdit AddDefaultApplication(std::string& text, const std::string& mimeType, const std::string& desktopId);

// Starts a program detached with an argument list; false when it could not start.
using DetachedStarter = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
// The absolute path of a program found on PATH, or empty.
using ProgramFinder = std::function<std::string(const std::string& name)>;

// Brings the files up to date and, when some changed, starts the desktop's update tools on the
// folders that changed. Lines for the log go to the log hook (warnings and information).
class DesktopRegistration {
public:
    DesktopRegistration(DesktopFolders folders, DesktopTexts texts, std::string program);

    void SetStarter(DetachedStarter starter) { m_starter = std::move(starter); }
    void SetFinder(ProgramFinder finder) { m_finder = std::move(finder); }
    // Warnings that do not stop the registration, and information lines.
    void SetLog(std::function<void(bool warning, const std::string& line)> log) { m_log = std::move(log); }

    // False with Problem() when a file could not be written; the files before it stay.
    bool Run();
    const std::string& Problem() const { return m_problem; }

private:
    enum class Update { Same, Written, Failed };
    Update WriteWhenDifferent(const std::string& path, const std::string& content);
    bool MakeFolder(const std::string& path);
    bool FolderDefaultPinned() const;
    bool UpdateMimeApps();
    void StartTool(const std::string& name, const std::string& folder);
    bool Fail(std::string problem);
    void Note(bool warning, const std::string& line) const;

    DesktopFolders m_folders;
    DesktopTexts m_texts;
    std::string m_program;
    DetachedStarter m_starter;
    ProgramFinder m_finder;
    std::function<void(bool, const std::string&)> m_log;
    std::string m_problem;
};
