/*
 * Looks for a reason why an export could not write to its destination and returns a sentence for
 * the first one met. The order is fixed: inside a source root, on a pseudo file system, in a
 * folder without write access, then a file where a folder is needed. Both sides of the containment
 * test go through Resolved, so relative paths and links compare by the places they lead to.
 */
#include "controller/destination_check.h"

#include <filesystem>
#include <sstream>

#include "platform/files/volume_access.h"

namespace fs = std::filesystem;

namespace {

// weakly_canonical follows links in the part that exists and normalises the rest, so a destination
// not made yet still resolves.
fs::path Resolved(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return fs::path(path).lexically_normal();
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// Compares whole components, so /data/ab is not within /data/a although the text begins the same.
// A path counts as within itself.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

std::string DestinationProblem(const std::string& source, const std::string& destination) {
    if (destination.empty()) return {};
    const fs::path target = Resolved(destination);
    std::stringstream roots(source);
    for (std::string root; std::getline(roots, root, '|');) {
        if (root.empty()) continue;
        std::error_code error;
        if (!fs::is_directory(root, error)) continue;
        if (IsWithin(target, Resolved(root)))
            return "the destination '" + destination + "' lies inside the source '" + root +
                   "': choose a folder outside it";
    }
    // The nearest folder that exists is the one the export would create its folders in.
    fs::path existing = target;
    std::error_code error;
    // With only /mnt/a present, /mnt/a/b/c stops at /mnt/a. The root is its own parent, which ends
    // the loop there.
    while (!existing.empty() && !fs::exists(existing, error) && existing != existing.parent_path())
        existing = existing.parent_path();
    if (existing.empty()) return {};
    const std::string pseudo = linuxhost::PseudoFileSystemName(existing.string());
    if (!pseudo.empty())
        return "the destination '" + destination + "' is on the kernel's " + pseudo +
               " file system, which cannot hold files";
    if (fs::is_directory(existing, error) && !linuxhost::IsFolderWritable(existing.string()))
        return "the destination '" + destination + "' cannot be written: '" + existing.string() +
               "' is on a read-only file system or not writable by this user";
    if (!fs::is_directory(existing, error))
        return "the destination '" + destination + "' cannot be made: '" + existing.string() +
               "' is a file, not a folder";
    return {};
}
