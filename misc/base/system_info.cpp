/*
 * Builds short texts and numbers about the system and this process from what the platform layer
 * reports. The OS and CPU texts are each split in two: one function reads the facts, the other
 * only formats them, so the same text can be made from given facts. Nothing is kept between calls.
 */
#include "misc/base/system_info.h"

#include <boost/format.hpp>

#include "platform/files/folders.h"
#include "platform/process/process_handle.h"
#include "platform/process/process_id.h"
#include "platform/memory/process_memory.h"
#include "platform/system/system_description.h"
#include "platform/text/text_convert.h"
#include "misc/files/platform_handle.h"

namespace {

constexpr uint32_t kProcessQueryInformation = 0x400;
constexpr uint32_t kProcessVmRead = 0x10;
constexpr size_t kMaxPath = 260;

std::string OrNotAvailable(const std::optional<std::string>& value)
{
    return value ? *value : std::string("n/a");
}

}  // namespace

// The registry's CurrentVersion values stand in as: product name and version from os-release, build
// the kernel release, installation type the kernel name, edition the distribution id, and the
// kernel's version string for the processor kind.
std::string GetOsDescription()
{
    return OsDescriptionOf(linuxhost::ReadOsFacts());
}

std::string OsDescriptionOf(const linuxhost::OsFacts& facts)
{
    return "OS: " + OrNotAvailable(facts.productName) + ", VER: " + OrNotAvailable(facts.version) +
           ", BLD: " + OrNotAvailable(facts.build) + ", TYP: " + OrNotAvailable(facts.installationType) +
           ", EDT: " + OrNotAvailable(facts.edition) + ", MPS: " + OrNotAvailable(facts.kind);
}

std::string ProcessorArchitectureName(uint16_t architecture, uint16_t level)
{
    // The level counts only for architecture 0: (0, 6) gives "i586Pro" and (0, 15) falls to
    // "iX86", while (9, 6) is "AMD64" at any level.
    switch (architecture) {
    case 0:
        switch (level) {
        case 3: return "i386";
        case 4: return "i486";
        case 5: return "i586";
        case 6: return "i586Pro";
        default: return "iX86";
        }
    case 1: return "mips";
    case 2: return "alpha";
    case 3: return "ppc";
    case 6: return "iA64";
    case 9: return "AMD64";
    case 10: return "iA32onWin64";
    default: return std::string();
    }
}

std::string GetCpuDescription(const std::locale& locale)
{
    return CpuDescriptionOf(linuxhost::ReadCpuFacts(), locale);
}

std::string CpuDescriptionOf(const linuxhost::CpuFacts& facts, const std::locale& locale)
{
    // Four processors of architecture 9 at 3000 MHz give "4 x AMD64 3000 MHz" in a locale without
    // digit grouping. An unknown architecture leaves its place empty, so two spaces meet there.
    return (boost::format("%1% x %2% %3% MHz", locale) % facts.processors %
            ProcessorArchitectureName(facts.architecture, facts.level) % facts.mhz)
        .str();
}

uint32_t GetProcessWorkingSet()
{
    Platform::Process process(linuxhost::CurrentProcessId(), kProcessQueryInformation | kProcessVmRead);
    if (!process.IsSet())
        return 0;
    // Sizes of 4 GiB and more wrap: 5 GiB is returned as 1 GiB.
    return static_cast<uint32_t>(linuxhost::ProcessWorkingSetBytes() & 0xFFFFFFFFu);
}

uint64_t GetProcessMemoryMB()
{
    // The shift divides by 1048576 and rounds down, so 1.5 MiB gives 1.
    return linuxhost::ProcessWorkingSetBytes() >> 20;
}

std::wstring GetModulePath(const void* module)
{
    const std::string path = linuxhost::ModulePathOf(module);
    if (path.empty())
        return {};
    std::wstring wide = linuxhost::Utf8ToWide(path);
    // The limit counts wide characters after the conversion, not UTF-8 bytes: 259 pass, 260 do
    // not.
    if (wide.size() >= kMaxPath)
        return {};
    return wide;
}

std::string GetExecutablePath()
{
    return linuxhost::ProgramPath();
}

std::map<int32_t, std::string> GetPriorityNames()
{
    // Priority classes and thread priorities can share one map because their numbers do not
    // overlap. The names do repeat (0x20 and 0 are both "NORMAL"), so a name does not lead back to
    // one number.
    return {
        {0x8000, "ABOVE_NORMAL"}, {0x4000, "BELOW_NORMAL"}, {0x80, "HIGH"},     {0x40, "IDLE"},
        {0x20, "NORMAL"},         {0x100, "REALTIME"},      {15, "TIME_CRITICAL"}, {2, "HIGHEST"},
        {1, "ABOVE_NORMAL"},      {0, "NORMAL"},            {-1, "BELOW_NORMAL"}, {-2, "LOWEST"},
        {-15, "IDLE"},
    };
}
