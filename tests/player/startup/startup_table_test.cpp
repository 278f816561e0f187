/*
 * Runs the start-up table inside the test process and checks its log lines, its effects on
 * settings and global state, and the teardown that follows. The fixture gives each test a
 * temporary registry and a context whose line sink fills one list, while an observer on the
 * catalogue log fills another. Tests store settings first, then run the whole table or a slice of
 * it, then compare the lists and the state left behind. Teardown is driven by a guard object that
 * must be created before the table runs and acts when its scope ends.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/catalogue/volume.h"
#include "localizer/localizer.h"
#include "misc/crash/minidumper.h"
#include "misc/files/properties.h"
#include "misc/files/registryrootkey.h"
#include "startup/startuptable.h"
#include "program_run.h"
#include "temp_registry.h"

namespace {

// The start-up rows and their order, as the program's log must show them.
const std::vector<std::string> kExpectedLines = {
    "[STARTUP] 1 RegisterEnabledGuiMetaType",
    "[STARTUP] 2 CreateApplicationObject",
    "[STARTUP] 3 InstallCrashHandlerAtStartup",
    "[STARTUP] 4 CreateTranslators",
    "[STARTUP] 5 ReadShowCrashMessageAtStartup",
    "[STARTUP] 5 ReadFullDumpAtStartup",
    "[STARTUP] 6 Volume::InitTempWritingDir",
    "[STARTUP] 7 FileProcessor::LoadSettings",
    "[STARTUP] 8 VideoFrame::InitStartupTables",
    "[STARTUP] 9 InitTaskCounter",
    "[STARTUP] 9 ReadAffinityStrategy",
    "[STARTUP] 10 HalvikLog::GetMainLogger",
};

constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";


class StartupTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink receives a view, so the text is copied into a string before it is kept.
        m_context.lineSink = [this](std::string_view line) { m_lines.emplace_back(line); };
        SentaraFileSystem::SetLogObserverForTest([this](SentaraFileSystem::LogLevel, const std::string& text) {
            m_catalogueLines.push_back(text);
        });
        m_folder = std::filesystem::path(m_registry.Folder()) / "work";
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override {
        // The observer captures this fixture, so it must be detached before the fixture is
        // destroyed, or a later catalogue line would write into a dead object.
        SentaraFileSystem::SetLogObserverForTest(nullptr);
        Volume::InitTempWritingDir();
    }
    // A failed ASSERT in a helper returns from the helper only; the test is marked as failed but
    // goes on running.
    void SetProductString(const char* name, const std::string& value) {
        RegistryRootKey key;
        key.Open(true);
        ASSERT_TRUE(key.SetString(name, value));
    }
    void SetTempWritingDir(const std::string& path) {
        properties::ReadWriteConfig key(kVideoKey, 1);
        ASSERT_TRUE(key.SetString("TempWritingDir", path));
    }
    bool CatalogueLogged(const std::string& text) const {
        for (const std::string& line : m_catalogueLines)
            if (line == text) return true;
        return false;
    }

    TempRegistry m_registry;
    startup::StartupContext m_context;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_catalogueLines;
    std::filesystem::path m_folder;
};

TEST_F(StartupTable, RowsRunAndLogInTheirOrder) {
    int applicationRow = -1;
    // Records how many lines were already logged when the callback runs: 2 means rows 1 and 2 had
    // been announced and row 3 had not.
    m_context.createApplicationObject = [&] { applicationRow = static_cast<int>(m_lines.size()); };
    startup::RunStartupTable(m_context);
    EXPECT_EQ(m_lines, kExpectedLines);
    // Built by its own row, after that row's line and before the next one's.
    EXPECT_EQ(applicationRow, 2);
    EXPECT_TRUE(QLocalizer::instance().HasTranslators());
    EXPECT_TRUE(m_context.m_bCrashHandlerInstalled);
    EXPECT_NE(m_context.LogChannel(), nullptr);
}

TEST_F(StartupTable, LinesBeforeTheLogChannelAreHeldUntilItExists) {
    startup::StartupContext context;
    context.Log("[STARTUP] 1 held");
    EXPECT_EQ(context.LogChannel(), nullptr);
    // Running only the last row is enough to bring the channel into being, without the eleven rows
    // before it.
    startup::RunStartupTable(context, std::span(startup::kStartupTable).last(1));
    EXPECT_NE(context.LogChannel(), nullptr);
}

TEST_F(StartupTable, AMissingFullDumpIsWrittenZeroAndTheSwitchFollowsIt) {
    startup::RunStartupTable(m_context);
    RegistryRootKey key;
    key.Open(true);
    EXPECT_EQ(key.GetString("FullDump", nullptr, 260), "0");
    EXPECT_FALSE(MiniDumper::GetFullDump());
}

TEST_F(StartupTable, AnyShowCrashMessageOtherThanZeroTurnsTheMessageOn) {
    const struct {
        const char* stored;
        // The values 2 and -1 show that the switch tests for "not zero" rather than for 1 or for a
        // positive number.
        bool on;
    } rows[] = {{"2", true}, {"1", true}, {"-1", true}, {"0", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        SetProductString("ShowCrashMessage", row.stored);
        // The same context goes through the table once per value with no teardown between, so the
        // rows have to bear being run again.
        startup::RunStartupTable(m_context);
        EXPECT_EQ(MiniDumper::GetShowCrashMessage() != 0, row.on);
    }
}

TEST_F(StartupTable, TheTemporaryWritingFolderIsNeverEmptied) {
    const std::filesystem::path temp = m_folder / "temp";
    std::filesystem::create_directories(temp);
    for (const char* name : {"writing._05", "writing.1A", "a.bin", "keep.me", "writing._D2"}) {
        std::ofstream(temp / name) << "bytes of " << name;
    }
    SetTempWritingDir(temp.string());
    // The listing covers names and contents, so a deleted, renamed or rewritten file changes it;
    // sorting makes the two listings comparable as plain text.
    const std::string command = "cd '" + temp.string() + "' && sha256sum -- * | sort";
    const std::string before = program_run::Output(command);
    // Five lines for five files prove that the command worked. Without this, two empty outputs
    // would compare equal and the test would pass for nothing.
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 5) << before;

    startup::RunStartupTable(m_context);

    EXPECT_EQ(program_run::Output(command), before);
    EXPECT_TRUE(CatalogueLogged("[FILESYSTEM][TEMP] Temporary directory \"" + temp.string() + "\" left untouched"));
    EXPECT_EQ(Volume::TempWritingDir(), temp.string());
}

TEST_F(StartupTable, AMissingTemporaryWritingFolderIsLoggedAndIgnored) {
    const std::string missing = (m_folder / "missing").string();
    SetTempWritingDir(missing);
    startup::RunStartupTable(m_context);
    EXPECT_TRUE(CatalogueLogged("[FILESYSTEM][TEMP] Temporary directory \"" + missing +
                                "\" is not accessible, Path not exist."));
    EXPECT_TRUE(CatalogueLogged("[FILESYSTEM][TEMP] Temporary directory setting \"TempWritingDir\" will be ignored."));
    EXPECT_EQ(Volume::TempWritingDir(), "");
    // A missing folder must not be created by start-up either; the setting is dropped and the
    // directory in use stays empty.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(StartupTable, TeardownRunsInReverseWhenTheFrameEnds) {
    const std::vector<std::string> expected = {"[TEARDOWN] 1 DestroyTranslators", "[TEARDOWN] 2 ReleaseCodecHostLibrary",
                                               "[TEARDOWN] 3 ReleaseCrashHandler", "[TEARDOWN] 4 FlushLog"};
    // Covers both ways out of the scope, normal end and exception. The second pass reuses the
    // context the first one tore down, so start-up after teardown is exercised too.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        m_lines.clear();
        try {
            // Being local to the try block, the guard is destroyed during unwinding before the
            // handler is entered, so the teardown lines are present by the time they are checked.
            const startup::StartupGuard guard(m_context);
            startup::RunStartupTable(m_context);
            if (throws) throw std::runtime_error("road failed");
        } catch (const std::runtime_error&) {
        }
        // Twelve start-up lines and four teardown lines make 16. This has to be an ASSERT, since
        // stepping 12 places into a shorter list below would run past its end.
        ASSERT_EQ(m_lines.size(), kExpectedLines.size() + expected.size());
        EXPECT_EQ(std::vector<std::string>(m_lines.begin() + static_cast<long>(kExpectedLines.size()), m_lines.end()),
                  expected);
        EXPECT_FALSE(QLocalizer::instance().HasTranslators());
        EXPECT_FALSE(m_context.m_bCrashHandlerInstalled);
    }
}

TEST_F(StartupTable, TeardownOfAPartlyRunTableReleasesOnlyWhatWasBuilt) {
    {
        // Only the first row runs, so no log channel exists when the guard goes; the flush step
        // must still be reached and logged without one.
        const startup::StartupGuard guard(m_context);
        startup::RunStartupTable(m_context, std::span(startup::kStartupTable).first(1));
    }
    EXPECT_EQ(m_lines.back(), "[TEARDOWN] 4 FlushLog");
    EXPECT_EQ(m_context.LogChannel(), nullptr);
}

}  // namespace
