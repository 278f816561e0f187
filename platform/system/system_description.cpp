/*
 * Collects operating system and processor facts from small text files, uname and sysconf.
 * ReadOsFacts parses os-release into a key and value map and picks fields from it, while
 * ReadCpuFacts tries several clock sources in turn. Nothing here reports an error: an unreadable
 * source leaves its field unset or at a default, and that is also what moves the code on to the
 * next source.
 */
#include "platform/system/system_description.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace linuxhost {

namespace {

std::string Unquote(std::string value)
{
    // Strips one pair of matching quotes, so "Debian" in quotes becomes Debian. The size test
    // leaves a lone quote character alone, since it would otherwise count as both front and back.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The whole of a small system file; empty when it cannot be read. Opened close-on-exec, so a
// program started meanwhile by another thread does not inherit it.
std::string ReadSmallFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // Reads to the end instead of asking for the size first, because files under /proc report a
    // size of 0. A signal only repeats the read; another error ends the loop and keeps what was
    // read so far.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::map<std::string, std::string> ReadOsRelease(const std::string& path)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(ReadSmallFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' splits the line, so a value may contain further ones. A key that occurs
        // twice keeps its last value.
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.empty() || line[0] == '#')
            continue;
        fields[line.substr(0, equals)] = Unquote(line.substr(equals + 1));
    }
    return fields;
}

std::optional<std::string> Field(const std::map<std::string, std::string>& fields, const char* name)
{
    auto it = fields.find(name);
    // An empty value counts as absent, so an empty PRETTY_NAME also falls back to NAME.
    if (it == fields.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

// Gives 0 for a missing file as well as for text that is no number; ReadCpuFacts takes 0 as the
// sign to try its next source.
uint32_t ReadUInt(const char* path)
{
    std::istringstream in(ReadSmallFile(path));
    unsigned long value = 0;
    return (in >> value) ? static_cast<uint32_t>(value) : 0;
}

uint32_t ClockFromCpuInfo()
{
    std::istringstream in(ReadSmallFile("/proc/cpuinfo"));
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of the line. The first such line decides, so later processors
        // are not looked at.
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return 0;
        // Rounds to the nearest whole number: 2399.998 gives 2400, where a plain cast would give
        // 2399.
        return static_cast<uint32_t>(std::lround(std::strtod(line.c_str() + colon + 1, nullptr)));
    }
    return 0;
}

}  // namespace

OsFacts ReadOsFacts(const std::string& osReleasePath)
{
    std::map<std::string, std::string> fields;
    // A path given by the caller is the only one read; the second standard location is tried only
    // when the first yields no fields.
    if (!osReleasePath.empty()) {
        fields = ReadOsRelease(osReleasePath);
    } else {
        fields = ReadOsRelease("/etc/os-release");
        if (fields.empty())
            fields = ReadOsRelease("/usr/lib/os-release");
    }
    OsFacts facts;
    facts.productName = Field(fields, "PRETTY_NAME");
    if (!facts.productName)
        facts.productName = Field(fields, "NAME");
    facts.version = Field(fields, "VERSION_ID");
    facts.edition = Field(fields, "ID");
    utsname names{};
    // If uname fails, the three kernel fields stay unset while those from os-release are kept.
    if (uname(&names) == 0) {
        facts.build = names.release;
        facts.installationType = names.sysname;
        facts.kind = names.version;
    }
    return facts;
}

uint16_t ArchitectureOfMachine(const std::string& machine, uint16_t* level)
{
    // Each entry holds the architecture number, then the level: "i686" gives 0 with level 6,
    // "x86_64" gives 9 with level 0.
    static const std::map<std::string, std::pair<uint16_t, uint16_t>> kMachines = {
        {"x86_64", {9, 0}}, {"amd64", {9, 0}}, {"i386", {0, 3}}, {"i486", {0, 4}}, {"i586", {0, 5}},
        {"i686", {0, 6}},   {"mips", {1, 0}},  {"mips64", {1, 0}}, {"alpha", {2, 0}}, {"ppc", {3, 0}},
        {"ppc64", {3, 0}},  {"ppc64le", {3, 0}}, {"ia64", {6, 0}}, {"arm", {5, 0}}, {"armv7l", {5, 0}},
        {"aarch64", {12, 0}}, {"arm64", {12, 0}},
    };
    auto it = kMachines.find(machine);
    // An unknown name leaves *level untouched, so the caller's own starting value stands.
    if (it == kMachines.end())
        return 0xFFFF;
    if (level)
        *level = it->second.second;
    return it->second.first;
}

CpuFacts ReadCpuFacts()
{
    CpuFacts facts;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; the count then falls back to 1, so it is never 0.
    facts.processors = online > 0 ? static_cast<uint32_t>(online) : 1;
    utsname names{};
    if (uname(&names) == 0)
        facts.architecture = ArchitectureOfMachine(names.machine, &facts.level);
    // The nominal clock where the kernel tells it, else the first processor's current clock.
    if (uint32_t khz = ReadUInt("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
        facts.mhz = khz / 1000;
    else if (uint32_t maxKhz = ReadUInt("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
        facts.mhz = maxKhz / 1000;
    else
        facts.mhz = ClockFromCpuInfo();
    return facts;
}

}  // namespace linuxhost
