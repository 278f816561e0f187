/*
 * Steps through a folder search, keeping the current entry in findData. The constructor loads the
 * first match and Next() overwrites it; a failed step records the error and releases the handle,
 * which makes IsValid() false.
 */
#include "misc/files/filefinder.h"

#include <cstring>

void CloseFindHandle(void* handle) {
    if (linuxhost::IsValidFindHandle(handle)) linuxhost::FindClose(handle);
}

namespace {
void CloseFindHandleValue(Platform::Handle value) { CloseFindHandle(reinterpret_cast<void*>(value)); }
}  // namespace

FileFinder::FileFinder(const std::string& pattern, bool skip) : skipDots(skip) {
    uint32_t error = 0;
    void* raw = linuxhost::FindFirstFile(pattern.c_str(), findData, error);
    // The handle takes over the search before IsValid() looks at it.
    handle = Platform::HandleBase<Platform::HandleService>(reinterpret_cast<Platform::Handle>(raw), CloseFindHandleValue);
    if (!IsValid()) lastError = error;
    if (skipDots) SkipDots();
}

FileFinder::~FileFinder() { Release(); }

bool FileFinder::IsValid() const { return linuxhost::IsValidFindHandle(Raw()); }

void FileFinder::Next() {
    uint32_t error = 0;
    if (!linuxhost::FindNextFile(Raw(), findData, error)) {
        lastError = error;
        Release();  // closes the search now
        return;
    }
    if (skipDots) SkipDots();
}

void FileFinder::SkipDots() {
    // Next() calls back here, so a run of dot entries is passed over as a whole.
    const char* name = findData.cFileName;
    // The validity test stops the recursion once the search has failed or ended, when findData may
    // hold an old name.
    if ((std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) && IsValid()) Next();
}
