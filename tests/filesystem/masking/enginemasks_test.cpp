// Masks through the engine's side: volumes chosen, jobs on the global pool, replies later.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client/msg.h"
#include "filesystem/masking/enginemasks.h"
#include "filesystem/masking/maskingfilesmanager.h"
#include "filesystem/masking/maskingmsg.h"
#include "masking_test_support.h"
#include "log/halviklogger.h"
#include "misc/threads/tasksholder.h"
#include "scoped_tz.h"

namespace {

using maskingtest::UtcMs;

// In lower case, the form in which ids come back from the files, so it can serve directly as the
// key when looking into a map that was read.
const char kId[] = "00112233-4455-6677-8899-aabbccddeeff";

// Collects the replies that jobs deliver from pool threads and lets the test thread wait for a
// given one. The mutex guards the vector on both sides.
class Replies {
public:
    void Add(const ExportMaskingManager::MsgPtr& reply) {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(reply);
        m_changed.notify_all();
    }
    // Waits for the n-th reply; a lost reply fails the test instead of hanging it.
    ExportMaskingManager::MsgPtr Wait(std::size_t n) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so a reply that arrived earlier is not missed,
        // and again after each wake-up.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_replies.size() >= n; });
        // n counts from 1, as n - 1 is the index. Null stands for a timeout, which the callers
        // turn into a failure with ASSERT_TRUE.
        return m_replies.size() >= n ? m_replies[n - 1] : nullptr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ExportMaskingManager::MsgPtr> m_replies;
};

// Builds the command as a line of text, the form the string overloads take. The two boxes at 08:00
// and 09:00 UTC are 10:00 and 11:00 in Berlin, so they need one day file.
std::string PutCommand(int camera) {
    MaskingTrajectoryMap map;
    map[kId] = maskingtest::Trajectory({{UtcMs(2026, 9, 2, 8, 0), {0.1, 0.1, 0.2, 0.2}},
                                        {UtcMs(2026, 9, 2, 9, 0), {0.3, 0.1, 0.2, 0.2}}},
                                       MaskingAlgorithmFilterBluring(2, 25));
    Msg message("CAM", std::to_string(camera).c_str(), "PUT_MASK");
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    return message.ToLine(true, true);
}

TEST(EngineMasks, PutWritesTheFirstVolumeAndDeleteActsOnAll) {
    ScopedTz tz("Europe/Berlin");
    maskingtest::TempFolder folder;
    const std::vector<std::string> volumes = {folder.Volume("v0"), folder.Volume("v1")};
    auto tasks = std::make_shared<multithreading::TasksHolder>();
    Replies replies;
    // The callbacks hold volumes and replies by reference, so both have to outlive every job. That
    // is why Stop() is called at the end, while they still exist.
    EngineMasks masks("Player", [&] { return volumes; }, [&](const auto& reply) { replies.Add(reply); }, tasks);

    // 1 says that the request was taken, not that it is done. The files may be looked at only
    // after the reply has come.
    ASSERT_EQ(masks.PutMask("client", PutCommand(5)), 1);
    auto reply = replies.Wait(1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_sAction, "ARCH_SET_MASKED_AREAS");
    EXPECT_EQ(reply->GetParam("trajectories.count"), "1");
    const std::string day = "/META/2026-09-02_000_05.msk";
    EXPECT_TRUE(std::filesystem::exists(volumes[0] + day));
    EXPECT_FALSE(std::filesystem::exists(volumes[1] + day));
    // The object also on the second volume (before the manager first reads that volume's index).
    std::filesystem::copy_file(volumes[0] + day, volumes[1] + day);
    // The index goes along with the day file, so the second volume also lists the object and the
    // later delete has something to find there.
    std::filesystem::copy_file(MaskingFilesManager::IndexPath(volumes[0]), MaskingFilesManager::IndexPath(volumes[1]));

    // Slot 8: the masked areas up to now, no "time2" for the empty end.
    TSS from;
    // CalendarTime counts milliseconds from its own epoch, so the Unix time is shifted by
    // kUnixEpochMs first.
    CalendarTime::FromMilliseconds(from, UtcMs(2026, 9, 2, 8, 30) + CalendarTime::kUnixEpochMs);
    // A collector of its own, because this overload takes a separate callback. The delete reply
    // thus remains the second one in replies.
    Replies areas;
    ASSERT_EQ(masks.PutMask(5, from, TSS{}, [&](const auto& r) { areas.Add(r); }), 1);
    auto got = areas.Wait(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetParam("time1"), "02-09-26 10:30:00.000");
    EXPECT_FALSE(got->HasParam("time2"));
    const MaskingTrajectoryMap period = ExportMaskingMsgSerializer::Read(*got, MsgCoordinateScale::Standard());
    ASSERT_EQ(period.size(), 1u);
    // No box is stored at 08:30 UTC. The first one returned is computed for the start of the
    // period, between 08:00 and 09:00.
    EXPECT_EQ(period.at(kId).boxes.begin()->first, UtcMs(2026, 9, 2, 8, 30));

    Msg erase("CAM", "5", "DELETE_MASK");
    erase.SetParam("trajectories.count", "1");
    // The count is under "trajectories" but each id is under the singular "trajectory.N".
    erase.SetParam("trajectory.0", kId);
    ASSERT_EQ(masks.DeleteMask("client", erase.ToLine(true, true)), 1);
    reply = replies.Wait(2);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_sAction, "ARCH_ERASED_TRAJECTORIES");
    EXPECT_FALSE(std::filesystem::exists(volumes[0] + day));
    EXPECT_FALSE(std::filesystem::exists(volumes[1] + day));
    tasks->Stop();
}

