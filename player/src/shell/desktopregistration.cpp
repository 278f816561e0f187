/*
 * Builds two application entries and a MIME package as text, writes those that differ from what is
 * on disk, and adds the player as default for its record type to the user's mimeapps.list. The
 * text functions work on strings alone, while DesktopRegistration does the file work with the
 * folders it was given, usually those read from the environment. Run takes the steps in a fixed
 * order and stops at the first one that fails, leaving the reason in m_problem. After that it
 * starts the cache tools, also for a folder that changed before the failure.
 */
#include "shell/desktopregistration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "platform/files/atomic_file.h"
#include "platform/files/folders.h"

namespace {

// Larger files than this are not ours to compare or edit.
constexpr std::size_t kReadLimit = 1u << 20;

// Bytes that are not valid UTF-8 decode to a replacement character, so encoding the result again
// no longer gives the same bytes.
bool IsUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toUtf8() ==
           QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
}

// The order of the entries is kept. The fallback is used when the variable is unset, empty or
// holds no absolute path: "rel:/etc/xdg:" gives just "/etc/xdg", while "rel" gives the fallback.
std::vector<std::string> SplitPaths(const char* value, const std::vector<std::string>& fallback) {
    std::vector<std::string> out;
    if (value) {
        std::string rest(value);
        std::size_t start = 0;
        // With "<=" a trailing ':' yields one more, empty part, which the check below drops.
        while (start <= rest.size()) {
            std::size_t end = rest.find(':', start);
            if (end == std::string::npos) end = rest.size();
            std::string part = rest.substr(start, end - start);
            // Relative entries are invalid by the base directory rules.
            if (!part.empty() && part.front() == '/') out.push_back(part);
            start = end + 1;
        }
    }
    return out.empty() ? fallback : out;
}

// Works on ASCII letters alone, so the result does not depend on the locale and UTF-8 bytes pass
// unchanged.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string TrimBlanks(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// One line of a key file without its line break (a trailing CR goes too).
struct KeyFileLine {
    // A CR before the break is still in here. Content drops it for parsing, and
    // AddDefaultApplication can write the line back byte for byte.
    std::string text;
    // False just for a last line that ends without '\n'.
    bool hasBreak = false;
};

// Joining the lines again, with '\n' where hasBreak is set, gives the input back. "a\nb" yields
// two lines, the second without a break; "a\n" yields one; empty text yields none.
std::vector<KeyFileLine> SplitLines(const std::string& text) {
    std::vector<KeyFileLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        KeyFileLine line;
        line.hasBreak = end != std::string::npos;
        if (!line.hasBreak) end = text.size();
        line.text = text.substr(start, end - start);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The form of a line used for parsing: no trailing CR and no leading blanks. Trailing blanks stay,
// as GroupName and SplitKey deal with them. A blank line becomes empty.
std::string Content(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

// The group name of a "[name]" line (blanks allowed after the bracket), else empty.
std::string GroupName(const std::string& content) {
    // The shortest group line is "[a]", three characters.
    if (content.size() < 3 || content.front() != '[') return std::string();
    // The first ']' ends the name, so "[a]b]" is refused below because text other than blanks
    // follows it.
    std::size_t close = content.find(']');
    if (close == std::string::npos || close == 1) return std::string();
    if (content.find_first_not_of(" \t", close + 1) != std::string::npos) return std::string();
    return content.substr(1, close - 1);
}

// Blank lines count as comments, which lets callers use content.front() once this has returned
// false.
bool IsComment(const std::string& content) { return content.empty() || content.front() == '#'; }

// Key and value of a "key=value" line; false when it is none.
bool SplitKey(const std::string& content, std::string& key, std::string& value) {
    // The first '=' splits the line, so a value may contain more of them. A line such as "=x" has
    // an empty key and is refused.
    std::size_t equals = content.find('=');
    if (equals == std::string::npos) return false;
    key = TrimBlanks(content.substr(0, equals));
    value = TrimBlanks(content.substr(equals + 1));
    return !key.empty();
}

constexpr char kDefaultGroup[] = "Default Applications";

// Output goes to a separate string, so the '&' of an inserted entity is not escaped again.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// For "/opt/player/app" this is "/opt/player/Resources/48x48.png".
std::string IconPath(const std::string& program) {
    return std::filesystem::path(program).parent_path().string() + "/Resources/48x48.png";
}

// A path that cannot be checked counts as absent; nothing is thrown.
bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

DesktopFolders DesktopFoldersFromEnvironment() {
    DesktopFolders folders;
    folders.dataHome = linuxhost::LocalAppDataFolder();
    folders.configHome = linuxhost::ConfigFolder();
    folders.configDirs = SplitPaths(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"});
    folders.dataDirs = SplitPaths(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
    // When the variable is unset the list stays empty, and FolderDefaultPinned then looks at the
    // plain mimeapps.list names alone. "ubuntu:GNOME" gives "ubuntu" and "gnome".
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        std::string rest(current);
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find(':', start);
            if (end == std::string::npos) end = rest.size();
            if (end > start) folders.desktops.push_back(LowerAscii(rest.substr(start, end - start)));
            start = end + 1;
        }
    }
    return folders;
}

// The result is not yet fit for a desktop file: MakeDesktopExec passes the whole command through
// EscapeDesktopString, which doubles the backslashes added here. "/opt/a$b" becomes "/opt/a\$b" in
// quotes here and "/opt/a\\$b" in the file.
std::string QuoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        // A lone '%' would start a field code.
        if (c == '%') out += '%';
    }
    out += '"';
    return out;
}

