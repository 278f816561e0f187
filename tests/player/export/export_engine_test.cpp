// The export engine on its own: progress arithmetic, the one result of a run and its kinds, the
// refused second start, cancel, and the result texts.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "player/src/export/baseplayerexport.h"
#include "row_names.h"

namespace {

using Storage::BasePlayerExport;
using Storage::ExportError;
using Storage::ExportTask;

class FakeExport : public BasePlayerExport {
public:
    // The run calls the overrides and `body` of this class, so it has to end before these members
    // are destroyed; a wait in the base destructor would come too late.
    ~FakeExport() override { Wait(); }

    std::function<void(FakeExport&, const ExportTask&)> body;
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
    std::atomic<int> tasksRun{0};

    // Lets a body, which is no member of the class, move the progress; this is also the step at
    // which a cancel takes hold.
    void AddShare(double share, const ExportTask& task) { progress.Add(share, task); }

protected:
    void ProcessTask(const ExportTask& task, const std::filesystem::path&) override {
        // Counted before the body runs, so a body reads its own number here, starting from 1.
        ++tasksRun;
        progress.Reset();
        if (body) body(*this, task);
    }
    void OnBegin(const std::filesystem::path&) override { ++begins; }
    void OnEnd(const std::filesystem::path&) override { ++ends; }
};

// Collects the results of an exporter. It must be connected before Start, or an early result is
// lost. The handler keeps a pointer to this object, which is declared after the exporter and so
// dies first; the tests therefore call Wait on the exporter before they leave the scope.
class Results {
public:
    explicit Results(Storage::IPlayerExport& exporter) {
        exporter.Completed.connect([this](const Storage::IPlayerExport&, const ExportError& e) {
            std::lock_guard lock(m_lock);
            m_results.push_back(e);
            m_changed.notify_all();
        });
    }
    // Blocks until at least n results have come and gives a copy of them all. There is no timeout:
    // a result that never comes hangs the test instead of failing it.
    std::vector<ExportError> WaitFor(std::size_t n) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_results.size() >= n; });
        return m_results;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ExportError> m_results;
};

std::string Destination() { return (std::filesystem::temp_directory_path() / "halvik-export-engine-unused").string(); }

struct ShareCase {
    // Percentage points added by each call, not a fraction of 1.
    double share;
    int count;
    // The values reported through Changed, in order. A step that leaves the rounded percent as it
    // was adds nothing here, so the list may be shorter than `count`.
    std::vector<int> expected;
};

class ProgressTable : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ProgressTable, RoundsHalfUpAndNeverRepeats) {
    const ShareCase& c = GetParam();
    Storage::ExportProgress progress;
    std::vector<int> seen;
    progress.Changed.connect([&](int p, const ExportTask&) { seen.push_back(p); });
    const ExportTask task;
    // The exact sum is kept and only the report is rounded. With 15/7 the sums are 2.14, 4.29,
    // 6.43, 8.57, 10.71, 12.86 and 15, reported as 2, 4, 6, 9, 11, 13, 15; adding up rounded
    // shares of 2 would end at 14.
    for (int i = 0; i < c.count; ++i) progress.Add(c.share, task);
    EXPECT_EQ(seen, c.expected);
}

// In the third row the first sum, 0.4, rounds to 0 and is not reported, as progress starts there.
// In the last row the sums are 60, 120 and 180: those past 100 are dropped, not reported as 100.
INSTANTIATE_TEST_SUITE_P(Shares, ProgressTable,
                         ::testing::Values(ShareCase{15.0 / 7, 7, {2, 4, 6, 9, 11, 13, 15}},
                                           ShareCase{70.0 / 3, 3, {23, 47, 70}},
                                           ShareCase{0.4, 4, {1, 2}},  // 0.4 0.8 1.2 1.6: 0 1 1 2
                                           ShareCase{60.0, 3, {60}}),  // never above 100
                         testrows::NameBy([](const ShareCase& c) { return std::to_string(c.count) + " parts"; }));

TEST(ExportEngine, EmptyTaskListRunsTheHooksAndSucceeds) {
    FakeExport exporter;
    Results results(exporter);
    exporter.Start(Destination(), {});
    const auto got = results.WaitFor(1);
    exporter.Wait();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_EQ(got[0].value, 0);
    EXPECT_EQ(got[0].text, "The operation completed successfully.");
    // The hooks belong to the run and not to its tasks, so both are called once even with nothing
    // to do.
    EXPECT_EQ(exporter.begins, 1);
    EXPECT_EQ(exporter.ends, 1);
    EXPECT_EQ(exporter.tasksRun, 0);
}

