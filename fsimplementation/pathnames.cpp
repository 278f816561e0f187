/*
 * Resolves a name inside a folder to a real path, listing the folder when the exact name is
 * absent, and ends folder paths in a slash.
 */
#include "fsimplementation/pathnames.h"

#include <filesystem>

#include <boost/algorithm/string/predicate.hpp>

namespace Storage {

std::string FindEntry(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exact = fs::path(folder) / name;
    // symlink_status does not follow links, so a dangling link still counts as an entry.
    if (fs::exists(fs::symlink_status(exact, error))) return exact.string();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (boost::algorithm::iequals(it->path().filename().string(), name)) return it->path().string();
    return {};
}

std::string WithTrailingSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

}  // namespace Storage
