#pragma once
// System helpers for the log banner and memory reports.
#include <cstdint>
#include <locale>
#include <map>
#include <string>

#include "platform/system/system_description.h"

// "OS: <name>, VER: <version>, BLD: <build>, TYP: <type>, EDT: <edition>, MPS: <kind>"; a part that
// cannot be found shows as "n/a".
std::string GetOsDescription();
// "<processors> x <architecture> <clock> MHz", numbers formatted with the locale.
std::string GetCpuDescription(const std::locale& locale);
// Working set of this process in bytes (low 32 bits), 0 on failure.
uint32_t GetProcessWorkingSet();
// Working set of this process in MiB, 0 on failure.
uint64_t GetProcessMemoryMB();
// Path of the loaded module that holds the address (null: the program itself); empty on failure
// or when the path is 260 characters or longer.
std::wstring GetModulePath(const void* module);
// The program's own path.
std::string GetExecutablePath();
// Names of process priority classes and thread priorities (13 entries).
std::map<int32_t, std::string> GetPriorityNames();

// The two texts above, from given facts.
std::string OsDescriptionOf(const linuxhost::OsFacts& facts);
std::string CpuDescriptionOf(const linuxhost::CpuFacts& facts, const std::locale& locale);

// Architecture name of the Windows processor-architecture number (and the processor level for x86);
// empty for a number the table does not hold.
std::string ProcessorArchitectureName(uint16_t architecture, uint16_t level);
