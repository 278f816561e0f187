/*
 * Finds the program's own folder and the user's standard folders, and makes folders private to
 * this user. The user folders are looked up in the environment on each call, with a fallback for
 * all but the runtime folder; nothing is cached. Trailing slashes are stripped from them, so a
 * name can be appended after one '/'.
 */
#include "platform/files/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace linuxhost {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The size test keeps the root folder "/" from becoming empty.
std::string StripTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string ProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no closing zero, so a completely filled
        // buffer may hold a partial path; it is doubled and the call repeated.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return StripTrailingSlash(home);
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    // pw_dir points into buffer, so it must be copied before returning.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return StripTrailingSlash(result->pw_dir);
    }
    return "/tmp";
}

std::string LocalAppDataFolder() { return StripTrailingSlash(EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share")); }

std::string StateFolder() { return StripTrailingSlash(EnvOr("XDG_STATE_HOME", HomeFolder() + "/.local/state")); }

std::string ConfigFolder() { return StripTrailingSlash(EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config")); }

std::string TempFolder() { return StripTrailingSlash(EnvOr("TMPDIR", "/tmp")); }

std::string MakeTempFolder(const std::string& prefix)
{
    // mkdtemp writes the chosen name over the X's in this very string, which is then returned.
    std::string pattern = TempFolder() + "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string RuntimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value && *value ? StripTrailingSlash(value) : std::string();
}

bool MakePrivateFolder(const std::string& path, std::string& problem) {
    problem.clear();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // A path that was already there gets the same checks as a new one; lstat shows a link as
    // itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) {
        problem = "cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        problem = path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        problem = path + " belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 01700 fails just as 0750 does.
    if ((st.st_mode & 07777) != 0700) {
        problem = path + " is open to other users";
        return false;
    }
    return true;
}

}  // namespace linuxhost
