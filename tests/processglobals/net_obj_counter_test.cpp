/*
 * Checks the per-kind object counters and the stack trace dump of NetObjCounter. Fake objects are
 * passed to Create and Delete, and the tests compare the text report or the dumped file with the
 * expected form. Since the counters belong to the process, tests of exact reports run in a child
 * that starts afresh, folds its checks into one flag and reports by exit code and a word on
 * stderr. The dump-off test runs in the main process and needs stack tracing to be off there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "processglobals/inetobject.h"
#include "processglobals/net_obj_counter.h"

namespace {

// The kind decides which counter is used, and ToString supplies the text the dump prints, such as
// "fake(5)".
class FakeObject : public INetObject {
public:
    explicit FakeObject(int32_t kind) : m_nKind(kind) {}
    int32_t GetType() const override { return m_nKind; }
    std::string ToString() const override { return "fake(" + std::to_string(m_nKind) + ")"; }

private:
    int32_t m_nKind;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id keeps the files of parent, children and parallel runs apart.
std::string TempPath(const char* stem)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + stem + "." + std::to_string(::getpid()) + ".txt";
}

// The counters are process-wide, so exact reports are checked in child processes.
TEST(NetObjCounterDeathTest, ReportLinesFollowCreationsAndDeletions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            // A fresh process has counting on, stack tracing off and nothing to report.
            bool ok = NetObjCounter::Use.load() && !NetObjCounter::StackTrace.load() &&
                      NetObjCounter::ToString(", ").empty();
            FakeObject a(1), b(1);
            NetObjCounter::Create(&a);
            NetObjCounter::Create(&b);
            // Taken right after the second Create, when the maximum of 2 is reached. It is
            // compared only down to the minute, because the clock may tick between the two
            // readings; the seconds are checked for form alone.
            const std::time_t created = std::time(nullptr);
            NetObjCounter::Delete(&a);
            const std::string text = NetObjCounter::ToString(", ");
            std::tm local{};
            localtime_r(&created, &local);
            char when[32];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
            ok = ok && text.rfind(std::string("VideoFrame: 1(max: 2 at '") + when, 0) == 0 &&
                 std::regex_match(text, std::regex(R"(VideoFrame: 1\(max: 2 at '\d{4}-\d\d-\d\d \d\d:\d\d:\d\d'\))"));
            // On failure the actual report goes to stderr, where the parent's death test message
            // shows it.
            std::fprintf(stderr, "%s\n", ok ? "report-ok" : text.c_str());
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "report-ok");
}

TEST(NetObjCounterDeathTest, KindsOutsideTheTableCountAsCNetObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            // 14, 20 and -3 have no entry of their own and share one counter, giving 3, while 5 is
            // counted as Msg.
            FakeObject a(14), b(20), c(-3), msg(5);
            NetObjCounter::Create(&a);
            NetObjCounter::Create(&b);
            NetObjCounter::Create(&c);
            NetObjCounter::Create(&msg);
            const std::string text = NetObjCounter::ToString("|");
            const bool ok = std::regex_match(text, std::regex(R"(Msg: 1\(max: 1 at '[^']+'\)\|CNetObject: 3\(max: 3 at '[^']+'\))"));
            std::fprintf(stderr, "%s\n", ok ? "fold-ok" : text.c_str());
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "fold-ok");
}

TEST(NetObjCounter, DumpWritesNothingWithStackTraceOff)
{
    ASSERT_FALSE(NetObjCounter::StackTrace.load());
    const std::string path = TempPath("netobj-off");
    {
        // The inner scope closes the stream, so everything is flushed before the file is read
        // back.
        std::ofstream out(path);
        FakeObject a(1);
        NetObjCounter::Create(&a);
        NetObjCounter::StackTraceDump(out);
        NetObjCounter::Delete(&a);
    }
    EXPECT_EQ(ReadFile(path), "");
    std::remove(path.c_str());
}

// All objects are created from this one call, so their recorded stacks can be grouped as one
// place.
void CreateHere(std::vector<std::unique_ptr<FakeObject>>& objects, int count)
{
    for (int i = 0; i < count; ++i) {
        objects.push_back(std::make_unique<FakeObject>(5));
        NetObjCounter::Create(objects.back().get());
    }
}

TEST(NetObjCounterDeathTest, DumpListsLiveObjectsStacksAndLongestLifetimes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            NetObjCounter::StackTrace = true;
            std::vector<std::unique_ptr<FakeObject>> objects;
            // One more than the 1000 lines the lifetime section may hold, so the limit is really
            // reached.
            CreateHere(objects, 1001);
            FakeObject gone(1);
            // Created and deleted before the dump, so it must not be listed: the live objects fill
            // indexes 0 to 1000 and no "[1001] Msg" may appear.
            NetObjCounter::Create(&gone);
            NetObjCounter::Delete(&gone);
            const std::string path = TempPath("netobj-on");
            {
                std::ofstream out(path);
                NetObjCounter::StackTraceDump(out);
            }
            const std::string dump = ReadFile(path);
            std::remove(path.c_str());
            for (auto& object : objects)
                NetObjCounter::Delete(object.get());
            const std::string head = "NetObjCounter::StackTraceDump " + std::string(76, '-') + "\n";
            const std::string longHead =
                "NetObjCounter::StackTraceDump top 1000 long lifetime msg " + std::string(76, '-') + "\n";
            // Four dashes fewer than the opening line, because " End" takes up four characters.
            const std::string longEnd =
                "NetObjCounter::StackTraceDump top 1000 long lifetime msg End " + std::string(72, '-') + "\n";
            const auto longStart = dump.find(longHead);
            const auto longStop = dump.find(longEnd);
            bool ok = dump.rfind(head, 0) == 0 && longStart != std::string::npos && longStop != std::string::npos;
            size_t longLines = 0;
            if (ok) {
                const std::string section = dump.substr(longStart + longHead.size(), longStop - longStart - longHead.size());
                // Moves on one character after each hit to count every matching line; the search
                // stays inside the lifetime section because the same objects are also listed
                // elsewhere in the dump.
                for (size_t at = section.find("ms],  fake(5)\r\n"); at != std::string::npos;
                     at = section.find("ms],  fake(5)\r\n", at + 1))
                    ++longLines;
            }
            ok = ok && longLines == 1000;
            ok = ok && dump.find("[0] Msg fake(5), lifetime: ") != std::string::npos;
            ok = ok && dump.find("[1000] Msg fake(5)") != std::string::npos && dump.find("[1001] Msg") == std::string::npos;
            ok = ok && dump.find("Frame 0: ") != std::string::npos;
            // All objects were created at one place: one top-order entry.
            ok = ok && dump.find("[1001] \n") != std::string::npos;
            std::fprintf(stderr, "%s\n", ok ? "dump-ok" : dump.substr(0, 2000).c_str());
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "dump-ok");
}

}  // namespace
