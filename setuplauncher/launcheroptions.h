#pragma once
// The launcher's command line. A leading '/' or '-' is dropped from each argument, which is then
// read by its beginning: "lang=XX", "cmd=...", "?", "quiet" or "qn".
#include <stdexcept>
#include <string>
#include <vector>

namespace setuplauncher {

class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CCustomCommandLineInfo {
public:
    // Throws OptionsError for an argument that begins with none of the known words.
    void ParseParam(const std::string& argument);
    void ParseAll(const std::vector<std::string>& arguments);

    const std::string& GetLang() const { return m_lang; }
    // Extra arguments for the main install, as one text (split later like a command line).
    const std::string& GetCmd() const { return m_cmd; }
    bool IsHelp() const { return m_help; }
    bool IsQuiet() const { return m_quiet; }
    // Print the plan, run nothing.
    bool IsDryRun() const { return m_dryRun; }

private:
    std::string m_lang;
    std::string m_cmd;
    bool m_help = false;
    bool m_quiet = false;
    bool m_dryRun = false;
};

}  // namespace setuplauncher
