// The program itself: its log shows the start-up rows in order, and teardown on the early roads.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "misc/files/properties.h"
#include "program_run.h"
#include "temp_folder.h"
#include "temp_registry.h"

namespace {

using program_run::BinDir;
using program_run::Quote;

// Joins the text of the regular files under the folder, at any depth. Directory iteration has no
// specified order, so the sequence of lines can be relied on only within one file.
std::string ReadLogs(const std::string& folder) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        text += buffer.str();
    }
    return text;
}

// The marked lines of the log, from the mark on.
std::vector<std::string> MarkedLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (const char* mark : {"[STARTUP] ", "[TEARDOWN] "}) {
            const std::size_t at = line.find(mark);
            // Drops whatever stands before the mark, so "x [STARTUP] 4 CreateTranslators" is kept
            // as "[STARTUP] 4 CreateTranslators" and compares equal to the expected text.
            if (at != std::string::npos) lines.push_back(line.substr(at));
        }
    }
    return lines;
}

TEST(LumenviewStartup, EveryRoadLogsTheRowsInOrderAndTearsDown) {
    if (!program_run::HavePrograms({"Lumenview"})) GTEST_SKIP() << "Lumenview not built";
    const std::vector<std::string> expected = {
        "[STARTUP] 1 RegisterEnabledGuiMetaType",   "[STARTUP] 2 CreateApplicationObject",
        "[STARTUP] 3 InstallCrashHandlerAtStartup", "[STARTUP] 4 CreateTranslators",
        "[STARTUP] 5 ReadShowCrashMessageAtStartup", "[STARTUP] 5 ReadFullDumpAtStartup",
        "[STARTUP] 6 Volume::InitTempWritingDir",   "[STARTUP] 7 FileProcessor::LoadSettings",
        "[STARTUP] 8 VideoFrame::InitStartupTables", "[STARTUP] 9 InitTaskCounter",
        "[STARTUP] 9 ReadAffinityStrategy",         "[STARTUP] 10 HalvikLog::GetMainLogger",
        "[TEARDOWN] 1 DestroyTranslators",          "[TEARDOWN] 2 ReleaseCodecHostLibrary",
        "[TEARDOWN] 3 ReleaseCrashHandler",         "[TEARDOWN] 4 FlushLog",
    };
    // Help, a bad option (usage error) and a missing destination: three early returns of main.
    const struct {
        const char* arguments;
        // Zero is compared exactly, while -1 only marks "any status above zero", so a failing road
        // is not tied to one exit code.
        int status;
    } roads[] = {{"--help", 0}, {"--no-such-option", -1}, {"", -1}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.arguments);
        // Registry and folder are new for each road, so the log read below holds the rows of a
        // single run.
        TempRegistry registry;
        TempFolder folder;
        const std::string logs = folder / "logs";
        std::filesystem::create_directories(logs);
        {
            // The inner block ends this object's life before the program is started.
            properties::ReadWriteConfig debug("SOFTWARE\\Halvik\\Sentara\\Debug", 1);
            ASSERT_TRUE(debug.SetString("Path", logs));
            ASSERT_TRUE(debug.SetString("DebugLevel", "3"));
        }
        // The program starts with neither display variable set, and its console output is dropped
        // because the check reads the log folder instead.
        const int status = program_run::Shell("env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(BinDir() + "/Lumenview") +
                                              " " + road.arguments + " > /dev/null 2>&1");
        if (road.status >= 0) {
            EXPECT_EQ(status, road.status);
        } else {
            EXPECT_GT(status, 0);
        }
        const std::string log = ReadLogs(logs);
        // Whole lists are compared, so a missing, extra, repeated or misplaced marked line fails
        // the road, and the full log is then printed.
        EXPECT_EQ(MarkedLines(log), expected) << log;
    }
}

}  // namespace