std::string EscapeDesktopString(const std::string& value) {
    std::string out;
    // Stays true until the first character that is not a space: two spaces followed by "a b"
    // become "\s\sa b", with the inner space kept.
    bool leading = true;
    for (char c : value) {
        if (c != ' ') leading = false;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Readers drop blanks after the '=', so leading ones are written as escapes.
        case ' ': out += leading ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

// "%f" is added outside the quotes, since the desktop has to replace it with the file's path. In
// the shell form the program arrives as $0 and "--source" with the file as "$@", so exec starts it
// with the same arguments as the direct form.
std::string MakeDesktopExec(const std::string& program) {
    if (program.find('%') == std::string::npos)
        return EscapeDesktopString(QuoteExecArgument(program) + " --source %f");
    // GLib checks that the first Exec word names a program before it turns "%%" back into "%", so
    // it refuses such a program; a shell that runs its first argument passes that check.
    return EscapeDesktopString(QuoteExecArgument("/bin/sh") + " -c " + QuoteExecArgument("exec \"$0\" \"$@\"") + " " +
                               QuoteExecArgument(program) + " --source %f");
}

// The text depends on the arguments alone. Equal input gives equal bytes, which is what lets
// WriteWhenDifferent leave an up-to-date file untouched.
std::string MakeRecordDesktopEntry(const std::string& program, const DesktopTexts& texts) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EscapeDesktopString(texts.title) + "\n"
           "Comment=" + EscapeDesktopString(texts.fileTypeText) + "\n"
           "Exec=" + MakeDesktopExec(program) + "\n"
           "Icon=" + EscapeDesktopString(IconPath(program)) + "\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Video;Player;\n"
           "MimeType=" + std::string(kRecordMimeType) + ";\n";
}

// NoDisplay keeps this entry out of the application menus while the desktop can still offer it for
// folders; its name is therefore the menu text and not the title.
std::string MakeFolderDesktopEntry(const std::string& program, const DesktopTexts& texts) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EscapeDesktopString(texts.menuText) + "\n"
           "Exec=" + MakeDesktopExec(program) + "\n"
           "Icon=" + EscapeDesktopString(IconPath(program)) + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + std::string(kFolderMimeType) + ";\n";
}