TEST(ExportEngine, SecondStartWhileRunningIsRefusedAndOneRunHappens) {
    FakeExport exporter;
    Results results(exporter);
    std::promise<void> release;
    // A std::function must be copyable and a plain future is not, so the body captures a shared
    // one.
    std::shared_future<void> released = release.get_future().share();
    exporter.body = [released](FakeExport&, const ExportTask&) { released.wait(); };
    exporter.Start(Destination(), {ExportTask{}});
    exporter.Start(Destination(), {ExportTask{}, ExportTask{}});
    // The first run is still held in its body, so the first result to arrive can only be the
    // refusal of the second start.
    const auto refused = results.WaitFor(1);
    EXPECT_EQ(refused[0].kind, 11);
    EXPECT_EQ(refused[0].value, 170);
    EXPECT_EQ(refused[0].text,
              "Cannot start new export: previous tasks are not finished yet: The requested resource is in use.");
    // Must come before the next wait: the first run cannot end, or give its result, until it is
    // released.
    release.set_value();
    const auto all = results.WaitFor(2);
    exporter.Wait();
    EXPECT_EQ(all[1].kind, 0);
    // One task, not three: the two tasks of the refused start were neither run nor queued.
    EXPECT_EQ(exporter.tasksRun, 1);
    EXPECT_EQ(exporter.begins, 1);
}

TEST(ExportEngine, CancelEndsTheRunAtTheNextProgressStep) {
    FakeExport exporter;
    Results results(exporter);
    std::promise<void> running;
    std::atomic<bool> signalled{false};
    // The loop has no exit of its own. It ends only when AddShare throws after the cancel, which
    // is what the test is about.
    exporter.body = [&](FakeExport& self, const ExportTask& task) {
        for (;;) {
            // The loop passes here many times, but a promise may be set only once; a second
            // set_value would throw.
            if (!signalled.exchange(true)) running.set_value();
            // A share of zero never changes the percent, so the cancel must be noticed at the step
            // itself and not only when a new value is reported.
            self.AddShare(0.0, task);
        }
    };
    std::vector<int> percents;
    exporter.Progress.connect([&](const Storage::IPlayerExport&, int p, const ExportTask&) { percents.push_back(p); });
    exporter.Start(Destination(), {ExportTask{}, ExportTask{}});
    // Cancelling only once the first task is in its loop makes the count of one task below
    // certain; an earlier cancel could end the run before any task.
    running.get_future().wait();
    exporter.Cancel();
    const auto got = results.WaitFor(1);
    exporter.Wait();
    EXPECT_EQ(got[0].kind, 1);
    EXPECT_EQ(got[0].value, 240);
    EXPECT_EQ(got[0].text, "Export interrupted: The session was canceled.");
    EXPECT_EQ(exporter.tasksRun, 1);
    // OnEnd belongs to a run that completes; an interrupted one skips it, and the second task as
    // well.
    EXPECT_EQ(exporter.ends, 0);
    EXPECT_FALSE(exporter.IsBusy());
}

TEST(ExportEngine, MissingDestinationRootIsKind3) {
    FakeExport exporter;
    Results results(exporter);
    exporter.Start("/halvik-no-such-root-for-export/out", {ExportTask{}});
    const auto got = results.WaitFor(1);
    exporter.Wait();
    EXPECT_EQ(got[0].kind, 3);
    EXPECT_EQ(got[0].value, 55);
    EXPECT_EQ(got[0].text,
              "Destination path doesn't exists: The specified network resource or device is no longer available.");
    // The destination is checked before OnBegin, so a refused run calls no hook.
    EXPECT_EQ(exporter.begins, 0);
}

