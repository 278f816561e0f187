/*
 * Checks the texts that describe the operating system and processor, the priority names, the
 * memory figures, the module paths and the shared process handles. Functions that ask the running
 * machine can only be matched against a pattern or a lower bound, while the formatters behind them
 * take a struct of facts and are compared with exact text. The handle tests copy handles and check
 * that the descriptor is closed once, by the last holder.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <zlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <regex>
#include <thread>

#include "platform/process/process_handle.h"
#include "platform/system/system_description.h"
#include "misc/files/platform_handle.h"
#include "misc/base/system_info.h"

namespace {

TEST(SystemInfo, OsDescriptionHasEveryPart)
{
    const std::string text = GetOsDescription();
    // regex_match has to cover the whole text, and each .+ needs at least one character, so a part
    // without a value must still show something.
    EXPECT_TRUE(std::regex_match(text, std::regex("OS: .+, VER: .+, BLD: .+, TYP: .+, EDT: .+, MPS: .+"))) << text;
    EXPECT_NE(text.find(", TYP: Linux"), std::string::npos) << text;
}

TEST(SystemInfo, MissingOsReleaseFieldsShowAsNotAvailable)
{
    // The process id in the name keeps test processes running at the same time from sharing the
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("os-release-" + std::to_string(::getpid()));
    {
        std::ofstream out(path);
        // One value is quoted and one is bare; the reader must strip the quotes from the first and
        // accept the second.
        out << "NAME=\"Test OS\"\nVERSION_ID=12\n";
    }
    const linuxhost::OsFacts facts = linuxhost::ReadOsFacts(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(facts.productName.value_or(""), "Test OS");
    EXPECT_EQ(facts.version.value_or(""), "12");
    EXPECT_FALSE(facts.edition.has_value());
}

TEST(SystemInfo, CpuDescriptionCountsProcessors)
{
    const std::string text = GetCpuDescription(std::locale::classic());
    const std::string processors = std::to_string(std::thread::hardware_concurrency());
    // The name may be empty, hence \S* and not \S+: some architectures have none.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+ x \S* \d+ MHz)"))) << text;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(processors + " x ", 0), 0u) << text;
}

TEST(SystemInfo, OsTextShowsMissingPartsAsNotAvailable)
{
    linuxhost::OsFacts facts;
    facts.productName = "Debian GNU/Linux 12 (bookworm)";
    facts.version = "12";
    facts.build = "6.1.0-18-amd64";
    facts.installationType = "Linux";
    facts.kind = "#1 SMP";
    EXPECT_EQ(OsDescriptionOf(facts),
              "OS: Debian GNU/Linux 12 (bookworm), VER: 12, BLD: 6.1.0-18-amd64, TYP: Linux, EDT: n/a, MPS: #1 SMP");
    EXPECT_EQ(OsDescriptionOf(linuxhost::OsFacts{}), "OS: n/a, VER: n/a, BLD: n/a, TYP: n/a, EDT: n/a, MPS: n/a");
}

TEST(SystemInfo, CpuTextOfGivenFacts)
{
    linuxhost::CpuFacts facts;
    facts.processors = 8;
    facts.architecture = 9;
    facts.mhz = 3600;
    EXPECT_EQ(CpuDescriptionOf(facts, std::locale::classic()), "8 x AMD64 3600 MHz");
    facts.architecture = 12;  // ARM64 has no name
    // The empty name leaves its two surrounding spaces in place, hence the double space in the
    // expected text.
    EXPECT_EQ(CpuDescriptionOf(facts, std::locale::classic()), "8 x  3600 MHz");
    facts.mhz = 0;
    EXPECT_EQ(CpuDescriptionOf(facts, std::locale::classic()), "8 x  0 MHz");
}

// The level tells the processors of architecture 0 apart; the rows for other architectures leave
// it at 0.
struct ArchitectureRow {
    uint16_t architecture;
    uint16_t level;
    const char* name;
};

TEST(SystemInfo, ArchitectureNamesFollowTheTable)
{
    const ArchitectureRow rows[] = {
        {0, 3, "i386"}, {0, 4, "i486"}, {0, 5, "i586"}, {0, 6, "i586Pro"}, {0, 7, "iX86"},
        {1, 0, "mips"}, {2, 0, "alpha"}, {3, 0, "ppc"}, {6, 0, "iA64"}, {9, 0, "AMD64"},
        {10, 0, "iA32onWin64"}, {12, 0, ""}, {5, 0, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProcessorArchitectureName(row.architecture, row.level), row.name) << row.architecture;
    EXPECT_EQ(linuxhost::ArchitectureOfMachine("x86_64"), 9);
    EXPECT_EQ(linuxhost::ArchitectureOfMachine("aarch64"), 12);
}

TEST(SystemInfo, PriorityNamesShareOneMap)
{
    // Two numbering schemes share the map without clashing: 0x20 and 0 both mean NORMAL, 0x40 and
    // -15 both mean IDLE. Using at() makes a missing key throw, where operator[] would insert an
    // empty name.
    const auto names = GetPriorityNames();
    EXPECT_EQ(names.size(), 13u);
    EXPECT_EQ(names.at(0x20), "NORMAL");
    EXPECT_EQ(names.at(0), "NORMAL");
    EXPECT_EQ(names.at(-15), "IDLE");
    EXPECT_EQ(names.at(0x40), "IDLE");
    EXPECT_EQ(names.at(15), "TIME_CRITICAL");
    EXPECT_EQ(names.at(0x100), "REALTIME");
}

TEST(SystemInfo, MemoryOfThisProcess)
{
    const uint64_t megabytes = GetProcessMemoryMB();
    EXPECT_GT(megabytes, 0u);
    const uint32_t bytes = GetProcessWorkingSet();
    EXPECT_GT(bytes, 0u);
}

TEST(SystemInfo, ExecutableAndModulePaths)
{
    const std::string exe = GetExecutablePath();
    EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
    // A null address stands for the main program.
    const std::wstring program = GetModulePath(nullptr);
    EXPECT_EQ(std::filesystem::path(program).string(), exe);
    // An address in the C library names its shared object.
    const std::wstring libc = GetModulePath(reinterpret_cast<const void*>(&::getpid));
    EXPECT_NE(std::filesystem::path(libc).filename().string().find("libc"), std::string::npos);
}

TEST(SystemInfo, ModuleWithAPathOf260OrMoreCharactersGivesEmptyPath)
{
    const std::filesystem::path zlib(GetModulePath(reinterpret_cast<const void*>(&::zlibVersion)));
    ASSERT_FALSE(zlib.empty());
    auto folder = std::filesystem::temp_directory_path() / ("modpath-" + std::to_string(::getpid()));
    // The top folder is remembered because the loop moves the variable down the chain, and the
    // cleanup has to remove everything from the top.
    const auto root = folder;
    // Each round adds 41 characters, a separator and 40 letters, which makes the path long while
    // each single name stays short enough for the file system.
    while (folder.string().size() < 280)
        folder /= std::string(40, 'd');
    std::filesystem::create_directories(folder);
    const auto copy = folder / "libzcopy.so";
    std::filesystem::copy_file(zlib, copy);
    void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    // Looking the symbol up through the handle gives the address inside the copy, not the one in
    // the zlib this program is linked with.
    const void* symbol = ::dlsym(module, "zlibVersion");
    ASSERT_NE(symbol, nullptr);
    EXPECT_GE(linuxhost::ModulePathOf(symbol).size(), 260u);  // found, and too long
    EXPECT_TRUE(GetModulePath(symbol).empty());
    ::dlclose(module);
    std::filesystem::remove_all(root);
}

TEST(ProcessHandle, OpensThisProcessAndClosesOnce)
{
    Platform::Process self(static_cast<uint32_t>(::getpid()), 0x410);
    ASSERT_TRUE(self.IsSet());
    EXPECT_FALSE(self.AccessDenied());
    const int fd = static_cast<int>(self.GetHandle());
    // The close-on-exec flag keeps programs started by this process from inheriting the
    // descriptor.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    {
        Platform::Process copy = self;
        EXPECT_EQ(copy.GetHandle(), self.GetHandle());
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still open: one holder is left
}

TEST(ProcessHandle, MissingProcessGivesNullHandle)
{
    // The id is far above the highest one Linux hands out, so no such process can exist. The
    // handle must then be unset without reporting denied access, which keeps the two failures
    // apart.
    Platform::Process missing(0x7FFFFFF0u, 0x410);
    EXPECT_EQ(missing.GetHandle(), Platform::kInvalidHandle);
    EXPECT_FALSE(missing.IsSet());
    EXPECT_FALSE(missing.AccessDenied());
}

TEST(HandleBase, DeleterRunsOnceForTheLastHolder)
{
    int closed = 0;
    {
        Platform::HandleBase<Platform::HandleService> first(42, [&](Platform::Handle h) {
            EXPECT_EQ(h, 42);
            ++closed;
        });
        Platform::HandleBase<Platform::HandleService> second = first;
        Platform::HandleBase<Platform::HandleService> third;
        EXPECT_EQ(third.GetHandle(), Platform::kInvalidHandle);
        // The third handle was unset, so replacing its content must not run a deleter. Three
        // holders of 42 then leave the scope together, and the count still ends at 1.
        third = second;
    }
    EXPECT_EQ(closed, 1);
}

}  // namespace