std::string MakeRecordMimePackage(const DesktopTexts& texts) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" + std::string(kRecordMimeType) + "\">\n"
        "    <comment>" + XmlEscape(texts.fileTypeText) + "</comment>\n";
    // One glob per extension: "*._*" would also claim ._00 and ._100, which the recorder never writes.
    for (int number = 1; number <= 99; ++number) {
        // The longest pattern, "*._99", takes six bytes with its terminating NUL.
        char glob[16];
        // Two digits with a leading zero: 1 gives "*._01" and 12 gives "*._12".
        std::snprintf(glob, sizeof glob, "*._%02d", number);
        out += "    <glob pattern=\"" + std::string(glob) + "\"/>\n";
    }
    out += "  </mime-type>\n</mime-info>\n";
    return out;
}

// Empty text, or text with nothing but comments, is readable. AddDefaultApplication relies on that
// to start a list from nothing.
bool IsReadableMimeApps(const std::string& text) {
    if (text.find('\0') != std::string::npos || !IsUtf8(text)) return false;
    bool inGroup = false;
    for (const KeyFileLine& line : SplitLines(text)) {
        const std::string content = Content(line.text);
        if (IsComment(content)) continue;
        if (content.front() == '[') {
            if (GroupName(content).empty()) return false;
            inGroup = true;
            continue;
        }
        std::string key, value;
        if (!inGroup || !SplitKey(content, key, value)) return false;
    }
    return true;
}

// Damaged text pins nothing. It does not matter which application the value names.
bool PinsDefaultApplication(const std::string& text, const std::string& mimeType) {
    if (!IsReadableMimeApps(text)) return false;
    bool inDefaults = false;
    for (const KeyFileLine& line : SplitLines(text)) {
        const std::string content = Content(line.text);
        if (IsComment(content)) continue;
        if (content.front() == '[') {
            // Set anew at each header, so a group that appears twice is searched both times.
            inDefaults = GroupName(content) == kDefaultGroup;
            continue;
        }
        std::string key, value;
        if (!inDefaults || !SplitKey(content, key, value) || key != mimeType) continue;
        // A value made up of separators and blanks, such as ";", names no application, and the
        // search goes on.
        if (value.find_first_not_of("; \t") != std::string::npos) return true;
    }
    return false;
}

// `text` is replaced only when the result is Added; in the other two cases the caller's string is
// left as it was.
MimeAppsEdit AddDefaultApplication(std::string& text, const std::string& mimeType, const std::string& desktopId) {
    if (!IsReadableMimeApps(text)) return MimeAppsEdit::Damaged;
    const std::vector<KeyFileLine> lines = SplitLines(text);
    // lines.size() stands for "group not found", as no line has that index.
    std::size_t header = lines.size();
    bool inDefaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string content = Content(lines[i].text);
        if (IsComment(content)) continue;
        if (content.front() == '[') {
            inDefaults = GroupName(content) == kDefaultGroup;
            // The first such header receives the entry, but the loop goes on, because the key may
            // stand further down or in a repeated group.
            if (inDefaults && header == lines.size()) header = i;
            continue;
        }
        std::string key, value;
        // Whatever the user or another program set for the type stays.
        if (inDefaults && SplitKey(content, key, value) && key == mimeType) return MimeAppsEdit::Unchanged;
    }
    const std::string entry = mimeType + "=" + desktopId + "\n";
    std::string out;
    // Without the group, it is appended at the end. A last line lacking its break gets one first,
    // or the header would run into it.
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[" + std::string(kDefaultGroup) + "]\n" + entry;
    } else {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].text;
            // A header that is the last line without a break needs one here, or the entry would
            // land on the same line. Other lines keep their ending as it was.
            if (lines[i].hasBreak || i == header) out += '\n';
            if (i == header) out += entry;
        }
    }
    text = std::move(out);
    return MimeAppsEdit::Added;
}

