/*
 * Tests loading shared libraries by absolute path and by bare name through a list of folders,
 * binding their functions, and keeping the reason of a failed load. The fixture makes two empty
 * folders under a unique temporary one. The system's zlib serves as a real library and is copied
 * there under other names, so the location of the loaded module shows which candidate won. A table
 * then pairs broken modules with the error number and text expected for them.
 */
#include <cstdio>
#include <cstdlib>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "misc/files/halvikmisc_library.h"
#include "platform/files/folders.h"

namespace {

namespace fs = boost::filesystem;

// This is the Debian-style location on x86-64. Tests that load it skip themselves where it does
// not exist.
const char* kZlib = "/lib/x86_64-linux-gnu/libz.so.1";

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each percent sign becomes a random hex digit, so test processes running side by side get
        // different folders.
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
    // Checked first because get throws for a name that is not exported, as the end of this test
    // shows.
    ASSERT_TRUE(library.Module().has("zlibVersion"));
    auto version = library.Module().get<const char*()>("zlibVersion");
    EXPECT_STRNE(version(), "");
    EXPECT_FALSE(library.Module().has("noSuchExport"));
    EXPECT_THROW(library.Module().get<int()>("noSuchExport"), boost::system::system_error);
}

TEST_F(LibraryTest, RelativeNameIsFoundInTheFoldersWithoutTouchingTheEnvironment) {
    if (!fs::exists(kZlib)) GTEST_SKIP() << "no zlib at " << kZlib;
    // The copy lies in the second folder alone and under a name of its own, so the search has to
    // pass over the first folder and cannot find it elsewhere.
    fs::copy_file(kZlib, m_dir / "second" / "libzcopy.so");
    const char* before = std::getenv("PATH");
    // The text is copied at once, since the pointer from getenv may not survive a change to the
    // environment. An unset PATH is treated as empty, because a string cannot be built from null.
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
    // A decoy: zlib under the same name in the listed folder. It would load as well, so the
    // location tells which of the two was taken.
    fs::copy_file(kZlib, m_dir / "first" / "libSentaraProcessGlobals_ri141.so");
    halvikmisc::Library library;
    ASSERT_TRUE(library.Load("libSentaraProcessGlobals_ri141.so", {(m_dir / "first").wstring()}));
    EXPECT_EQ(library.Module().location(), beside);
}

TEST_F(LibraryTest, NoSuffixIsAddedAndFailuresAreKept) {
    halvikmisc::Library library;
    // The file on disk is named libz.so.1. A loader that completed the name could succeed here, so
    // failure shows that the path is used as given.
    EXPECT_FALSE(library.Load("/lib/x86_64-linux-gnu/libz", {}));
    EXPECT_TRUE(library.LastError());
    EXPECT_FALSE(library.Module().is_loaded());
    // With nothing loaded, binding a function throws instead of returning something that cannot be
    // called.
    EXPECT_THROW(library.Module().get<int()>("zlibVersion"), boost::system::system_error);
}

}  // namespace

// ---- A failed load keeps the loader's reason ----

namespace {

struct LoadFailure {
    const char* name;
    // Makes the module in the test's folder (or names one that is missing) and returns its path.
    fs::path (*make)(const fs::path& folder);
    int code;            // the Windows number LoadLibrary gives for the same reason
    const char* names;   // what the loader's text names; null: the module's own path
};

// GoogleTest finds this by argument type and prints the row's name. Without it, a failure would
// show the struct as raw bytes.
void PrintTo(const LoadFailure& row, std::ostream* os) { *os << row.name; }

// ASSERT_NE needs a function returning void. When the file cannot be opened it records the failure
// and leaves just this function, so the caller still goes on.
void WriteText(const fs::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in the row.
const LoadFailure kLoadFailures[] = {
    // ERROR_MOD_NOT_FOUND
    {"MissingFile", [](const fs::path& folder) { return folder / "libabsent.so"; }, 126, nullptr},
    // ERROR_MOD_NOT_FOUND for the dependency, as Windows reports a missing imported DLL.
    {"MissingDependency", [](const fs::path&) { return fs::path(HALVIK_NEEDS_ABSENT_LIBRARY); }, 126,
     "libhalvikabsent.so.7"},
    // ERROR_BAD_EXE_FORMAT
    {"TextFile",
     [](const fs::path& folder) {
         WriteText(folder / "libtext.so", "not a library\n");
         return folder / "libtext.so";
     },
     193, nullptr},
    {"EmptyFile",
     [](const fs::path& folder) {
         WriteText(folder / "libempty.so", "");
         return folder / "libempty.so";
     },
     193, nullptr},
    {"Program",
     [](const fs::path& folder) {
         // A genuine executable under a library's name: the file format is valid, but it must
         // still be refused as a library.
         fs::copy_file("/bin/true", folder / "libprogram.so");
         return folder / "libprogram.so";
     },
     193, nullptr},
};

// Takes the parameter interface alone, since TestWithParam would bring in a second Test base
// beside the one from LibraryTest.
class LibraryLoadFailure : public LibraryTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LibraryLoadFailure, RecordsTheLoadersReason) {
    const LoadFailure& row = GetParam();
    // The module is made here and not when the table is built, because the folder exists only
    // after SetUp.
    const fs::path path = row.make(m_dir);
    halvikmisc::Library library;
    EXPECT_FALSE(library.Load(path.string(), {}));
    EXPECT_FALSE(library.Module().is_loaded());
    EXPECT_EQ(library.LastError().value(), row.code) << library.LoaderMessage();
    // For the missing dependency the message has to name the dependency, not the library that was
    // asked for.
    const std::string named = row.names ? row.names : path.string();
    EXPECT_NE(library.LoaderMessage().find(named), std::string::npos) << library.LoaderMessage();
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryLoadFailure, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LibraryTest, ALoadAfterAFailureClearsTheReason) {
    if (!fs::exists(kZlib)) GTEST_SKIP() << "no zlib at " << kZlib;
    halvikmisc::Library library;
    // The same object is used for both loads, so the error and message of the first must be gone
    // after the second.
    EXPECT_FALSE(library.Load((m_dir / "libabsent.so").string(), {}));
    ASSERT_TRUE(library.Load(kZlib, {}));
    EXPECT_FALSE(library.LastError());
    EXPECT_EQ(library.LoaderMessage(), "");
}

}  // namespace
