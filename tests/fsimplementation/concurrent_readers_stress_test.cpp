// Many callers at once on one archive source while the source goes away: channel readers that
// step, jump and seek on their own threads while another thread drops the source, and asynchronous
// opens that race with the source's destruction. Every call either gives a frame of the archive
// or nothing; every thread ends. Run under ThreadSanitizer by scripts/tsan.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sourcetimes.h"
#include "source_fixture.h"

namespace {

using namespace source_test;

constexpr int kReaders = 6;
// The archive's first time, for the reader threads.
ptime s_firstForThreads;

// One archive for the whole suite: 2 cameras, 2 hours, 2 frames a second, 10-minute files.
class ConcurrentReadersStress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<TempFolder>();
        if (BinDir().empty()) return;
        const std::string command = "'" + BinDir() + "/make_test_archive' --out '" + (*s_folder / "a") +
                                    "' --tz UTC --volumes 1 --cameras 2 --hours 2 --fps 2 --file-seconds 600"
                                    " --extras settings >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        std::ifstream in(*s_folder / "a/manifest.json");
        const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
        if (manifest.is_discarded()) return;
        for (const auto& [camera, rows] : manifest.at("cameras").items())
            for (const auto& row : rows) {
                const ptime b = Storage::PtimeOfUnixMs(row.at("begin").get<int64_t>());
                const ptime e = Storage::PtimeOfUnixMs(row.at("end").get<int64_t>());
                if (s_first.is_not_a_date_time() || b < s_first) s_first = b;
                if (s_last.is_not_a_date_time() || e > s_last) s_last = e;
            }
        s_firstForThreads = s_first;
        s_made = true;
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override {
        ASSERT_FALSE(BinDir().empty()) << "HALVIK_BIN_DIR is not set";
        ASSERT_TRUE(s_made) << "make_test_archive failed";
    }

    static std::string Source() { return *s_folder / "a"; }
    // A frame from the archive: it has picture bytes and a time inside the archive's span.
    static bool FromTheArchive(const Storage::FramePtr& frame) {
        if (!frame || !Storage::FrameHasData(*frame)) return false;
        const ptime t = Storage::PtimeOfFrame(frame.get());
        return !t.is_special() && t >= s_first && t <= s_last;
    }
    static ptime RandomTime(std::mt19937& random) {
        const int64_t span = (s_last - s_first).total_milliseconds();
        std::uniform_int_distribution<int64_t> pick(-60000, span + 60000);  // a little outside too
        return s_first + boost::posix_time::milliseconds(pick(random));
    }

    static inline std::unique_ptr<TempFolder> s_folder;
    static inline bool s_made = false;
    static inline ptime s_first;
    static inline ptime s_last;
};

struct ReaderTally {
    std::atomic<int> frames{0};
    std::atomic<int> empties{0};
    std::atomic<int> foreign{0};  // a frame that is not from the archive
    std::atomic<int> thrown{0};
    std::atomic<int> finished{0};
};

// One reader thread: its reader comes from the source while the source still exists, then it
// reads at random; now and then it asks the source again.
void ReadAtRandom(const std::weak_ptr<Storage::ISentaraFileSystem>& weak, const std::string& id, unsigned seed,
                  int steps, ReaderTally& tally, bool (*fromArchive)(const Storage::FramePtr&),
                  ptime (*randomTime)(std::mt19937&)) {
    std::mt19937 random(seed);
    boost::shared_ptr<Storage::IChannelReader> reader;
    if (auto source = weak.lock()) reader = source->CreateChannelReader(id);
    const auto count = [&](const Storage::FramePtr& frame) {
        if (!frame)
            ++tally.empties;
        else if (fromArchive(frame))
            ++tally.frames;
        else
            ++tally.foreign;
    };
    for (int i = 0; i < steps; ++i) {
        try {
            const int what = static_cast<int>(random() % 10);
            if (what == 9) {
                // The source may be gone: then nothing is asked.
                if (auto source = weak.lock()) {
                    std::vector<std::string> ids;
                    source->GetChannelIds(ids);
                    (void)source->IsReady();
                    if (!reader && !ids.empty()) reader = source->CreateChannelReader(ids[random() % ids.size()]);
                    Storage::HourIndexRecords records;
                    source->EnumerateFiles(ids, Storage::time_period(s_firstForThreads, boost::posix_time::minutes(20)), records);
                }
                continue;
            }
            if (!reader) continue;
            switch (what) {
            case 0:
            case 1:
            case 2: count(reader->ReadNextFrame(false)); break;
            case 3:
            case 4: count(reader->ReadPrevFrame(false)); break;
            case 5: count(reader->ReadNextFrame(true)); break;
            case 6:
                reader->Seek(randomTime(random));
                count(reader->GetCurrentFrame());
                break;
            case 7: {
                std::vector<boost::gregorian::date> days;
                reader->GetDays(days);
                std::vector<Storage::time_period> intervals;
                if (!days.empty()) reader->GetIntervals(days.front(), intervals);
                (void)reader->IsEnd();
                (void)reader->GetNextTime();
                break;
            }
            default: count(reader->ReadPrevFrame(true)); break;
            }
        } catch (const std::exception&) {
            ++tally.thrown;
        }
    }
    // The last reader may take the engine down on this thread.
    reader.reset();
    ++tally.finished;
}

