/*
 * Finds the folder that the running program's translations are read from. GetPath passes the
 * program's folder and the languages set in the environment to ResolveLanguageFolder, which climbs
 * to the product folder, takes the culture named in its file and turns to the user's languages
 * only when that gives none. A step that fails hands on an empty value instead of throwing, and
 * the caller tests for it. Nothing is cached, so each call looks at the environment and the disk
 * again.
 */
#include "localizer/localizerpathresolver.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/folders.h"

namespace fs = std::filesystem;

namespace {

// Counts the starting folder too: from "/a/b/c/d/e" the search looks in e, d, c and b, but not in
// "/a".
constexpr int kProductSearchDepth = 4;
constexpr std::uintmax_t kMaxProductFileSize = 1 << 20;

bool HoldsProductJson(const fs::path& folder) {
    std::error_code error;
    // A folder whose status cannot be read counts as not holding the file; the search goes on.
    return fs::is_regular_file(fs::status(folder / "product.json", error));
}

void AddLocaleName(std::vector<std::string>& out, const std::string& name) {
    // rfind at position 0 can match only at the start, so this is a prefix test: "C.UTF-8" is
    // dropped, "ca_ES.UTF-8" stays.
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return;
    out.push_back(name);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, which std::string must not be built from; callers
    // see unset and empty alike.
    return value ? std::string(value) : std::string();
}

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::status(path, error));
}

}  // namespace

fs::path FindProductJsonFolder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    fs::path current = fs::absolute(folder, error);
    if (error) return {};
    current = current.lexically_normal();
    // "/opt/app/" has an empty last part, and its parent is "/opt/app"; without this step the
    // first climb would spend a level on the same folder.
    if (current.has_relative_path() && !current.has_filename()) current = current.parent_path();
    for (int level = 0; level < kProductSearchDepth; ++level) {
        if (HoldsProductJson(current)) return current;
        const fs::path parent = current.parent_path();
        // The parent of the root is the root itself, so climbing ends here.
        if (parent == current) break;
        current = parent;
    }
    return {};
}

std::string ReadProductCulture(const fs::path& productFolder) {
    const fs::path file = productFolder / "product.json";
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // The product file is a few lines; anything else is not one.
    if (error || size > kMaxProductFileSize) return {};
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return {};
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests.
    const nlohmann::json json = nlohmann::json::parse(stream, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    const auto settings = json.find("appSettings");
    if (settings == json.end() || !settings->is_object()) return {};
    const auto culture = settings->find("Culture");
    if (culture == settings->end() || !culture->is_string()) return {};
    // A culture names one folder in "Languages64"; a path would lead elsewhere.
    const std::string name = culture->get<std::string>();
    // The length 2 is needed because a plain literal would end at the NUL, which is one of the two
    // characters refused. An empty culture passes and counts as none for the caller.
    if (name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) return {};
    return name;
}

fs::path MakeLanguageFolder(const fs::path& productFolder, const std::string& culture) {
    fs::path folder = productFolder / "Languages64";
    // Appending an empty name would leave a trailing separator on the path.
    if (!culture.empty()) folder /= culture;
    return folder;
}

std::vector<std::string> UserLanguages() {
    std::vector<std::string> languages;
    const std::string list = Environment("LANGUAGE");
    // "de:fr" gives "de" from 0 and "fr" from 3, then start is 6, past the size 5, and the loop
    // ends. An empty list takes one pass, whose empty name AddLocaleName drops.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t colon = list.find(':', start);
        const std::size_t end = colon == std::string::npos ? list.size() : colon;
        AddLocaleName(languages, list.substr(start, end - start));
        start = end + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Environment(name);
        if (value.empty()) continue;
        AddLocaleName(languages, value);
        // The first variable that is set decides, even when it names no language: LC_ALL=C keeps
        // LANG=de_DE from being looked at.
        break;
    }
    return languages;
}

std::string ChooseUserCulture(const fs::path& languagesFolder, const std::vector<std::string>& languages) {
    for (std::string name : languages) {
        name = name.substr(0, name.find_first_of(".@"));
        // The name becomes part of a path, so a slash is refused. A name that begins with a dot is
        // already empty after the cut above.
        if (name.empty() || name.find('/') != std::string::npos || name == "..") continue;
        std::string dashed = name;
        for (char& c : dashed)
            if (c == '_') c = '-';
        const std::string language = name.substr(0, name.find('_'));
        // All forms of one language are tried before the next language: "pt_BR" looks for "pt_BR",
        // "pt-BR" and "pt".
        for (const std::string& candidate : {name, dashed, language})
            if (!candidate.empty() && IsFolder(languagesFolder / candidate)) return candidate;
    }
    return {};
}

fs::path ResolveLanguageFolder(const fs::path& programFolder, const std::vector<std::string>& languages) {
    const fs::path productFolder = FindProductJsonFolder(programFolder);
    if (productFolder.empty()) return {};
    std::string culture = ReadProductCulture(productFolder);
    // A product that names no culture follows the user's language, when it ships that one.
    if (culture.empty()) culture = ChooseUserCulture(MakeLanguageFolder(productFolder, {}), languages);
    return MakeLanguageFolder(productFolder, culture);
}

QString QLocalizerPathResolver::GetPath(const QString&) const {
    const std::string program = linuxhost::ProgramPath();
    if (program.empty()) return {};
    const fs::path folder = ResolveLanguageFolder(fs::path(program).parent_path(), UserLanguages());
    return QString::fromStdString(folder.string());
}
