/*
 * Answers questions about the process, its threads, the host, the user, disk space and time. Many
 * functions hand the call straight to the platform layer or the runtime base; host name, user
 * name, memory size and uptime come from system calls made here. The one piece of state is the
 * replacement free-space query, which a mutex guards and FreeBytes asks before the platform.
 */
#include "log/log_deps.h"

#include <sys/sysinfo.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "misc/files/compression.h"
#include "misc/base/system_info.h"
#include "platform/file_times.h"
#include "platform/folders.h"
#include "platform/thread_names.h"
#include "platform/thread_priority.h"
#include "misc/time/tss.h"

namespace HalvikLog::deps {

uint32_t ProcessPriorityClass() { return linuxhost::GetProcessPriorityClass(); }
int32_t ThreadPriority(uint32_t threadId) { return linuxhost::GetThreadPriorityOf(threadId); }
bool SetCurrentThreadPriority(int32_t priority) {
    return linuxhost::SetThreadPriorityOf(static_cast<uint32_t>(-1), priority);
}

uint64_t ProcessMemoryMB() { return GetProcessMemoryMB(); }

std::map<int32_t, std::string> PriorityNames() { return GetPriorityNames(); }

std::string ExecutablePath() { return GetExecutablePath(); }

std::string GuidText() { return CreateGuidText(); }

int ZipFile(const std::string& filePath, const std::string& zipPath) { return AddFileToZip(filePath, zipPath); }

uint64_t LocalToMilliseconds(int year, int month, int day, int hour, int minute, int second) {
    TSS time;
    time.year = static_cast<int16_t>(year);
    time.month = static_cast<uint16_t>(month);
    time.day = static_cast<uint16_t>(day);
    time.hour = static_cast<uint16_t>(hour);
    time.minute = static_cast<uint16_t>(minute);
    time.second = static_cast<uint16_t>(second);
    return CalendarTime::ToMilliseconds(time);
}

std::string CpuDescription(const std::locale& locale) { return GetCpuDescription(locale); }

std::string OsDescription() { return GetOsDescription(); }

std::string ComputerName() {
    // Zero-filled and offered one byte short, so the name stays terminated even when it is cut to
    // fit.
    char host[256] = {};
    return gethostname(host, sizeof(host) - 1) == 0 ? host : "";
}

std::string UserName() {
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    // A result of 0 with a null entry means that the user id is unknown, hence both tests. The
    // name points into the local buffer and is copied into the returned string before that goes
    // away.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found) return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

uint64_t TotalPhysicalMemoryMB() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts units of mem_unit bytes and is widened before the product: 4194304 units of
    // 4096 bytes give 16384.
    return (static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20;
}

uint64_t MillisecondsSinceBoot() {
    timespec ts {};
    // This clock also counts the time the machine was suspended. 12 s and 345678901 ns give 12345.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {
std::mutex& FreeSpaceLock() {
    static std::mutex lock;
    return lock;
}
FreeSpaceQuery& FreeSpaceOverride() {
    static FreeSpaceQuery query;
    return query;
}
}  // namespace

void SetFreeSpaceQueryForTest(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> guard(FreeSpaceLock());
    FreeSpaceOverride() = std::move(query);
}

std::optional<uint64_t> FreeBytes(const std::string& folder) {
    FreeSpaceQuery query;
    {
        std::lock_guard<std::mutex> guard(FreeSpaceLock());
        // The copy lets the query run without the lock, so a slow one does not hold up other
        // threads.
        query = FreeSpaceOverride();
    }
    if (query) return query(folder);
    auto space = linuxhost::GetFreeSpace(folder);
    if (!space) return std::nullopt;
    return space->freeBytesForUser;
}

std::string LocalAppDataFolder() { return linuxhost::LocalAppDataFolder(); }

void NameCurrentThread(const char* name) { linuxhost::NameThread(static_cast<uint32_t>(-1), name); }

}  // namespace HalvikLog::deps
