/*
 * Exercises Dir, a catalogue of recordings that is ordered by start time and grouped by UTC hour
 * and volume. Entries come in directly through AddEntry, or lazily: AddVolume names an hour, and
 * the loader supplies its entries when a lookup or walk needs them. The tests cover insertion and
 * removal, lookups by time, walks in both directions, loading with re-entry and threads, and the
 * split into local calendar days. Results by day depend on the time zone, so ScopedTz goes
 * together with resetting the CalendarTime caches. Expected log text is checked through LogWatch.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue_test_support.h"
#include "filesystem/catalogue/dir.h"
#include "scoped_tz.h"

using namespace SentaraFileSystem;

namespace {

constexpr uint64_t H = kMillisecondsPerHour;

// Builds an entry from times in milliseconds. hourTime is the start rounded down to the hour, so
// 3661000 gives 3600000. The camera is set to 3 so that a built entry differs from the empty one,
// whose camera is 0.
DirEntry E(uint64_t start, uint64_t finish, uint8_t volume = 0, bool hidden = false, int32_t number = 1) {
    DirEntry e;
    e.start = start;
    e.finish = finish;
    e.volume = volume;
    e.isHidden = hidden;
    e.fileNumber = number;
    e.hourTime = start / H * H;
    e.camera = 3;
    return e;
}

TSS Date(int year, int month, int day) {
    TSS t;
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    return t;
}

// The zone member is built before SetUp runs and destroyed after TearDown, so both cache resets
// happen while UTC is in force and no calendar data passes between tests.
class DirTest : public ::testing::Test {
protected:
    void SetUp() override { CalendarTime::ResetCachesForTest(); }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }

    ScopedTz m_tz{"UTC"};
    catalogue_test::LogWatch m_log;
};

// In a Dir built with true, 1000-4000 is refused because 1000-5000 covers it, while 1000-6000 is
// accepted since it reaches further, even with the same start. The Dir built with false is given
// an exact duplicate, which it refuses with a different message.
TEST_F(DirTest, AddRefusesCoveredEntriesAndDuplicates) {
    Dir dir(true);
    EXPECT_TRUE(dir.AddEntry(E(1000, 5000)));
    EXPECT_FALSE(dir.AddEntry(E(1000, 4000)));
    EXPECT_TRUE(m_log.Has("found intersection on"));
    EXPECT_TRUE(dir.AddEntry(E(1000, 6000)));
    int count = 0;
    // The bounds 0, 0 stand for the whole catalogue. The comma expression counts the entry and
    // then returns true, which keeps the walk going.
    dir.ForEachEntryInRange(0, 0, [&](DirEntry&) { return ++count, true; }, true);
    EXPECT_EQ(count, 2);

    Dir loose(false);
    EXPECT_TRUE(loose.AddEntry(E(1000, 5000)));
    EXPECT_FALSE(loose.AddEntry(E(1000, 5000)));
    EXPECT_TRUE(m_log.Has("found duplicate on"));
    EXPECT_FALSE(loose.AddEntryLogged(E(1000, 5000), "Player[X]", "1._03"));
    // A start of 1000 ms is one second after the epoch, and the fixture's UTC zone keeps the
    // logged text the same on every machine.
    EXPECT_TRUE(m_log.Has("Player[X][DIR] Failed to add new file to cash 1._03, start = 1970-01-01T00:00:01.000"));
}

// 3599999 / 3600000 is 0 and 3600000 / 3600000 is 1. The first entry runs on into hour 1 but is
// filed under hour 0, because the finish plays no part.
TEST_F(DirTest, EntryHourIsStartDividedByAnHour) {
    Dir dir;
    dir.AddEntry(E(3599999, 3599999 + 10));
    dir.AddEntry(E(3600000, 3600000 + 10));
    std::vector<uint64_t> hours;
    dir.ForEachHour(-1, [&](uint64_t hour, HourInfo&) { hours.push_back(hour); });
    EXPECT_EQ(hours, (std::vector<uint64_t>{0, 1}));
    std::vector<uint64_t> ofHour0;
    dir.ForEachEntryOfHour(0, [&](DirEntry& e) { return ofHour0.push_back(e.start), true; }, true);
    EXPECT_EQ(ofHour0, (std::vector<uint64_t>{3599999}));
}

// An hour must not outlive its last entry, or ForEachHour would go on listing it. The start lies 5
// ms after 09:00 UTC on 2 September 2026, which is the hour named in the log line.
TEST_F(DirTest, RemovingTheLastEntryOfAnHourRemovesTheHour) {
    Dir dir;
    const DirEntry e = E(1788339600000ull + 5, 1788339600000ull + 50);
    dir.AddEntry(e);
    EXPECT_TRUE(dir.RemoveEntryLogged(e, "P", "x"));
    int hours = 0;
    dir.ForEachHour(-1, [&](uint64_t, HourInfo&) { ++hours; });
    EXPECT_EQ(hours, 0);
    EXPECT_TRUE(m_log.Has("Dir::RemoveEntry remove hour: 02-09-26 09."));
    EXPECT_TRUE(m_log.Has("P[DIR] Removing file x from cash"));
}

// The last argument of the lookups decides whether hidden entries are seen. The hour's own hidden
// count, indexed by volume, holds the entry either way.
TEST_F(DirTest, HiddenEntriesOnlyWithIncludeHidden) {
    Dir dir;
    dir.AddEntry(E(10000, 20000, 0, true));
    EXPECT_EQ(dir.FindEntryFrom(0, true).start, 10000u);
    EXPECT_TRUE(dir.FindEntryFrom(0, false).IsEmpty());
    EXPECT_EQ(dir.GetFirstEntry(true).start, 10000u);
    EXPECT_TRUE(dir.GetLastEntry(false).IsEmpty());
    int hidden = 0;
    dir.ForEachHour(-1, [&](uint64_t, HourInfo& info) { hidden = static_cast<int>(info.hiddenCounts[0]); });
    EXPECT_EQ(hidden, 1);
}

// With entries at 10000-20000 and 40000-50000, distance to the earlier one is measured from its
// finish: 30000 is 10000 away from both and goes to the later, while 25000 is 5000 from the
// earlier and 15000 from the later. At exactly 40000, FindEntryBefore gives the earlier entry and
// FindEntryFrom the one that starts there, so the first is strict and the second inclusive.
TEST_F(DirTest, LookupTable) {
    Dir dir;
    dir.AddEntry(E(10000, 20000));
    dir.AddEntry(E(40000, 50000));
    const struct {
        const char* name;
        // The three results are start times; 0 means that the empty entry is expected, as for
        // FindEntryFrom after the last start.
        uint64_t time;
        uint64_t nearest, before, from;
    } rows[] = {
        {"halfway goes to the later", 30000, 40000, 10000, 40000},
        {"closer to the earlier", 25000, 10000, 10000, 40000},
        {"covered by the earlier", 15000, 10000, 10000, 40000},
        {"closer to the later", 35000, 40000, 10000, 40000},
        {"after all", 60000, 40000, 40000, 0},
        {"before all", 5000, 10000, 0, 10000},
        {"exactly a start", 40000, 40000, 10000, 40000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dir.FindNearestEntry(row.time, true).start, row.nearest);
        EXPECT_EQ(dir.FindEntryBefore(row.time, true).start, row.before);
        EXPECT_EQ(dir.FindEntryFrom(row.time, true).start, row.from);
    }
}

// Lookups that find nothing return an entry with fixed field values instead of failing, so callers
// can test for it with IsEmpty. Note that reserved2 is -1, not 0.
TEST_F(DirTest, EmptyCatalogueGivesTheEmptyEntry) {
    Dir dir;
    for (const DirEntry& e : {dir.GetFirstEntry(true), dir.GetLastEntry(false), dir.FindNearestEntry(5, true),
                              dir.FindEntryBefore(5, true), dir.FindEntryFrom(5, true)}) {
        EXPECT_EQ(e.start, 0u);
        EXPECT_EQ(e.finish, 0u);
        EXPECT_EQ(e.fileNumber, 0);
        EXPECT_EQ(e.camera, 0);
        EXPECT_EQ(e.reserved1, 0u);
        EXPECT_EQ(e.reserved2, -1);
    }
    bool called = false;
    dir.ForEachEntryInRange(0, 100, [&](DirEntry&) { return called = true; }, true);
    dir.ForEachEntryNewestFirst([&](DirEntry&) { return called = true; });
    EXPECT_FALSE(called);
}

// The range takes in its lower bound and leaves out its upper one. From 15000 to 35000 it includes
// 10000-20000, which is still running at 15000; from 25000 that entry has ended and is left out.
// Moving the upper bound from 50000 to 50001 brings in the entry that starts at 50000.
TEST_F(DirTest, RangeWalkIncludesTheCoveringEntryAndSwapsBounds) {
    Dir dir;
    dir.AddEntry(E(10000, 20000));
    dir.AddEntry(E(30000, 40000));
    dir.AddEntry(E(50000, 60000));
    auto walk = [&](uint64_t from, uint64_t to) {
        std::vector<uint64_t> starts;
        dir.ForEachEntryInRange(from, to, [&](DirEntry& e) { return starts.push_back(e.start), true; }, true);
        return starts;
    };
    EXPECT_EQ(walk(15000, 35000), (std::vector<uint64_t>{10000, 30000}));
    // Reversed bounds give the same entries in the same ascending order.
    EXPECT_EQ(walk(35000, 15000), (std::vector<uint64_t>{10000, 30000}));
    EXPECT_EQ(walk(25000, 50000), (std::vector<uint64_t>{30000}));  // an entry starting at `to` is not in
    EXPECT_EQ(walk(25000, 50001), (std::vector<uint64_t>{30000, 50000}));
    EXPECT_EQ(walk(0, 0), (std::vector<uint64_t>{10000, 30000, 50000}));
    std::vector<uint64_t> first;
    // Returning false ends the walk after the entry just visited.
    dir.ForEachEntryInRange(0, 0, [&](DirEntry& e) { return first.push_back(e.start), false; }, true);
    EXPECT_EQ(first, (std::vector<uint64_t>{10000}));
}

// A day owns the entries that start in it. The first entry runs one minute past midnight but
// starts on the day before, so it is left out here, unlike in a range walk, which would include it
// as covering the lower bound.
TEST_F(DirTest, DayWalkSkipsAnEntryThatBeganTheDayBefore) {
    auto dir = std::make_shared<Dir>();
    const uint64_t midnight = 1788307200000ull;  // 2026-09-02 00:00 UTC
    dir->AddEntry(E(midnight - 60000, midnight + 60000));
    dir->AddEntry(E(midnight + 3600000, midnight + 3660000));
    dir->AddEntry(E(midnight + 86400000, midnight + 86460000));  // next day
    std::vector<uint64_t> starts;
    Dir::ForEachEntryOfDay(dir, Date(2026, 9, 2), true, [&](DirEntry& e) { starts.push_back(e.start); });
    EXPECT_EQ(starts, (std::vector<uint64_t>{midnight + 3600000}));
}

TEST_F(DirTest, WalksOldestAndNewestFirstByVolume) {
    Dir dir;
    // Hour 1 holds both volumes and hour 2 just volume 1, so filtering by volume has something to
    // drop both within an hour and as a whole hour.
    dir.AddEntry(E(1 * H + 10, 1 * H + 20, 0));
    dir.AddEntry(E(1 * H + 30, 1 * H + 40, 1));
    dir.AddEntry(E(2 * H + 10, 2 * H + 20, 1));
    std::vector<uint64_t> oldest, newest, volume1;
    // -1 selects every volume; a volume number keeps that volume's entries alone.
    dir.ForEachEntryOldestFirst(-1, [&](DirEntry& e) { return oldest.push_back(e.start), true; });
    dir.ForEachEntryOldestFirst(1, [&](DirEntry& e) { return volume1.push_back(e.start), true; });
    dir.ForEachEntryNewestFirst([&](DirEntry& e) { return newest.push_back(e.start), true; });
    EXPECT_EQ(oldest, (std::vector<uint64_t>{H + 10, H + 30, 2 * H + 10}));
    EXPECT_EQ(volume1, (std::vector<uint64_t>{H + 30, 2 * H + 10}));
    EXPECT_EQ(newest, (std::vector<uint64_t>{2 * H + 10, H + 30, H + 10}));
    std::vector<uint64_t> hoursOf0;
    // Hour 2 has nothing on volume 0 and is therefore not listed.
    dir.ForEachHour(0, [&](uint64_t hour, HourInfo&) { hoursOf0.push_back(hour); });
    EXPECT_EQ(hoursOf0, (std::vector<uint64_t>{1}));
}

// A loader that serves entries for the announced hours and counts its calls.
struct FakeArchive {
    // Loader calls for each hour, so a test can see both which hours were loaded and how often.
    std::map<int32_t, int> calls;
    int entriesPerHour = 3;
    // The returned function captures this, so the archive has to outlive the Dir that uses it; the
    // tests declare it first for that reason.
    Dir::Loader Loader() {
        return [this](int32_t hour, const std::set<uint8_t>& volumes, EntrySet& out, VolumeCounts& counts) {
            ++calls[hour];
            for (int i = 0; i < entriesPerHour; ++i)
                out.insert(E(static_cast<uint64_t>(hour) * H + i * 60000 + 1, static_cast<uint64_t>(hour) * H + i * 60000 + 50000,
                             *volumes.begin()));
            // The loader reports its count beside the entries, under the first announced volume,
            // the one its entries carry.
            counts[*volumes.begin()] = static_cast<uint64_t>(entriesPerHour);
            return uint64_t{0};
        };
    }
};

// Naming hours must not load them, a lookup must load just the few hours near its time, and an
// hour once loaded must not be asked for again.
TEST_F(DirTest, HoursAreLoadedLazilyAndOnce) {
    FakeArchive archive;
    Dir dir;
    dir.SetLoader(archive.Loader());
    // AddVolume makes the hour known without giving it entries, so the loader has not been called
    // after this loop.
    for (int32_t hour = 100; hour < 110; ++hour) dir.AddVolume(hour, 0, false);
    EXPECT_TRUE(archive.calls.empty());
    // Hour 105's last entry ends at 2 min 50 s, about 27 minutes before the time asked for, and
    // hour 106 begins 30 minutes after it, so the answer lies in hour 105. At most three hours may
    // be loaded to find that out.
    const DirEntry nearest = dir.FindNearestEntry(105 * H + 30 * 60000, false);
    EXPECT_EQ(nearest.Hour(), 105);
    EXPECT_LE(archive.calls.size(), 3u);
    dir.FindNearestEntry(105 * H + 30 * 60000, false);
    for (const auto& [hour, n] : archive.calls) EXPECT_EQ(n, 1) << hour;
    EXPECT_EQ(dir.GetLastEntry(false).Hour(), 109);
    EXPECT_EQ(dir.GetFirstEntry(false).Hour(), 100);
    int walked = 0;
    dir.ForEachEntryOldestFirst(-1, [&](DirEntry&) { return ++walked, true; });
    // Ten hours with three entries each; the walk loads whatever was still missing.
    EXPECT_EQ(walked, 30);
    for (const auto& [hour, n] : archive.calls) EXPECT_EQ(n, 1) << hour;
}

// A fresh catalogue asked for the first entry from a time inside an hour finds that hour's entry,
// not the next hour's.
TEST_F(DirTest, EntryFromATimeInsideAnUnloadedHourIsThatHoursEntry) {
    FakeArchive archive;
    Dir dir;
    dir.SetLoader(archive.Loader());
    for (int32_t hour = 100; hour < 103; ++hour) dir.AddVolume(hour, 0, false);
    const DirEntry from = dir.FindEntryFrom(101 * H, false);
    // The archive's first entry starts 1 ms into the hour. Hour 101 has to be loaded before it can
    // be passed over, otherwise the answer would come from hour 102.
    EXPECT_EQ(from.start, 101 * H + 1);
    EXPECT_EQ(archive.calls.count(101), 1u);
}

// The loader changes the same Dir it is loading for. Hour 200 disappears while its load is
// running, so its result has to be dropped; hour 201 gains an entry meanwhile, which has to
// survive the merge beside the loaded one.
TEST_F(DirTest, LoaderMayReenterTheDirWhileUnlocked) {
    auto dir = std::make_shared<Dir>();
    const DirEntry own = E(200 * H + 5, 200 * H + 10);
    dir->AddEntry(own);         // hour 200 exists through an added entry...
    dir->AddVolume(201, 0, false);
    int calls = 0;
    // The Dir keeps this function, so a shared_ptr captured in it would form a cycle and the Dir
    // would never be freed.
    dir->SetLoader([&, weak = std::weak_ptr<Dir>(dir)](int32_t hour, const std::set<uint8_t>&, EntrySet& out,
                                                        VolumeCounts& counts) {
        ++calls;
        auto self = weak.lock();
        if (hour == 200) {
            // ...and goes while its loader runs: the merge must find it gone and skip it.
            self->RemoveEntry(own);
            out.insert(E(200 * H + 100, 200 * H + 200));
            counts[0] = 1;
        } else {
            // Looks up, adds and walks on the same Dir from inside the loader.
            self->AddEntry(E(hour * H + 500, hour * H + 600));
            // The entry at +500 is found because it was added directly; the one at +100 is not yet
            // in out and could not be seen before the merge in any case.
            EXPECT_EQ(self->FindEntryFrom(hour * H, true).start, static_cast<uint64_t>(hour) * H + 500);
            out.insert(E(hour * H + 100, hour * H + 200));
            counts[0] = 2;
        }
        return uint64_t{0};
    });
    // Hour 200's entries are gone, both the removed one and the one its loader offered, so the
    // nearest to 200 * H + 50 is the first of hour 201.
    EXPECT_EQ(dir->FindNearestEntry(200 * H + 50, true).start, 201 * H + 100);
    std::vector<uint64_t> starts;
    dir->ForEachEntryInRange(0, 0, [&](DirEntry& e) { return starts.push_back(e.start), true; }, true);
    EXPECT_EQ(starts, (std::vector<uint64_t>{201 * H + 100, 201 * H + 500}));
    std::vector<uint64_t> hours;
    dir->ForEachHour(-1, [&](uint64_t hour, HourInfo& info) {
        hours.push_back(hour);
        EXPECT_TRUE(info.loaded);
        // Two entries make up the hour, one added during the load and one loaded, and the count
        // agrees with them.
        EXPECT_EQ(info.volumeCounts[0], 2u);
    });
    EXPECT_EQ(hours, (std::vector<uint64_t>{201}));
}

// One thread is held inside the loader while another adds and looks up. If Dir kept its lock
// during the load, the second thread could not finish until the first was released.
TEST_F(DirTest, LoaderRunsWithoutTheLockSoOtherThreadsGoOn) {
    auto dir = std::make_shared<Dir>();
    dir->AddVolume(300, 0, false);
    // inLoader tells the test that the load has begun; release lets it go on. Together they fix
    // the order without sleeps.
    std::promise<void> inLoader, release;
    auto released = release.get_future().share();
    dir->SetLoader([&](int32_t hour, const std::set<uint8_t>&, EntrySet& out, VolumeCounts& counts) {
        if (hour == 300) {
            inLoader.set_value();
            released.wait();
        }
        // For hour 400 this is the same entry the second thread adds itself, so its answer is 400
        // whether or not that hour is loaded as well.
        out.insert(E(hour * H + 1, hour * H + 2));
        counts[0] = 1;
        return uint64_t{0};
    });
    auto reader = std::async(std::launch::async, [&] { return dir->GetFirstEntry(true); });
    inLoader.get_future().wait();
    // The catalogue answers another thread while the loader waits.
    auto other = std::async(std::launch::async, [&] {
        dir->AddEntry(E(400 * H + 1, 400 * H + 2));
        return dir->GetLastEntry(true).Hour();
    });
    // The time limit turns a blocked catalogue into a failed check. It has to come before release,
    // since afterwards the second thread would finish in either case.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get(), 400);
    release.set_value();
    EXPECT_EQ(reader.get().Hour(), 300);
}

// The loader delivers one entry but reports a count of 0. Removing that entry must not take 1 from
// an unsigned 0, which would wrap to a huge number; the error is logged instead, and the hour, now
// without entries, still goes.
TEST_F(DirTest, RemovingFromAZeroCountNeverWraps) {
    Dir dir;
    dir.AddVolume(10, 0, false);
    dir.SetLoader([](int32_t hour, const std::set<uint8_t>&, EntrySet& out, VolumeCounts& counts) {
        out.insert(E(hour * H + 1, hour * H + 2));
        counts[0] = 0;  // a loader that reports no entries for the volume
        return uint64_t{0};
    });
    const DirEntry e = dir.GetFirstEntry(true);
    ASSERT_EQ(e.Hour(), 10);
    dir.RemoveEntry(e);
    EXPECT_TRUE(m_log.Has("Dir::RemoveEntry error. itVolume->second = 0."));
    int hours = 0;
    dir.ForEachHour(-1, [&](uint64_t, HourInfo&) { ++hours; });
    EXPECT_EQ(hours, 0);
}

// Volume 2 already has two entries, so announcing it again changes neither its count of 2 nor its
// hidden count of 0, despite the hidden flag. Volume 3 is new to the hour and starts at 1 in both.
TEST_F(DirTest, AddVolumeKeepsExistingCounts) {
    Dir dir;
    dir.AddEntry(E(5 * H + 1, 5 * H + 2, 2));
    dir.AddEntry(E(5 * H + 3, 5 * H + 4, 2));
    dir.AddVolume(5, 2, true);
    dir.AddVolume(5, 3, true);
    dir.ForEachHour(-1, [&](uint64_t, HourInfo& info) {
        EXPECT_EQ(info.volumeCounts[2], 2u);
        EXPECT_EQ(info.volumeCounts[3], 1u);
        EXPECT_EQ(info.hiddenCounts[2], 0u);
        EXPECT_EQ(info.hiddenCounts[3], 1u);
    });
}

// Berlin, over the two clock changes of 2026: one entry in every UTC hour.
class BerlinDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        CalendarTime::ResetCachesForTest();
        // From local midnight of 2026-03-28 (23:00 UTC) to the end of the 31st, and of 2026-10-24
        // (22:00 UTC) to the end of the 27th: four local days each, 95 and 96 UTC hours.
        for (const auto& [first, count] : {std::pair{1774652400ull, 95}, std::pair{1792792800ull, 96}}) {
            for (int i = 0; i < count; ++i) {
                // first is in seconds and becomes milliseconds here. Each entry starts one minute
                // into its hour and lasts two, so none touches an hour or day boundary.
                const uint64_t start = (first + i * 3600ull) * 1000 + 60000;
                ASSERT_TRUE(m_dir->AddEntry(E(start, start + 120000)));
                // Counting what was added lets a test check that its day walks together visit as
                // many entries.
                ++m_total;
            }
        }
    }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }

    ScopedTz m_tz{"Europe/Berlin"};
    // Shared ownership is needed because ForEachEntryOfDay takes the Dir as a shared_ptr.
    std::shared_ptr<Dir> m_dir = std::make_shared<Dir>();
    int m_total = 0;
};

// With one entry in each UTC hour, the number found in a day is that day's length: 23 when clocks
// go forward on 29 March, 25 when they go back on 25 October, 24 otherwise.
TEST_F(BerlinDirTest, DayWalksKeepEveryEntryAndFollowTheLocalCalendar) {
    const struct {
        int month, day;
        int hours;
    } days[] = {{3, 28, 24}, {3, 29, 23}, {3, 30, 24}, {10, 24, 24}, {10, 25, 25}, {10, 26, 24}};
    int seen = 0;
    for (const auto& d : days) {
        SCOPED_TRACE(d.day);
        int count = 0;
        Dir::ForEachEntryOfDay(m_dir, Date(2026, d.month, d.day), true, [&](DirEntry& e) {
            const TSS local = LocalTimeOf(e.start);
            // Each visited entry must carry the requested date by local time, not by UTC.
            EXPECT_EQ(local.day, d.day);
            ++count;
        });
        EXPECT_EQ(count, d.hours);
        std::queue<std::pair<TSS, TSS>> intervals;
        m_dir->GetIntervalsOfDay(Date(2026, d.month, d.day), intervals);
        // The entries lie an hour apart, so each gives an interval of its own.
        EXPECT_EQ(static_cast<int>(intervals.size()), d.hours);
        seen += count;
    }
    // the fourth day of each run, for completeness
    for (const auto& [month, day] : {std::pair{3, 31}, std::pair{10, 27}}) {
        Dir::ForEachEntryOfDay(m_dir, Date(2026, month, day), true, [&](DirEntry&) { ++seen; });
    }
    // Equal totals show that no entry is lost or counted twice between neighbouring days.
    EXPECT_EQ(seen, m_total);
}

TEST_F(BerlinDirTest, DatesAreTheLocalCalendarDays) {
    std::vector<std::string> expected = {"2026-3-28", "2026-3-29", "2026-3-30", "2026-3-31",
                                         "2026-10-24", "2026-10-25", "2026-10-26", "2026-10-27"};
    // Dates are asked for with and without hidden entries; none is hidden here, so both lists must
    // be the same.
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        std::vector<std::string> got;
        for (const TSS& d : m_dir->GetDates(TSS{}, hidden)) {
            got.push_back(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day));
            // A date has no time of day. The three fields are not negative, so a sum of 0 means
            // that each is 0.
            EXPECT_EQ(d.hour + d.minute + d.second, 0);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DirTest, DatesFromTheHourListDoNotSkipALocalDayInsideOneUtcDay) {
    ScopedTz berlin("Europe/Berlin");
    // SetUp reset the caches under UTC; they are reset again because the zone has changed since.
    CalendarTime::ResetCachesForTest();
    Dir dir;
    // 2026-09-02 21:00 UTC = 23:00 local (2nd) and 22:00 UTC = 00:00 local (3rd): one UTC day, two local ones
    dir.AddVolume(static_cast<int32_t>(1788382800ull / 3600), 0, false);
    // The hours are 496773 and 496774. They have no entries and no loader, so both dates must be
    // derived from the hour numbers alone.
    dir.AddVolume(static_cast<int32_t>(1788386400ull / 3600), 0, false);
    const DateSet dates = dir.GetDates(TSS{}, true);
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates.begin()->day, 2);
    EXPECT_EQ(dates.rbegin()->day, 3);
}

// Zones whose offset is not whole hours: local midnight falls inside a UTC hour.
struct FractionalZone {
    const char* name;
    const char* zone;
    // Minutes ahead of UTC, negative to the west. Local subtracts them, so the value has to match
    // the named zone on these dates.
    int64_t offsetMinutes;  // on 2026-09-01..03
};

class FractionalZoneDates : public ::testing::TestWithParam<FractionalZone> {
protected:
    void SetUp() override { CalendarTime::ResetCachesForTest(); }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }
    // UTC ms of a local wall time of 2026-09 in the zone.
    uint64_t Local(int day, int hour, int minute) const {
        // The wall time is first counted as if it were UTC, then the offset is taken off. Midnight
        // of the 2nd in Kolkata becomes 18:30 UTC on the 1st, in the middle of a UTC hour.
        const int64_t civil = (1788220800LL + (day - 1) * 86400LL + hour * 3600LL + minute * 60LL);  // 2026-09-01
        return static_cast<uint64_t>((civil - GetParam().offsetMinutes * 60) * 1000);
    }
    static std::vector<int> Days(const DateSet& dates) {
        std::vector<int> out;
        // Packs month and day into one number, so 2 September becomes 902.
        for (const TSS& d : dates) out.push_back(d.month * 100 + d.day);
        return out;
    }
};

TEST_P(FractionalZoneDates, EveryLocalDayIsListed) {
    ScopedTz tz(GetParam().zone);
    Dir dir;
    // files every 15 minutes from 21:00 on the 1st to 03:00 on the 3rd, local time
    for (uint64_t t = Local(1, 21, 0); t < Local(3, 3, 0); t += 900000) ASSERT_TRUE(dir.AddEntry(E(t, t + 600000)));
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        EXPECT_EQ(Days(dir.GetDates(TSS{}, hidden)), (std::vector<int>{901, 902, 903}));
        int midnightFiles = 0;
        // The Dir lives on the stack, so the shared_ptr gets a deleter that does nothing; the
        // default one would delete it.
        Dir::ForEachEntryOfDay(std::shared_ptr<Dir>(&dir, [](Dir*) {}), Date(2026, 9, 2), hidden, [&](DirEntry& e) {
            // The file that starts exactly at local midnight belongs to the new day and must be
            // visited once.
            if (e.start == Local(2, 0, 0)) ++midnightFiles;
            EXPECT_GE(e.start, Local(2, 0, 0));
            EXPECT_LT(e.start, Local(3, 0, 0));
        });
        EXPECT_EQ(midnightFiles, 1);
    }
}

// In Kolkata 23:40 is 18:10 UTC, and the UTC hour 18 runs until 00:30 local time. Going by the
// hour's bounds would list the 2nd as well, although nothing was recorded then. The file at 00:05,
// in the same UTC hour, rightly adds it.
TEST_P(FractionalZoneDates, AnHourCutByMidnightCountsOnlyTheSideWithRecords) {
    ScopedTz tz(GetParam().zone);
    Dir dir;
    // the last file ends before midnight; the UTC hour that holds it runs past midnight
    ASSERT_TRUE(dir.AddEntry(E(Local(1, 23, 40), Local(1, 23, 50))));
    EXPECT_EQ(Days(dir.GetDates(TSS{}, true)), (std::vector<int>{901}));
    ASSERT_TRUE(dir.AddEntry(E(Local(2, 0, 5), Local(2, 0, 10))));
    EXPECT_EQ(Days(dir.GetDates(TSS{}, true)), (std::vector<int>{901, 902}));
}

// The hours are announced by number, with their files left to the loader. An hour that midnight
// cuts may hold files of either day, so its entries are needed to tell. In Kolkata, the files of
// 23:30 and 00:00 share UTC hour 18.
TEST_P(FractionalZoneDates, HoursKnownOnlyByNameAreLoadedWhereMidnightCutsThem) {
    ScopedTz tz(GetParam().zone);
    std::vector<DirEntry> files;
    for (uint64_t t = Local(1, 22, 0); t < Local(3, 2, 0); t += 1800000) files.push_back(E(t, t + 600000));
    Dir dir;
    std::set<int32_t> hours;
    for (const DirEntry& f : files) hours.insert(static_cast<int32_t>(f.start / 3600000));
    for (int32_t h : hours) dir.AddVolume(h, 0, false);
    dir.SetLoader([&](int32_t hour, const std::set<uint8_t>&, EntrySet& out, VolumeCounts&) -> uint64_t {
        for (const DirEntry& f : files)
            if (static_cast<int32_t>(f.start / 3600000) == hour) out.insert(f);
        return 0;
    });
    EXPECT_EQ(Days(dir.GetDates(TSS{}, true)), (std::vector<int>{901, 902, 903}));
}

// The last argument builds test names from the name field, because GoogleTest does not accept the
// slash of a zone such as Asia/Kolkata in a name.
INSTANTIATE_TEST_SUITE_P(Zones, FractionalZoneDates,
                         ::testing::Values(FractionalZone{"Kolkata", "Asia/Kolkata", 330},
                                           FractionalZone{"Kathmandu", "Asia/Kathmandu", 345},
                                           FractionalZone{"StJohns", "America/St_Johns", -150},
                                           FractionalZone{"Adelaide", "Australia/Adelaide", 570}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