// Sets a working starter and finder, which SetStarter and SetFinder can replace before Run.
DesktopRegistration::DesktopRegistration(DesktopFolders folders, DesktopTexts texts, std::string program)
    : m_folders(std::move(folders)), m_texts(std::move(texts)), m_program(std::move(program)) {
    m_starter = [](const std::string& program, const std::vector<std::string>& arguments) {
        QStringList list;
        for (const std::string& argument : arguments) list << QString::fromStdString(argument);
        QProcess process;
        process.setProgram(QString::fromStdString(program));
        process.setArguments(list);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Does not wait for the tool to finish, so true means that it started, not that it
        // succeeded.
        return process.startDetached();
    };
    m_finder = [](const std::string& name) {
        return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
    };
}

// Returns false so that a bool step can report and leave in one statement.
bool DesktopRegistration::Fail(std::string problem) {
    m_problem = std::move(problem);
    return false;
}

// Without a log hook the line is dropped.
void DesktopRegistration::Note(bool warning, const std::string& line) const {
    if (m_log) m_log(warning, line);
}

// An error counts only if the path is not a folder afterwards.
bool DesktopRegistration::MakeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    std::error_code ignored;
    if (error && !std::filesystem::is_directory(path, ignored))
        return Fail("cannot make " + path + ": " + error.message());
    return true;
}

// Same means the file was not touched, so Run has no cache to refresh for it. A file that cannot
// be read, or is too large to be, is treated as different and replaced. The read limit is at least
// the size of the new content, so an equal file is never refused for its length.
DesktopRegistration::Update DesktopRegistration::WriteWhenDifferent(const std::string& path,
                                                                    const std::string& content) {
    std::vector<uint8_t> old;
    uint64_t size = 0;
    int error = 0;
    if (linuxhost::ReadWholeFile(path, std::max(content.size(), kReadLimit), old, size, error) ==
            linuxhost::ReadStatus::Ok &&
        old.size() == content.size() && std::memcmp(old.data(), content.data(), content.size()) == 0)
        return Update::Same;
    if (!linuxhost::ReplaceFileAtomically(path, content.data(), content.size(), error)) {
        Fail("cannot write " + path + ": " + std::strerror(error));
        return Update::Failed;
    }
    return Update::Written;
}

// Looks through the lists in the config folders, then in the "applications" folders under the data
// folders, trying names such as "gnome-mimeapps.list" before the plain one. One list that pins an
// opener for folders is enough, so the order does not change the answer. Lists that cannot be read
// are skipped.
bool DesktopRegistration::FolderDefaultPinned() const {
    std::vector<std::string> folders;
    folders.push_back(m_folders.configHome);
    folders.insert(folders.end(), m_folders.configDirs.begin(), m_folders.configDirs.end());
    folders.push_back(m_folders.dataHome + "/applications");
    for (const std::string& dir : m_folders.dataDirs) folders.push_back(dir + "/applications");
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        for (const std::string& desktop : m_folders.desktops) names.push_back(desktop + "-mimeapps.list");
        names.push_back("mimeapps.list");
        for (const std::string& name : names) {
            std::vector<uint8_t> bytes;
            uint64_t size = 0;
            int error = 0;
            if (linuxhost::ReadWholeFile(folder + "/" + name, kReadLimit, bytes, size, error) !=
                linuxhost::ReadStatus::Ok)
                continue;
            if (PinsDefaultApplication(std::string(bytes.begin(), bytes.end()), kFolderMimeType)) return true;
        }
    }
    return false;
}

// Fails only when the folder cannot be made or the list cannot be written. A list that is
// unreadable or damaged is logged and left alone, and the registration still counts as successful.
bool DesktopRegistration::UpdateMimeApps() {
    if (!MakeFolder(m_folders.configHome)) return false;
    std::string path = m_folders.configHome + "/mimeapps.list";
    std::error_code error;
    // A linked list (kept with the user's dotfiles) is edited where it lies, not replaced by a copy.
    if (std::filesystem::is_symlink(path, error)) {
        std::filesystem::path target = std::filesystem::canonical(path, error);
        // If the link cannot be resolved, the path of the link itself is used.
        if (!error) path = target.string();
    }
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    int readError = 0;
    const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(path, kReadLimit, bytes, size, readError);
    // A missing list is no error: the text is then empty, and the edit produces the group header
    // followed by the entry.
    if (status != linuxhost::ReadStatus::Ok && status != linuxhost::ReadStatus::Missing) {
        Note(true, "[SHELL] " + path + " cannot be read; left as it is");
        return true;
    }
    std::string text(bytes.begin(), bytes.end());
    switch (AddDefaultApplication(text, kRecordMimeType, kRecordDesktopId)) {
    case MimeAppsEdit::Unchanged: return true;
    case MimeAppsEdit::Damaged:
        Note(true, "[SHELL] " + path + " is not a valid mimeapps.list; left as it is");
        return true;
    case MimeAppsEdit::Added: break;
    }
    return WriteWhenDifferent(path, text) != Update::Failed;
}

