// Many archive_tool processes commanding one archive at once, each fsync slowed by a preloaded
// library so that their writes overlap. Every command that answers ok must be seen by a fresh
// mount afterwards; a command whose change did not land must not answer ok.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands_test_support.h"
#include "program_run.h"
#include "temp_registry.h"

namespace {

using program_run::BinDir;
using program_run::Quote;
using program_run::QuietShell;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "dd-mm-yy HH:MM:SS" of record k (0-based) of camera N's 09:00 hour: one file per 5 minutes.
std::string At(int k) {
    char text[32];
    std::snprintf(text, sizeof text, "02-09-26 09:%02d:00", 5 * k);
    return text;
}
// The time of day of record k as archive_tool lists its begin (a begin on the listed day has
// no date part).
std::string Listed(int k) {
    char text[32];
    std::snprintf(text, sizeof text, " 09:%02d:00.", 5 * k);
    return text;
}

struct Row {
    std::string begin;
    std::string path;
    bool isProtected = false;
    bool hidden = false;
};

class ArchiveToolConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
            GTEST_SKIP() << "archive_tool or make_test_archive not built";
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        m_out = m_dir.Path() + "/archive";
        const std::string command = BinDir() + "/make_test_archive --out " + Quote(m_out) +
                                    " --tz Europe/Berlin --start '2026-09-02 09:00:00' --fps 1 --file-seconds 300 "
                                    "--volumes 1 --cameras 2 --hours 1 --codec synthetic";
        ASSERT_EQ(QuietShell(command), 0) << command;
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
    std::string Tool(const std::string& arguments) const {
        return BinDir() + "/archive_tool " + arguments + " " + Quote(m_out);
    }
    // When the processes of one round write first: late enough for all of them to have mounted,
    // so each reads what it will change before any of them writes.
    static long long StartMs() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + 8000;
    }
    // Runs every command at once, fsync slowed; the exit code of each, in order.
    std::vector<int> RunAtOnce(const std::vector<std::string>& commands, int slowMs = 20) {
        const std::string work = m_dir.Path() + "/run" + std::to_string(m_round++);
        std::filesystem::create_directories(work);
        std::string script = "export LD_PRELOAD=" + Quote(HALVIK_SLOW_FSYNC_SHIM) + "\n" +
                             "export SLOW_FSYNC_MS=" + std::to_string(slowMs) + "\n" +
                             "export SLOW_FSYNC_START_MS=" + std::to_string(StartMs()) + "\n" +
                             "export SLOW_FSYNC_MATCH=" + Quote(m_out) + "\n" +
                             "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n";
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string base = work + "/" + std::to_string(i);
            script += "( " + commands[i] + " > " + Quote(base + ".out") + " 2>&1; echo $? > " + Quote(base + ".rc") +
                      " ) &\n";
        }
        script += "wait\n";
        commands_test::WriteText(work + "/run.sh", script);
        EXPECT_EQ(std::system(("sh " + Quote(work + "/run.sh")).c_str()), 0);
        std::vector<int> codes;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string base = work + "/" + std::to_string(i);
            const std::string rc = ReadText(base + ".rc");
            codes.push_back(rc.empty() ? -1 : std::atoi(rc.c_str()));
            const std::string output = ReadText(base + ".out");
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << commands[i] << "\n" << output;
            EXPECT_EQ(output.find("runtime error"), std::string::npos) << commands[i] << "\n" << output;
        }
        return codes;
    }
    // What a fresh mount lists for a camera.
    std::vector<Row> Fresh(int camera) {
        const std::string text = program_run::Output(Tool("records --json --camera " + std::to_string(camera)) + " 2>/dev/null");
        std::vector<Row> rows;
        const auto doc = nlohmann::json::parse(text.substr(std::min(text.size(), text.find('{'))), nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << text;
        if (doc.is_discarded() || !doc.contains("records")) return rows;
        for (const auto& r : doc["records"][std::to_string(camera)]) {
            Row row;
            row.begin = r["begin"].get<std::string>();
            row.path = r["path"].get<std::string>();
            row.isProtected = r["protected"].get<int>() != 0;
            row.hidden = r["hidden"].get<int>() != 0;
            rows.push_back(row);
        }
        return rows;
    }
    static const Row* Find(const std::vector<Row>& rows, int k) {
        for (const auto& row : rows)
            if (row.begin.find(Listed(k)) != std::string::npos) return &row;
        return nullptr;
    }

    TempRegistry m_registry;
    commands_test::TempDir m_dir;
    std::string m_out;
    int m_round = 0;
};

