#pragma once
// Fixed names inside source folders are matched exactly first, then without regard to case.
#include <string>

namespace Storage {

// The path of folder/name when an entry of that name exists (exact, else any case); empty when none.
std::string FindEntry(const std::string& folder, const std::string& name);
// The path with one trailing "/" (an empty path stays empty).
std::string WithTrailingSlash(const std::string& path);

}  // namespace Storage
