#pragma once
// The launcher's settings file, read the way Windows reads private profile files: section and key
// names without regard to letter case, the first section and the first key of a name win, values
// trimmed (one pair of enclosing quotes removed), lines starting with ';' are comments.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace setuplauncher {

// A file that cannot be read or is not a settings file; the text names the file and the line.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    // Refuses a file over 1 MiB, one holding a NUL byte, and a line that is neither blank, a
    // comment, a "[section]" nor "key=value".
    static IniFile Load(const std::string& path);
    static IniFile Parse(const std::string& text, const std::string& name = "settings");

    // The value, or nullopt when the section or key is missing.
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    // The value, or `fallback` when it is missing or empty.
    std::string Get(const std::string& section, const std::string& key, const std::string& fallback = "") const;

private:
    // Lower-cased section -> lower-cased key -> value.
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

}  // namespace setuplauncher
