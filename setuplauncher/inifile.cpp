/*
 * Reads a settings file into a map of sections and answers lookups from it. Load limits the size
 * and hands the text to Parse, which works line by line and throws IniError at the first malformed
 * one. Names are lower-cased both when stored and when searched, so the two sides must keep using
 * the same Lower.
 */
#include "setuplauncher/inifile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace setuplauncher {
namespace {

constexpr std::size_t kMaxBytes = 1u << 20;

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which bytes above 127 could be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trim(const std::string& text) {
    // The carriage return is included because getline leaves it at the end of CRLF lines.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& value) {
    // At least two characters are needed, so a lone quote is kept rather than taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IniError(path + ": cannot be read");
    std::string text;
    // One byte more than the limit is requested, so a file of 1048577 bytes or more is noticed
    // without reading all of it.
    text.resize(kMaxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBytes) throw IniError(path + ": larger than 1 MiB, not a settings file");
    return Parse(text, path);
}

IniFile IniFile::Parse(const std::string& text, const std::string& name) {
    if (text.find('\0') != std::string::npos) throw IniError(name + ": holds NUL bytes, not a settings file");
    IniFile file;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    bool sectionIsFirst = false;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A UTF-8 byte order mark would otherwise become part of the first section or key name.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';') continue;
        if (trimmed[0] == '[') {
            const auto close = trimmed.find(']');
            if (close == std::string::npos)
                throw IniError(name + ":" + std::to_string(number) + ": section name without ']'");
            section = Lower(Trim(trimmed.substr(1, close - 1)));
            // A repeated section adds nothing: the first of a name wins.
            sectionIsFirst = file.m_sections.emplace(section, std::map<std::string, std::string>{}).second;
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos)
            throw IniError(name + ":" + std::to_string(number) + ": neither \"key=value\" nor \"[section]\"");
        if (section.empty() && file.m_sections.count(section) == 0) file.m_sections[section];
        // Skips the keys of a repeated section. Keys above any header have an empty section name
        // and are exempt, since sectionIsFirst is still false there.
        if (!sectionIsFirst && !section.empty()) continue;
        const std::string key = Lower(Trim(trimmed.substr(0, equals)));
        // Only the first '=' separates, so "CmdLine=/a=b" gives the value "/a=b". emplace leaves
        // an earlier value of the same key in place.
        file.m_sections[section].emplace(key, Unquote(Trim(trimmed.substr(equals + 1))));
    }
    return file;
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const {
    const auto s = m_sections.find(Lower(section));
    if (s == m_sections.end()) return std::nullopt;
    const auto k = s->second.find(Lower(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

std::string IniFile::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
    const auto value = Find(section, key);
    return value && !value->empty() ? *value : fallback;
}

}  // namespace setuplauncher