TEST_F(ArchiveToolConcurrencyTest, HidesOfOneHourFromManyProcessesAllLand) {
    for (int round = 0; round < 2; ++round) {
        const char* verb = round == 0 ? "hide" : "unhide";
        std::vector<std::string> commands;
        for (int k = round; k < 12; k += 1 + round) commands.push_back(Tool(std::string(verb) + " --camera 1 --time '" + At(k) + "'"));
        const auto codes = RunAtOnce(commands);
        const auto rows = Fresh(1);
        ASSERT_EQ(rows.size(), 12u);
        std::size_t i = 0;
        for (int k = round; k < 12; k += 1 + round, ++i) {
            EXPECT_EQ(codes[i], 0) << verb << " " << At(k);  // the bounded wait lets each one through
            const Row* row = Find(rows, k);
            ASSERT_NE(row, nullptr) << At(k);
            if (codes[i] == 0) {
                EXPECT_EQ(row->hidden, round == 0) << verb << " " << At(k) << " answered ok";
            }
        }
    }
}

// The protected records are out of the hour index (a delete re-read the folder); each unprotect
// puts its own record back into that one index.
TEST_F(ArchiveToolConcurrencyTest, UnprotectsOfOneHourFromManyProcessesAllLand) {
    for (int k = 0; k < 8; ++k) ASSERT_EQ(QuietShell(Tool("protect --camera 2 --time '" + At(k) + "'")), 0) << At(k);
    ASSERT_EQ(QuietShell(Tool("delete --camera 2 --time '" + At(11) + "'")), 0);
    std::vector<std::string> commands;
    for (int k = 0; k < 8; ++k) commands.push_back(Tool("unprotect --camera 2 --time '" + At(k) + "'"));
    const auto codes = RunAtOnce(commands);
    const auto rows = Fresh(2);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(codes[k], 0) << commands[k];
        const Row* row = Find(rows, k);
        if (codes[k] == 0) {
            ASSERT_NE(row, nullptr) << "unprotect of " << At(k) << " answered ok; the record is not listed";
            EXPECT_FALSE(row->isProtected) << At(k);
            EXPECT_TRUE(std::filesystem::exists(row->path)) << row->path;
        }
    }
}

TEST_F(ArchiveToolConcurrencyTest, UnprotectsAndDeletesOfOneHourAllLand) {
    for (int k = 0; k < 6; ++k) ASSERT_EQ(QuietShell(Tool("protect --camera 2 --time '" + At(k) + "'")), 0) << At(k);
    std::vector<std::string> commands;
    for (int k = 0; k < 12; ++k)
        commands.push_back(Tool(std::string(k < 6 ? "unprotect" : "delete") + " --camera 2 --time '" + At(k) + "'"));
    const auto codes = RunAtOnce(commands, 150);
    const auto rows = Fresh(2);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(codes[k], 0) << commands[k];
        const Row* row = Find(rows, k);
        if (k < 6) {
            ASSERT_NE(row, nullptr) << "unprotected " << At(k) << " is not listed";
            if (codes[k] == 0) {
                EXPECT_FALSE(row->isProtected) << At(k);
            }
        } else if (codes[k] == 0) {
            EXPECT_EQ(row, nullptr) << "deleted " << At(k) << " is still listed";
        }
    }
    // No row whose file is gone.
    for (const auto& row : rows) EXPECT_TRUE(std::filesystem::exists(row.path)) << row.path;
    // A second fresh mount sees the same.
    EXPECT_EQ(Fresh(2).size(), rows.size());
}

