#include "setuplauncher/launcheroptions.h"

namespace setuplauncher {
namespace {

constexpr std::size_t kMaxLanguage = 19;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text after "<word>=", or empty when the argument does not go on with '='.
std::string ValueAfter(const std::string& argument, std::size_t wordLength) {
    if (argument.size() <= wordLength || argument[wordLength] != '=') return {};
    return argument.substr(wordLength + 1);
}

}  // namespace

void CCustomCommandLineInfo::ParseParam(const std::string& argument) {
    if (argument == "--dry-run") {
        m_dryRun = true;
        return;
    }
    // The help switches every other program here takes.
    if (argument == "--help" || argument == "-h") {
        m_help = true;
        return;
    }
    std::string word = argument;
    if (!word.empty() && (word[0] == '/' || word[0] == '-')) word.erase(0, 1);
    bool known = false;
    if (StartsWith(word, "lang")) {
        known = true;
        std::string value = ValueAfter(word, 4);
        value = value.substr(0, value.find_first_of(" \t"));
        // A longer value did not fit the field it was read into and gave nothing.
        m_lang = value.size() <= kMaxLanguage ? value : std::string();
    }
    if (StartsWith(word, "cmd")) {
        known = true;
        m_cmd = ValueAfter(word, 3);
    }
    if (StartsWith(word, "?")) {
        known = true;
        m_help = true;
    }
    if (StartsWith(word, "quiet") || StartsWith(word, "qn")) {
        known = true;
        m_quiet = true;
    }
    if (word == "dry-run") {
        known = true;
        m_dryRun = true;
    }
    if (!known) throw OptionsError("unknown argument \"" + argument + "\"");
}

void CCustomCommandLineInfo::ParseAll(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) ParseParam(argument);
}

}  // namespace setuplauncher
