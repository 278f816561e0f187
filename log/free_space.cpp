/*
 * Tells how many bytes the caller may still use in a folder, from the platform or from a function
 * set in its place.
 */
#include "log/free_space.h"

#include <mutex>

#include "platform/files/file_times.h"

namespace HalvikLog {

namespace {
std::mutex& QueryLock() {
    static std::mutex lock;
    return lock;
}
FreeSpaceQuery& QueryOverride() {
    static FreeSpaceQuery query;
    return query;
}
}  // namespace

void SetFreeSpaceQueryForTest(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> guard(QueryLock());
    QueryOverride() = std::move(query);
}

std::optional<uint64_t> FreeBytesIn(const std::string& folder) {
    FreeSpaceQuery query;
    {
        // Copied under the lock but called outside it, so a query may itself call
        // SetFreeSpaceQueryForTest without deadlock.
        std::lock_guard<std::mutex> guard(QueryLock());
        query = QueryOverride();
    }
    if (query) return query(folder);
    auto space = linuxhost::GetFreeSpace(folder);
    if (!space) return std::nullopt;
    return space->freeBytesForUser;
}

}  // namespace HalvikLog