// One rule for every kind of export: a period that does not end after it begins is refused
// before the destination is looked at or any task runs.
TEST(ExportEngine, AnEmptyOrReversedPeriodIsRefusedBeforeAnythingRuns) {
    namespace pt = boost::posix_time;
    const pt::ptime t = pt::time_from_string("2025-12-16 13:45:04");
    // The first period is empty, start equal to end; the second starts four seconds after it ends.
    const std::vector<std::pair<pt::ptime, pt::ptime>> cases = {{t, t}, {t + pt::seconds(4), t}};
    for (const auto& [from, to] : cases) {
        FakeExport exporter;
        Results results(exporter);
        ExportTask good;
        good.ChannelIds = {"1"};
        ExportTask bad = good;
        bad.FromTime = from;
        bad.ToTime = to;
        // This destination alone would give kind 3, so kind 6 below shows that the periods are
        // checked first. The good task stands before the bad one, so a count of zero tasks shows
        // that the whole list is checked before the first task runs. The good task leaves its
        // times unset, which is accepted.
        exporter.Start("/halvik-no-such-root-for-export/out", {good, bad});
        const auto got = results.WaitFor(1);
        exporter.Wait();
        EXPECT_EQ(got[0].kind, 6);
        EXPECT_EQ(got[0].value, 1168);
        EXPECT_EQ(got[0].text, "The period is empty: its start is not before its end: Element not found.");
        EXPECT_EQ(exporter.begins, 0);
        EXPECT_EQ(exporter.tasksRun, 0);
    }
}

struct FailureCase {
    const char* name;
    // Throws the failure from inside a task, on the path a real export error would take.
    std::function<void()> raise;
    int kind;
    int value;
    const char* text;
};

class FailureTable : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTable, EveryFailureBecomesOneResultAndSkipsTheRest) {
    const FailureCase& c = GetParam();
    FakeExport exporter;
    Results results(exporter);
    exporter.body = [&c](FakeExport& self, const ExportTask&) {
        // Only the second of three tasks fails. The final count of 2 then shows both that the
        // first one passed and that the third was never begun.
        if (self.tasksRun == 2) c.raise();
    };
    exporter.Start(Destination(), {ExportTask{}, ExportTask{}, ExportTask{}});
    const auto got = results.WaitFor(1);
    exporter.Wait();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].value, c.value);
    EXPECT_EQ(got[0].text, c.text);
    EXPECT_NE(got[0].kind, 0);
    EXPECT_EQ(exporter.tasksRun, 2);
    EXPECT_EQ(exporter.ends, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureTable,
    ::testing::Values(
        FailureCase{"NothingFound",
                    [] { throw Storage::ExportFailure(6, 1168, "No video files to export"); }, 6, 1168,
                    "No video files to export: Element not found."},
        FailureCase{"DiskFull", [] { throw Storage::ExportFailure(2, 112, "disk is full"); }, 2, 112,
                    "disk is full: There is not enough space on the disk."},
        FailureCase{"FileSystem",
                    [] {
                        // The expected text is the exception's own message, as the standard
                        // library words it, followed by the text of the value. An error code other
                        // than a full disk stays a file-system failure of kind 4.
                        throw std::filesystem::filesystem_error("copy", std::error_code(EIO, std::generic_category()));
                    },
                    4, 23, "filesystem error: copy: Input/output error: Data error (cyclic redundancy check)."},
        // A full disk met by a file-system call is the full disk of the free-space check.
        FailureCase{"FileSystemDiskFull",
                    [] {
                        // The error code decides the kind here, not the exception type: the same
                        // exception with EIO gives kind 4 above.
                        throw std::filesystem::filesystem_error("copy", std::error_code(ENOSPC, std::generic_category()));
                    },
                    2, 112, "filesystem error: copy: No space left on device: There is not enough space on the disk."},
        FailureCase{"OtherException", [] { throw std::runtime_error("odd"); }, 11, 1, "odd: Incorrect function."},
        FailureCase{"NotAnException", [] { throw 42; }, 11, 1, "Export failed: Incorrect function."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ExportResultText, FixedWordingOfTheValuesTheExportChooses) {
    const std::vector<std::pair<int, const char*>> table = {
        {0, "The operation completed successfully."},
        {39, "The disk is full."},
        {55, "The specified network resource or device is no longer available."},
        {112, "There is not enough space on the disk."},
        {143, "The system cannot join or substitute a drive to or for a directory on the same drive."},
        {170, "The requested resource is in use."},
        {240, "The session was canceled."},
        {1168, "Element not found."},
    };
    for (const auto& [value, text] : table) EXPECT_EQ(Storage::ExportValueText(value), text) << value;
    EXPECT_EQ(Storage::ExportResultText("", 240), "The session was canceled.");
    // The message and the text of the value are joined by a colon and a blank, the form that the
    // results in the tests above have.
    EXPECT_EQ(Storage::ExportResultText("Export interrupted", 240), "Export interrupted: The session was canceled.");
}

}  // namespace
