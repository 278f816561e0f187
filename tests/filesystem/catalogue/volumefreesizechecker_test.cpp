/*
 * Checks VolumeFreeSizeChecker, which measures the free space of known roots on background threads
 * and reports when a root goes away or returns. A test makes a root known with UpdateFreeSize,
 * registers a callback under an owner's address, which starts the thread, and unregisters it at
 * the end. Reports arrive on another thread, so Listener collects them under a lock, and the
 * remaining state is polled with a time limit.
 */
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue_test_support.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/catalogue/volumefreesizechecker.h"

using namespace catalogue_test;

namespace {

// Mount reports of one listener; waits (bounded) for an expected report.
class Listener {
public:
    // The callback keeps a pointer to this listener, so it has to be unregistered before the
    // listener is destroyed.
    VolumeFreeSizeChecker::Callback Callback() {
        return [this](const std::string& path, bool mounted) {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(path, mounted);
            m_changed.notify_all();
        };
    }
    // Looks only at reports after the last match and, on a match, marks everything up to it as
    // seen. With (root, false) and (root, true) queued, waiting for false moves m_seen to 1 and
    // waiting for true moves it to 2, so an old report cannot satisfy a later wait.
    bool WaitFor(const std::string& path, bool mounted) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (std::size_t i = m_seen; i < m_events.size(); ++i)
                if (m_events[i] == std::make_pair(path, mounted)) return m_seen = i + 1, true;
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, bool>> m_events;
    std::size_t m_seen = 0;
};

// Polls for about 30 seconds, for conditions that send no notification.
bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(VolumeFreeSizeCheckerTest, UnknownPathHasNoSpaceAndCountsAsMounted) {
    const auto checker = VolumeFreeSizeChecker::Instance();
    EXPECT_EQ(checker->GetFreeSizeMB("/never/measured"), 0u);
    EXPECT_TRUE(checker->IsMounted("/never/measured", 4, true));
}

TEST(VolumeFreeSizeCheckerTest, RootRenamedAwayAndBackIsReportedAlsoToASecondEngine) {
    TempDir dir;
    const std::string root = dir / "root";
    std::filesystem::create_directories(root);
    const auto checker = VolumeFreeSizeChecker::Instance();
    // A volume measures its root first (no report); the passes take it from there.
    ASSERT_TRUE(checker->UpdateFreeSize(root, false));
    EXPECT_TRUE(checker->IsMounted(root, 4, true));

    for (int engine = 0; engine < 2; ++engine) {
        SCOPED_TRACE(engine);
        // New for each round, so the second engine has to receive reports of its own.
        Listener listener;
        // Only its address matters, as the key for SetCallback and Unregister.
        int owner = 0;
        checker->SetCallback(&owner, listener.Callback());
        ASSERT_TRUE(checker->IsRunning());
        std::filesystem::rename(root, dir / "away");
        EXPECT_TRUE(listener.WaitFor(root, false));
        EXPECT_FALSE(checker->IsMounted(root, 4, true));
        EXPECT_EQ(checker->GetFreeSizeMB(root), 0u);
        std::filesystem::rename(dir / "away", root);
        EXPECT_TRUE(listener.WaitFor(root, true));
        EXPECT_TRUE(checker->IsMounted(root, 4, true));
        // The last listener leaves: the thread stops; the next engine starts it again.
        checker->Unregister(&owner);
        EXPECT_TRUE(WaitUntil([&] { return !checker->IsRunning(); }));
        EXPECT_GT(checker->GetFreeSizeMB(root), 0u);  // kept after the thread stopped
    }
}

TEST(VolumeFreeSizeCheckerTest, PoolGrowsWithTheKnownRoots) {
    TempDir dir;
    const auto checker = VolumeFreeSizeChecker::Instance();
    Listener listener;
    int owner = 0;
    checker->SetCallback(&owner, listener.Callback());
    std::vector<std::string> roots;
    for (int i = 0; i < 6; ++i) {
        roots.push_back(dir / ("r" + std::to_string(i)));
        std::filesystem::create_directories(roots.back());
        checker->UpdateFreeSize(roots.back(), false);
    }
    // Every known root but the one measured on the checker's own thread has a pool thread.
    EXPECT_TRUE(WaitUntil([&] { return checker->PoolThreadCount() >= 5; }));
    checker->Unregister(&owner);
}

TEST(VolumeFreeSizeCheckerTest, RemoteVolumeAsksTheChecker) {
    TempDir dir;
    Volume volume(false, dir.Path(), true);
    volume.driveType = 4;  // remote: never assumed usable
    const auto checker = VolumeFreeSizeChecker::Instance();
    // The root must be measured before it is removed, because a path never measured counts as
    // mounted. The second call then records the loss at once, without waiting for a background
    // pass.
    ASSERT_TRUE(checker->UpdateFreeSize(dir.Path(), false));
    std::filesystem::remove_all(dir.Path());
    EXPECT_FALSE(checker->UpdateFreeSize(dir.Path(), false));
    EXPECT_FALSE(volume.CheckDrive(false));
    EXPECT_EQ(volume.GetFreeSizeMB(false), 0u);
}

}  // namespace
