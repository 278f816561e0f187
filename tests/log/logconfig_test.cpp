/*
 * Checks how a channel gets its settings, its file path, its tracer output and its banner from the
 * settings store and the environment. A test stores values first and then builds the channel,
 * because they are read while it is built. Values come from the shared debug key, may be
 * overridden under a key for the module, and are corrected last. Results are read from the
 * channel's fields, its queue, the store or the debugger output file.
 */
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "log_test_support.h"
#include "platform/settings/settings_store.h"

namespace {

using logtest::kDebugKey;
using logtest::LogTest;

class LogConfigTest : public LogTest {
protected:
    // Passes no preset, so the channel takes its settings from the store.
    std::unique_ptr<HalvikLog::CDebug> Build(const std::string& name) { return ManualChannel(name); }
    // Suffix depends on just the name and the process id, so this key matches the channel that
    // Build makes for the same name. For "fix0" in process 4321 the last part is
    // log_tests.fix04321.
    std::string ModuleKey(const std::string& name) { return std::string(kDebugKey) + "\\log_tests" + Suffix(name); }
};

TEST_F(LogConfigTest, EmptyStoreGetsTheSharedDefaults) {
    auto channel = Build("defaults");
    properties::ReadOnlyConfig common(kDebugKey);
    // Building the channel wrote these defaults into the shared key, and numbers too are read back
    // as text.
    const std::pair<const char*, const char*> expected[] = {
        {"DebugTime", "48"},         {"DebugSize", "100"},          {"DebugZipDays", "2"},        {"DebugLevel", "4"},
        {"DebugExtension", "log"},   {"DebugQueueMaxLines", "50000"}, {"DebugFlushPeriod", "500"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(common.GetString(name, "missing"), value) << name;
    properties::ReadOnlyConfig module(ModuleKey("defaults"));
    EXPECT_TRUE(module.IsOpen());
    // The module key is created but left empty. If its values cannot be read, the one-entry
    // fallback map makes the check fail instead of passing as empty.
    EXPECT_TRUE(module.GetValues().value_or(properties::ValueMap{{"x", "y"}}).empty());
    EXPECT_EQ(channel->GetLogPath(), LogFolder() + "/log_tests" + Suffix("defaults") + ".log");
    auto& impl = *channel->GetImpl();
    EXPECT_EQ(impl.m_nDebugTime, 48);
    EXPECT_EQ(impl.m_nDebugSize, 100);
    EXPECT_EQ(impl.m_uDebugBufferSize, 8192u);
    EXPECT_EQ(impl.m_uDebugOptions, 1u);
    EXPECT_EQ(channel->GetLevel(), 4);
}

TEST_F(LogConfigTest, ValuesAreCorrectedAfterTheModuleOverride) {
    struct Row {
        const char* name;
        bool word;
        int64_t commonValue;
        int64_t moduleValue;  // < -1000: not set
        int64_t used;
    };
    // In the first row the module's 10 replaces the shared 100 and is then corrected to 48;
    // correcting before the override would let the 10 through. Zero is kept for DebugTime,
    // DebugZipDays and DebugQueueMaxLines, and a negative queue limit is kept as well.
    const Row rows[] = {
        {"DebugTime", false, 100, 10, 48},           {"DebugTime", false, 0, -2000, 0},
        {"DebugZipDays", false, 1, -2000, 2},        {"DebugZipDays", false, 0, -2000, 0},
        {"DebugZipDays", false, 3, -1, 2},           {"DebugBufferSize", true, 50, -2000, 8192},
        {"DebugBufferSize", true, 100, -2000, 100},  {"DebugQueueMaxLines", false, 0, -2000, 0},
        {"DebugQueueMaxLines", false, 20000, -2000, 50000}, {"DebugQueueMaxLines", false, -5, -2000, -5},
        {"DebugSize", false, 5, -2000, 100},         {"DebugFlushPeriod", false, 100, -2000, 500},
        {"DebugLevel", false, 2, 3, 3},
    };
    int index = 0;
    for (const auto& row : rows) {
        // A name of its own gives each row its own module key, so the first row's override does
        // not reach the second, which tests the same setting. Shared values do stay in the store
        // from row to row, but a row writes the one it checks.
        const std::string name = "fix" + std::to_string(index++);
        // DebugBufferSize is stored as a DWORD, the other settings through SetInt.
        if (row.word)
            logtest::SetWord(kDebugKey, row.name, static_cast<uint32_t>(row.commonValue));
        else
            logtest::SetNumber(kDebugKey, row.name, static_cast<int32_t>(row.commonValue));
        // -1 is a real override, as in the DebugZipDays row, so the mark for "not set" has to lie
        // far below it.
        if (row.moduleValue > -1000) logtest::SetNumber(ModuleKey(name), row.name, static_cast<int32_t>(row.moduleValue));
        auto channel = Build(name);
        auto& impl = *channel->GetImpl();
        const std::string field = row.name;
        // A row for another setting needs its own branch below, otherwise used stays 0.
        int64_t used = 0;
        if (field == "DebugTime") used = impl.m_nDebugTime;
        if (field == "DebugZipDays") used = impl.m_nDebugZipDays;
        if (field == "DebugBufferSize") used = impl.m_uDebugBufferSize;
        // The field is unsigned and holds -5 as a huge count; the cast turns it back into -5 for
        // the comparison.
        if (field == "DebugQueueMaxLines") used = static_cast<int64_t>(impl.m_uDebugQueueMaxLines);
        if (field == "DebugSize") used = impl.m_nDebugSize;
        if (field == "DebugFlushPeriod") used = impl.m_nDebugFlushPeriod;
        if (field == "DebugLevel") used = channel->GetLevel();
        EXPECT_EQ(used, row.used) << row.name << " common " << row.commonValue << " module " << row.moduleValue;
        if (!row.word) {  // the shared value stays as it was read
            EXPECT_EQ(properties::ReadOnlyConfig(kDebugKey).GetInt(row.name, -99), row.commonValue) << row.name;
        }
    }
}

TEST_F(LogConfigTest, ProductDebugValueIsTheLevelDefault) {
    // No DebugLevel is stored, so this value takes the place of the usual default of 4.
    logtest::SetNumber(HalvikLog::kProductKey, "Debug", 2);
    auto channel = Build("product");
    EXPECT_EQ(channel->GetLevel(), 2);
}

TEST_F(LogConfigTest, PathWithTrailingSeparatorWorks) {
    // The folder does not exist yet; building the channel creates it, and the trailing slash is
    // not doubled in the path.
    const std::string folder = m_dir + "/other";
    logtest::SetText(kDebugKey, "Path", folder + "/");
    auto channel = Build("path");
    EXPECT_EQ(channel->GetLogPath(), folder + "/log_tests" + Suffix("path") + ".log");
    EXPECT_TRUE(boost::filesystem::is_directory(folder));
}

TEST_F(LogConfigTest, UnwritableFolderFallsBackToLocalAppData) {
    setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    logtest::SetText(kDebugKey, "Path", "/proc");  // exists, but nobody can create a file there
    auto channel = Build("fallback");
    EXPECT_EQ(channel->GetLogPath(), m_dir + "/data/Velmora/Sentara/log_tests" + Suffix("fallback") + ".log");
    // The environment belongs to the whole process and would affect later tests. The check above
    // is an EXPECT, so this line is reached even when it fails.
    unsetenv("XDG_DATA_HOME");
}

// With no folder named, logs go to the user's state folder, never beside the program.
TEST_F(LogConfigTest, WithoutAFolderSettingLogsGoToTheUserStateFolder) {
    struct Row {
        const char* name;
        const char* stateHome;  // nullptr: unset
        std::string folder;
    };
    // XDG_STATE_HOME comes first, and its trailing slash is not doubled. Without it the folder is
    // .local/state under HOME.
    const Row rows[] = {
        {"state", "/state/", m_dir + "/state/Lumenview"},
        {"home", nullptr, std::string(getenv("HOME") ? getenv("HOME") : "") + "/.local/state/Lumenview"},
    };
    for (const Row& row : rows) {
        logtest::SetText(kDebugKey, "Path", "");
        if (row.stateHome)
            setenv("XDG_STATE_HOME", (m_dir + row.stateHome).c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        auto channel = Build(row.name);
        EXPECT_EQ(channel->GetLogPath(), row.folder + "/log_tests" + Suffix(row.name) + ".log") << row.name;
        EXPECT_TRUE(boost::filesystem::is_directory(row.folder)) << row.name;
        unsetenv("XDG_STATE_HOME");
    }
}

TEST_F(LogConfigTest, ExplicitFolderIsUsedAsGiven) {
    // The folder passed in wins over the Path that SetUp stored, which names the logs subfolder.
    HalvikLog::CDebug channel(m_dir, HalvikLog::kProductKey, Suffix("folder"), nullptr);
    EXPECT_EQ(channel.GetLogPath(), m_dir + "/log_tests" + Suffix("folder") + ".log");
}

TEST_F(LogConfigTest, OptionsChooseFileAndTracer) {
    // 0x10 alone feeds the tracer and leaves the queue empty, while 0xF1 below does both.
    logtest::SetWord(kDebugKey, "DebugOptions", 0x10);
    auto channel = Build("traceonly");
    channel->Info("to the tracer only");
    EXPECT_EQ(channel->GetImpl()->QueueSize(), 0u);
    EXPECT_NE(DebugText().find("to the tracer only"), std::string::npos);

    logtest::SetWord(kDebugKey, "DebugOptions", 0xF1);
    // With the blocking tracer the text is in the debugger output as soon as Info returns, so it
    // can be checked while the channel is alive.
    logtest::SetNumber(HalvikLog::kProductKey, "BlockingTracer", 1);
    auto blocking = Build("blocking");
    blocking->Info("direct");
    EXPECT_EQ(blocking->GetImpl()->QueueSize(), 1u);
    EXPECT_EQ(properties::ReadOnlyConfig(HalvikLog::kProductKey).GetString("BlockingTracer", ""), "1");
    EXPECT_NE(DebugText().find("direct"), std::string::npos);
}

TEST_F(LogConfigTest, ParallelTracerDeliversBeforeTheChannelEnds) {
    logtest::SetWord(kDebugKey, "DebugOptions", 0xF1);
    logtest::SetNumber(HalvikLog::kProductKey, "BlockingTracer", 0);
    {
        auto channel = Build("parallel");
        channel->Info("through the trace thread");
    }
    // The trace thread may deliver after Info returns, so the check waits until the block has
    // destroyed the channel, which must not finish before the text is out.
    EXPECT_NE(DebugText().find("through the trace thread"), std::string::npos);
}

TEST_F(LogConfigTest, ZeroDebugTimeStartsAFreshFile) {
    const std::string path = LogFolder() + "/log_tests" + Suffix("fresh") + ".log";
    // Written and closed before Build, so the channel finds an old file at its own path.
    std::ofstream(path) << "old start\n";
    logtest::SetNumber(kDebugKey, "DebugTime", 0);
    auto channel = Build("fresh");
    // Nothing has been logged yet, so the old file is gone and no new one has taken its place.
    EXPECT_FALSE(logtest::Exists(path));
}

TEST_F(LogConfigTest, BannerBlockIsQueuedWithoutPrefix) {
    auto channel = Build("banner");
    channel->WriteHeader();
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 8u);
    const std::string rule = std::string(117, '=') + "\n";
    EXPECT_EQ(lines[0], rule);
    // rfind with position 0 can match just at the start, so a result of 0 means the line begins
    // with this text and has no log prefix.
    EXPECT_EQ(lines[1].rfind("CPU: ", 0), 0u);
    EXPECT_NE(lines[1].find(" MB\n"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("Platform: OS: ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Version:  (", 0), 0u);
    EXPECT_EQ(lines[4].rfind("Computer: ", 0), 0u);
    EXPECT_NE(lines[4].find(",  User: "), std::string::npos);
    EXPECT_EQ(lines[5].rfind("Module start time: ", 0), 0u);
    EXPECT_EQ(lines[6].rfind("Windows UP time: ", 0), 0u);
    EXPECT_EQ(lines[7], rule);
}

// The machine facts of the banner, checked against what /proc and the password database say.
TEST_F(LogConfigTest, BannerNamesThisMachineItsUserAndItsMemory) {
    auto channel = Build("facts");
    channel->WriteHeader();
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 8u);

    std::string host = logtest::ReadFile("/proc/sys/kernel/hostname");
    while (!host.empty() && host.back() == '\n') host.pop_back();
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(lines[4].rfind("Computer: " + host + ",  User: " + user->pw_name + ", Module: /", 0), 0u) << lines[4];

    // The first line of meminfo gives the total in KiB, and the shift by 10 rounds down to whole
    // MB: 16303428 becomes 15921.
    std::istringstream meminfo(logtest::ReadFile("/proc/meminfo"));
    std::string label;
    uint64_t kibibytes = 0;
    meminfo >> label >> kibibytes;
    ASSERT_EQ(label, "MemTotal:");
    EXPECT_NE(lines[1].find(", RAM: " + std::to_string(kibibytes >> 10) + " MB\n"), std::string::npos) << lines[1];
}

TEST_F(LogConfigTest, BuildingAnnouncesThePathToTheTracer) {
    auto channel = Build("announce");
    // The announcement reaches the tracer without any logging call, and although the default
    // options of 1 do not include the 0x10 tracer bit.
    EXPECT_NE(DebugText().find("Process 'log_tests" + Suffix("announce") + "': write log to: '" + channel->GetLogPath() +
                               "' and using registry: 'SOFTWARE\\Halvik\\Sentara'"),
              std::string::npos);
}

}  // namespace
