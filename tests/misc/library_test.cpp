#include <cstdlib>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "misc/files/halvikmisc_library.h"
#include "platform/folders.h"

namespace {

namespace fs = boost::filesystem;

const char* kZlib = "/lib/x86_64-linux-gnu/libz.so.1";

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / fs::unique_path("library-%%%%-%%%%");
        fs::create_directories(m_dir / "first");
        fs::create_directories(m_dir / "second");
    }
    void TearDown() override {
        boost::system::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_F(LibraryTest, AbsolutePathLoadsAndBindsByName) {
    if (!fs::exists(kZlib)) GTEST_SKIP() << "no zlib at " << kZlib;
    halvikmisc::Library library;
    ASSERT_TRUE(library.Load(kZlib, {}));
    ASSERT_TRUE(library.Module().has("zlibVersion"));
    auto version = library.Module().get<const char*()>("zlibVersion");
    EXPECT_STRNE(version(), "");
    EXPECT_FALSE(library.Module().has("noSuchExport"));
    EXPECT_THROW(library.Module().get<int()>("noSuchExport"), boost::system::system_error);
}

TEST_F(LibraryTest, RelativeNameIsFoundInTheFoldersWithoutTouchingTheEnvironment) {
    if (!fs::exists(kZlib)) GTEST_SKIP() << "no zlib at " << kZlib;
    fs::copy_file(kZlib, m_dir / "second" / "libzcopy.so");
    const char* before = std::getenv("PATH");
    const std::string pathBefore = before ? before : "";
    halvikmisc::Library library;
    const std::wstring first = (m_dir / "first").wstring();
    std::wstring second = (m_dir / "second").wstring();
    ASSERT_TRUE(library.Load("libzcopy.so", {first, second}));
    EXPECT_EQ(library.Module().location(), m_dir / "second" / "libzcopy.so");
    EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), pathBefore);
}

TEST_F(LibraryTest, ProgramFolderComesFirst) {
    const fs::path beside = fs::path(linuxhost::ProgramFolder()) / "libSentaraProcessGlobals_ri141.so";
    if (!fs::exists(beside)) GTEST_SKIP() << "process globals library not beside the program";
    fs::copy_file(kZlib, m_dir / "first" / "libSentaraProcessGlobals_ri141.so");
    halvikmisc::Library library;
    ASSERT_TRUE(library.Load("libSentaraProcessGlobals_ri141.so", {(m_dir / "first").wstring()}));
    EXPECT_EQ(library.Module().location(), beside);
}

TEST_F(LibraryTest, NoSuffixIsAddedAndFailuresAreKept) {
    halvikmisc::Library library;
    EXPECT_FALSE(library.Load("/lib/x86_64-linux-gnu/libz", {}));
    EXPECT_TRUE(library.LastError());
    EXPECT_FALSE(library.Module().is_loaded());
    EXPECT_THROW(library.Module().get<int()>("zlibVersion"), boost::system::system_error);
}

}  // namespace