TEST(EngineMasks, NoVolumeOrNoWritesAnswerZeroAndNoJob) {
    auto tasks = std::make_shared<multithreading::TasksHolder>();
    // A plain int is enough here because no job may start; a queued one would change it from
    // another thread.
    int replies = 0;
    EngineMasks none("Player", [] { return std::vector<std::string>{}; }, [&](const auto&) { ++replies; }, tasks);
    EXPECT_EQ(none.PutMask("c", PutCommand(1)), 0);
    EXPECT_EQ(none.UpdateMask("c", PutCommand(1)), 0);
    EXPECT_EQ(none.DeleteMask("c", PutCommand(1)), 0);
    EXPECT_EQ(none.PutMask(1, TSS{}, TSS{}, nullptr), 0);
    maskingtest::TempFolder folder;
    const std::string volume = folder.Volume("v0");
    // The last argument tells whether writes are allowed. With false, a put is turned down
    // although a volume is there.
    EngineMasks readOnly("Player", [&] { return std::vector<std::string>{volume}; }, [&](const auto&) { ++replies; },
                         tasks, [] { return false; });
    EXPECT_EQ(readOnly.PutMask("c", PutCommand(1)), 0);
    tasks->Stop();
    EXPECT_EQ(replies, 0);
    // Neither a day file nor an index may appear. is_empty throws for a missing folder, so this
    // also needs META to exist.
    EXPECT_TRUE(std::filesystem::is_empty(volume + "/META"));
}

TEST(EngineMasks, StoppedHolderStillAnswersOneAndNeverReplies) {
    // The pool's workers log when they end; the main channel must exist before the process
    // exits, not be built by them during exit.
    HalvikLog::MainLogger();
    maskingtest::TempFolder folder;
    const std::string volume = folder.Volume("v0");
    auto tasks = std::make_shared<multithreading::TasksHolder>();
    // Stopped before EngineMasks is built, so the put below meets a holder that no longer runs
    // jobs.
    tasks->Stop();
    int replies = 0;
    EngineMasks masks("Player", [&] { return std::vector<std::string>{volume}; }, [&](const auto&) { ++replies; },
                      tasks);
    // The answer is still 1, so a caller must not take it as a promise that a reply will follow.
    EXPECT_EQ(masks.PutMask("c", PutCommand(1)), 1);
    EXPECT_EQ(replies, 0);
    EXPECT_TRUE(std::filesystem::is_empty(volume + "/META"));
}

}  // namespace