// Readers on both cameras read while the source is dropped at a random moment; the readers keep
// reading the engine they hold and end on their own threads.
TEST_F(ConcurrentReadersStress, ReadersKeepReadingWhileTheSourceIsDropped) {
    std::mt19937 random(20261218);
    int frames = 0;
    for (int round = 0; round < 4; ++round) {
        std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(Source());
        ASSERT_TRUE(source);
        source->Open(false);
        ASSERT_TRUE(source->IsReady()) << round;
        std::vector<std::string> ids;
        source->GetChannelIds(ids);
        ASSERT_EQ(ids.size(), 2u);
        const std::weak_ptr<Storage::ISentaraFileSystem> weak = source;

        ReaderTally tally;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kReaders; ++i) {
            const unsigned seed = static_cast<unsigned>(random());
            const std::string id = ids[static_cast<std::size_t>(i) % ids.size()];
            threads.emplace_back([&, seed, id] {
                while (!go.load()) std::this_thread::yield();
                ReadAtRandom(weak, id, seed, 300, tally, &FromTheArchive, &RandomTime);
            });
        }
        const int delayMs = static_cast<int>(random() % 40);
        std::thread dropper([&, delayMs] {
            while (!go.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            source.reset();
        });
        go = true;
        dropper.join();
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(tally.finished.load(), kReaders) << round;
        EXPECT_EQ(tally.foreign.load(), 0) << round;
        EXPECT_EQ(tally.thrown.load(), 0) << round;
        EXPECT_TRUE(weak.expired()) << round;
        frames += tally.frames.load();
    }
    EXPECT_GT(frames, 0);
}

// A reader made while the source lives reads the whole way on after the source is gone.
TEST_F(ConcurrentReadersStress, ReaderOutlivesItsSourceAndStillReads) {
    boost::shared_ptr<Storage::IChannelReader> reader;
    {
        std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(Source());
        source->Open(false);
        ASSERT_TRUE(source->IsReady());
        reader = source->CreateChannelReader("1");
        ASSERT_TRUE(reader);
    }
    EXPECT_TRUE(FromTheArchive(reader->GetCurrentFrame()));
    EXPECT_TRUE(FromTheArchive(reader->ReadNextFrame(false)));
    reader->Seek(s_first + boost::posix_time::minutes(30));
    EXPECT_TRUE(FromTheArchive(reader->GetCurrentFrame()));
    EXPECT_TRUE(FromTheArchive(reader->ReadPrevFrame(false)));
}

struct OpenTally {
    std::mutex lock;
    int opened = 0;
    int failed = 0;
};

// An asynchronous open races with the source's destruction: the result is reported at most once,
// or not at all when the source went first, and nothing runs on a freed source.
TEST_F(ConcurrentReadersStress, AsyncOpenRacesTheSourceDestruction) {
    std::mt19937 random(1812);
    for (int round = 0; round < 24; ++round) {
        auto tally = std::make_shared<OpenTally>();
        std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(Source());
        ASSERT_TRUE(source);
        source->Opened.connect([tally](const Storage::ISentaraFileSystem&, const boost::system::system_error& e) {
            std::lock_guard lock(tally->lock);
            ++(e.code().value() == 0 ? tally->opened : tally->failed);
        });
        const std::weak_ptr<Storage::ISentaraFileSystem> weak = source;
        source->Open(true);
        // A caller asks the source while it starts and after it has gone.
        std::atomic<bool> dropped{false};
        std::thread asker([&weak, &dropped, seed = static_cast<unsigned>(random())] {
            std::mt19937 local(seed);
            while (!dropped.load()) {
                if (auto s = weak.lock()) {
                    std::vector<std::string> ids;
                    s->GetChannelIds(ids);
                    if (!ids.empty()) {
                        auto reader = s->CreateChannelReader(ids[local() % ids.size()]);
                        if (reader) (void)reader->ReadNextFrame(false);
                    }
                    (void)s->IsReady();
                }
                std::this_thread::yield();
            }
        });
        const int delayUs = static_cast<int>(random() % 20000);
        std::thread dropper([&source, &dropped, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            source.reset();  // may wait for the start to end; the engine goes with the source
            dropped = true;
        });
        dropper.join();
        asker.join();
        EXPECT_TRUE(weak.expired()) << round;
        std::lock_guard lock(tally->lock);
        EXPECT_LE(tally->opened + tally->failed, 1) << round;
        EXPECT_EQ(tally->failed, 0) << round;
    }
}

// The owner drops its last reference from inside its open handler, on the engine's thread.
TEST_F(ConcurrentReadersStress, SourceDroppedFromItsOwnOpenHandler) {
    for (int round = 0; round < 6; ++round) {
        struct Holder {
            std::mutex lock;
            std::shared_ptr<Storage::ISentaraFileSystem> source;
            bool reported = false;
            std::condition_variable done;
        };
        auto holder = std::make_shared<Holder>();
        holder->source = Storage::CreateFileSystem(Source());
        ASSERT_TRUE(holder->source);
        std::weak_ptr<Storage::ISentaraFileSystem> weak = holder->source;
        holder->source->Opened.connect([holder](const Storage::ISentaraFileSystem&, const boost::system::system_error&) {
            std::shared_ptr<Storage::ISentaraFileSystem> dropped;
            std::lock_guard lock(holder->lock);
            dropped.swap(holder->source);
            holder->reported = true;
            holder->done.notify_all();
        });
        {
            std::shared_ptr<Storage::ISentaraFileSystem> opener;
            {
                std::lock_guard lock(holder->lock);
                opener = holder->source;
            }
            opener->Open(true);
        }
        {
            std::unique_lock lock(holder->lock);
            holder->done.wait(lock, [&] { return holder->reported; });
        }
        // The source goes when its start thread lets go of it.
        while (!weak.expired()) std::this_thread::yield();
    }
    // The last source ends on its start thread, which nobody can join; let it finish before the
    // process exits (a pause, not a measurement).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

}  // namespace