TEST_F(ArchiveToolConcurrencyTest, DeleteOfARecordProtectedMeanwhileNeverAnswersOk) {
    std::vector<std::string> commands;
    // The deletes look their records up first; the protects move them a moment later, before
    // the deletes' first write.
    for (int k = 0; k < 6; ++k) {
        commands.push_back("sleep 3; " + Tool("protect --camera 1 --time '" + At(k) + "'"));
        commands.push_back(Tool("delete --camera 1 --time '" + At(k) + "'"));
    }
    const auto codes = RunAtOnce(commands, 150);
    const auto rows = Fresh(1);
    for (int k = 0; k < 6; ++k) {
        const bool protectedOk = codes[2 * k] == 0, deletedOk = codes[2 * k + 1] == 0;
        EXPECT_TRUE(protectedOk || deletedOk) << At(k);
        const Row* row = Find(rows, k);
        char name[64];
        std::snprintf(name, sizeof name, "/VIDEO/PROTECTED/02-09-26 09 %X._01", k + 1);
        const bool inProtected = std::filesystem::exists(m_out + name);
        if (deletedOk) {
            // Gone for good: not listed, and not kept in PROTECTED by the other process.
            EXPECT_EQ(row, nullptr) << "delete of " << At(k) << " answered ok";
            EXPECT_FALSE(inProtected) << "delete of " << At(k) << " answered ok";
        } else {
            // The protect came first (a protect after the delete would act on the next record).
            ASSERT_NE(row, nullptr) << At(k);
            EXPECT_TRUE(row->isProtected) << At(k);
            EXPECT_TRUE(inProtected) << name;
        }
    }
}

TEST_F(ArchiveToolConcurrencyTest, BookmarksAndUnbookmarksFromManyProcessesAllLand) {
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(QuietShell(Tool("bookmark --unprotected --camera 1 --time '" + At(k) + "' --time2 '" + At(k + 1) + "'")), 0);
    std::vector<std::string> commands;
    for (int k = 0; k < 10; ++k) {
        if (k < 4)
            commands.push_back(Tool("unbookmark --unprotected --camera 1 --time '" + At(k) + "'"));
        else
            commands.push_back(Tool("bookmark --unprotected --camera 1 --time '" + At(k) + "' --time2 '" + At(k + 1) + "'"));
    }
    commands.push_back(Tool("write-bookmarks"));
    commands.push_back(Tool("write-bookmarks"));
    const auto codes = RunAtOnce(commands);
    const std::string protectedFolder = m_out + "/VIDEO/PROTECTED/";
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(codes[k], 0) << commands[k];
        char name[64];
        std::snprintf(name, sizeof name, "02-09-26 09-%02d-00_01.bkm", 5 * k);
        const bool present = std::filesystem::exists(protectedFolder + name);
        if (codes[k] == 0) {
            EXPECT_EQ(present, k >= 4) << name;
        }
    }
}

// Listings while other processes rewrite the hour's hidden marks: a sound file being replaced
// is waited for, never read as unreadable (which would show the hidden record).
TEST_F(ArchiveToolConcurrencyTest, ListingsWhileHiddenMarksAreRewrittenKeepHiddenRecordsHidden) {
    ASSERT_EQ(QuietShell(Tool("hide --camera 1 --time '" + At(1) + "'")), 0);
    std::vector<std::string> commands;
    for (int k = 2; k < 12; ++k) {
        commands.push_back(Tool("hide --camera 1 --time '" + At(k) + "'"));
        commands.push_back(Tool("records --json --camera 1"));
        commands.push_back(Tool("unhide --camera 1 --time '" + At(k) + "'"));
    }
    const auto codes = RunAtOnce(commands, 60);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].find(" records ") == std::string::npos) continue;
        EXPECT_EQ(codes[i], 0);
        const std::string output = ReadText(m_dir.Path() + "/run0/" + std::to_string(i) + ".out");
        const auto doc =
            nlohmann::json::parse(output.substr(std::min(output.size(), output.find('{'))), nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << output;
        bool seen = false;
        for (const auto& r : doc["records"]["1"]) {
            if (r["begin"].get<std::string>().find(Listed(1)) == std::string::npos) continue;
            seen = true;
            EXPECT_EQ(r["hidden"].get<int>(), 1) << "listing " << i << " shows the hidden record";
        }
        EXPECT_TRUE(seen) << output;
    }
}

}  // namespace
