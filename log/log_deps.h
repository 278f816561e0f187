#pragma once
// What the log channel needs of the rest of the runtime base library and the platform, in one place.
#include <cstdint>
#include <functional>
#include <locale>
#include <map>
#include <optional>
#include <string>

namespace HalvikLog::deps {

uint32_t ProcessPriorityClass();
int32_t ThreadPriority(uint32_t threadId);
bool SetCurrentThreadPriority(int32_t priority);
uint64_t ProcessMemoryMB();
std::map<int32_t, std::string> PriorityNames();
std::string ExecutablePath();
std::string GuidText();
// Zips one file into a new archive holding one entry under its file name; 0 on success.
int ZipFile(const std::string& filePath, const std::string& zipPath);
// Milliseconds since 1601 of a local calendar time.
uint64_t LocalToMilliseconds(int year, int month, int day, int hour, int minute, int second);
std::string CpuDescription(const std::locale& locale);
std::string OsDescription();
std::string ComputerName();
std::string UserName();
uint64_t TotalPhysicalMemoryMB();
uint64_t MillisecondsSinceBoot();
// Bytes available to the caller in the folder; empty when the query fails.
std::optional<uint64_t> FreeBytes(const std::string& folder);
// Replaces the free-space query (tests); an empty function restores the real one.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string&)>;
void SetFreeSpaceQueryForTest(FreeSpaceQuery query);
std::string LocalAppDataFolder();
// Names the calling thread for the debugger.
void NameCurrentThread(const char* name);

}  // namespace HalvikLog::deps