// A tool that is absent or does not start is only logged, since the files themselves are already
// in place; Run's result does not depend on it.
void DesktopRegistration::StartTool(const std::string& name, const std::string& folder) {
    const std::string program = m_finder(name);
    if (program.empty()) {
        Note(true, "[SHELL] " + name + " not found; the desktop's cache of " + folder + " stays as it is");
        return;
    }
    if (!m_starter(program, {folder})) Note(true, "[SHELL] " + program + " could not start");
}

bool DesktopRegistration::Run() {
    m_problem.clear();
    // The empty test has to come first, because front() needs at least one character. A relative
    // path would depend on the folder the desktop starts it from.
    if (m_program.empty() || m_program.front() != '/' || !IsUtf8(m_program))
        return Fail("the program path \"" + m_program + "\" cannot stand in a desktop entry");

    const std::string applications = m_folders.dataHome + "/applications";
    const std::string mime = m_folders.dataHome + "/mime";
    // These live outside the lambda so that changes made before a failed step are still known when
    // the tools are chosen.
    bool applicationsChanged = false;
    bool mimeChanged = false;

    // A lambda, so that an early return ends the steps but not Run, which still has to refresh the
    // caches.
    auto steps = [&]() -> bool {
        if (!MakeFolder(applications)) return false;
        Update update = WriteWhenDifferent(applications + "/" + kRecordDesktopId,
                                           MakeRecordDesktopEntry(m_program, m_texts));
        if (update == Update::Failed) return false;
        applicationsChanged |= update == Update::Written;

        const std::string folderEntry = applications + "/" + kFolderDesktopId;
        // The folder entry is kept only while some list pins a folder opener; otherwise an entry
        // from an earlier run is removed. Removal counts as a change too, as the cache may still
        // name the entry.
        if (FolderDefaultPinned()) {
            update = WriteWhenDifferent(folderEntry, MakeFolderDesktopEntry(m_program, m_texts));
            if (update == Update::Failed) return false;
            applicationsChanged |= update == Update::Written;
        } else if (Exists(folderEntry)) {
            // Without a pinned folder opener our entry would become it.
            int error = 0;
            if (!linuxhost::RemoveFile(folderEntry, error))
                return Fail("cannot remove " + folderEntry + ": " + std::strerror(error));
            Note(false, "[SHELL] " + folderEntry + " removed: no folder opener is pinned");
            applicationsChanged = true;
        }

        if (!MakeFolder(mime + "/packages")) return false;
        update = WriteWhenDifferent(mime + "/packages/lumenview.xml", MakeRecordMimePackage(m_texts));
        if (update == Update::Failed) return false;
        mimeChanged |= update == Update::Written;

        // Comes last, so the default is set only after the entry it names and the record type have
        // been written.
        return UpdateMimeApps();
    };
    // After a failure a missing cache alone starts no tool, but a changed folder does. If the
    // record entry was written and the MIME folder then could not be made, update-desktop-database
    // still runs.
    const bool ok = steps();

    // A cache that is missing (its tool was absent or killed last time) is made now.
    if (mimeChanged || (ok && !Exists(mime + "/mime.cache"))) StartTool("update-mime-database", mime);
    if (applicationsChanged || (ok && !Exists(applications + "/mimeinfo.cache")))
        StartTool("update-desktop-database", applications);
    return ok;
}
