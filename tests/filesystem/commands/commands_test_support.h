#pragma once
// Shared helpers of the command tests: a listing of every file below a folder with its content,
// and the difference of two listings.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "../catalogue/catalogue_test_support.h"
#include "program_run.h"

namespace commands_test {

using catalogue_test::TempDir;

// Relative path -> content ("<dir>" for folders); what `find` would list, with the bytes.
inline std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(item.path(), root).string();
        if (item.is_directory()) {
            out[rel] = "<dir>";
        } else {
            const auto bytes = catalogue_test::ReadBytes(item.path().string());
            out[rel] = std::string(bytes.begin(), bytes.end());
        }
    }
    return out;
}

// Paths added, removed or changed between two listings.
inline std::set<std::string> Diff(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after) {
    std::set<std::string> changed;
    for (const auto& [path, content] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != content) changed.insert(path);
    }
    for (const auto& [path, content] : after)
        if (!before.count(path)) changed.insert(path);
    return changed;
}

inline void WriteText(const std::string& path, const std::string& text) {
    catalogue_test::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace commands_test
