// A library file cut short is told apart from a whole one before the loader maps it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/process/elf_image.h"
#include "platform/process/module_loader.h"

namespace fs = std::filesystem;

namespace {

// Stream buffer iterators copy raw bytes, whitespace and zeros included. A file that cannot be
// opened gives an empty string, not an error.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ElfImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test programs running at the same time out of each other's files.
        m_dir = fs::path(tmp ? tmp : "/tmp") / ("elf-image-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The error code overload does not throw for a file system error, so a failed cleanup
        // cannot fail the test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the path is returned. Truncation lets a name be reused with shorter contents.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path m_dir;
};

TEST_F(ElfImageTest, WholeFileFitsAndEveryCutIsRefusedWithItsReason) {
    // The running test program serves as a genuine ELF sample.
    const std::string whole = Bytes("/proc/self/exe");
    // Keeps the largest cut, 65536, a real one; substr on a shorter file would quietly return all
    // of it.
    ASSERT_GT(whole.size(), 70000u);
    std::string reason;
    EXPECT_TRUE(linuxhost::ElfImageFitsFile(Write("whole.so", whole), reason)) << reason;
    // Sections behind the last segment are never mapped; cuts inside the segments are what counts.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{100}, size_t{4096}, size_t{65536}}) {
        // Emptied each round, so a reason found afterwards must come from this call. The cuts at
        // 63 and 64 fall on either side of a complete 64-byte ELF header.
        reason.clear();
        EXPECT_FALSE(linuxhost::ElfImageFitsFile(Write("cut.so", whole.substr(0, cut)), reason)) << cut;
        EXPECT_FALSE(reason.empty()) << cut;
    }
    // 200 bytes are more than a header needs, so the contents and not the length must cause this
    // refusal.
    EXPECT_FALSE(linuxhost::ElfImageFitsFile(Write("text.so", std::string(200, 'x')), reason));
    EXPECT_EQ(reason, "not an ELF file");
    EXPECT_FALSE(linuxhost::ElfImageFitsFile((m_dir / "missing.so").string(), reason));
}

// Libraries bound by name (the codec-pack host, the wavelet libraries) and plug-ins alike.
TEST_F(ElfImageTest, EveryLoadRefusesACutFileAsNotALibrary) {
    const std::string whole = Bytes("/proc/self/exe");
    using Loader = linuxhost::LoadedModule (*)(const std::string&, linuxhost::ModuleLoadFailure&, std::string&);
    // Both static functions share one signature, so the same checks run on each path.
    const std::pair<const char*, Loader> loaders[] = {{"Load", &linuxhost::LoadedModule::Load},
                                                      {"LoadPlugin", &linuxhost::LoadedModule::LoadPlugin}};
    for (const auto& [name, load] : loaders) {
        linuxhost::ModuleLoadFailure failure = linuxhost::ModuleLoadFailure::None;
        std::string message;
        // 8192 bytes keep the ELF header whole, so the file still looks like ELF at its start.
        const std::string path = Write("Quarn.Cut.so", whole.substr(0, 8192));
        auto module = load(path, failure, message);
        EXPECT_FALSE(module.IsLoaded()) << name;
        EXPECT_EQ(failure, linuxhost::ModuleLoadFailure::NotALibrary) << name;
        // The message must name the full path, so that a user can tell which file is damaged.
        EXPECT_NE(message.find(path), std::string::npos) << name << ": " << message;
        // A symbol lookup on a module that failed to load must give null.
        EXPECT_EQ(module.Symbol("main"), nullptr) << name;
    }
}

}  // namespace
