#pragma once
// Walks the entries of one folder that match a wildcard pattern, one entry at a time.
// Usage: for (FileFinder f(pattern); f.IsValid(); f.Next()) { f.findData.cFileName ... }
#include <cstdint>
#include <string>

#include "platform/files/find_files.h"
#include "misc/files/platform_handle.h"

// Deleter of every find handle: closes it unless it is null or the invalid value.
void CloseFindHandle(void* handle);

class FileFinder {
public:
    explicit FileFinder(const std::string& pattern, bool skipDots = true);
    ~FileFinder();
    // Copies would share the search position; nobody needs one.
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    bool IsValid() const;
    void Next();

    Platform::HandleBase<Platform::HandleService> handle;
    linuxhost::FindData findData;
    uint32_t lastError = 0;
    bool skipDots = true;

private:
    void SkipDots();
    void* Raw() const { return reinterpret_cast<void*>(handle.GetHandle()); }
    // The value becomes null; the find handle closes when this was its last holder.
    void Release() { handle.Reset(Platform::kNullHandle, nullptr); }
};
