// The engine's own reading and mask entries: readers through the registry, commands through the
// dispatcher, record commands through an installed handler, masks through the engine's masks.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem/masking/maskingmsg.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/readerregistry.h"
#include "reading/reading_test_support.h"

using namespace readingtest;

namespace {

// Gathers replies that a callback may deliver from another thread and lets the test wait for them.
// It must outlive the callback that refers to it.
class Replies {
public:
    void Add(const boost::intrusive_ptr<Msg>& reply) {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(reply);
        m_changed.notify_all();
    }
    // Counts from 1 over all replies so far, not from the time of the call: Wait(1) returns the
    // first reply even if it came earlier. After 60 seconds without enough replies it returns
    // null, so callers check the pointer first.
    boost::intrusive_ptr<Msg> Wait(std::size_t n) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping and after each wake-up, so a reply that came
        // before the wait is not missed and a spurious wake-up does no harm.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_replies.size() >= n; });
        return m_replies.size() >= n ? m_replies[n - 1] : nullptr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<boost::intrusive_ptr<Msg>> m_replies;
};

// Files of 1800 seconds make two per camera in the hour, and one frame a second puts neighbouring
// frames 1000 ms apart, which the reading test counts on.
archive_writer::ArchiveOptions SmallArchive() {
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.cameras = 2;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 1800;
    o.frameBytes = 64;
    return o;
}

// Builds the command text for one trajectory with two boxes, keyed by UTC milliseconds and a
// minute apart. Two boxes under one id are still one trajectory, hence the counts of 1 in the test
// below.
std::string PutMaskCommand(int camera, int64_t utcMs) {
    MaskingTrajectoryMap map;
    MaskingTrajectory trajectory;
    trajectory.boxes[static_cast<uint64_t>(utcMs)] = MaskingBox{0.1, 0.1, 0.2, 0.2};
    trajectory.boxes[static_cast<uint64_t>(utcMs + 60000)] = MaskingBox{0.3, 0.1, 0.2, 0.2};
    map["00112233-4455-6677-8899-aabbccddeeff"] = trajectory;
    Msg message("CAM", std::to_string(camera).c_str(), "PUT_MASK");
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    return message.ToLine(true, true);
}

// m_sFileId works both ways: it carries the command text in, and after a read that succeeds it
// holds the path of the record file.
boost::intrusive_ptr<VideoFrame> CommandFrame(int32_t camera, const std::string& text) {
    // With false the pointer takes over the reference the new frame already has instead of adding
    // one that nobody would release.
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
    frame->m_sFileId = text;
    return frame;
}

}  // namespace

TEST(EngineWiring, UnmountedEngineAnswersNoMountedVolumesForEveryCode) {
    TempRegistry registry;
    FileSystem engine("Player", nullptr, 50000);
    for (int32_t code : {0, 3, 10, 14, 17, 18, 20, 23}) {
        // A fresh string for each code, so a message left by the previous round cannot satisfy the
        // check.
        std::string error;
        EXPECT_EQ(engine.ExecuteCommand("Player", CommandFrame(1, "first"), code, nullptr, -1, 0, &error), 0) << code;
        EXPECT_EQ(error, "No mounted volumes") << code;
    }
    EXPECT_EQ(engine.GetVolumesCount(), 0u);
    EXPECT_EQ(engine.Readers().Count(), 0u);
    EXPECT_EQ(engine.PauseReader("Player", 1), 0);
    EXPECT_FALSE(engine.FindRecorder(1));
}

// Follows readers from creation to removal. A reader belongs to a client and a camera and keeps
// its position between commands.
TEST(EngineWiring, ReadsGoToTheEnginesReadersAndCloseReaderErasesThem) {
    MountedArchive archive(SmallArchive());
    FileSystem& engine = archive.Engine();
    const auto& r = archive.Records(1);
    auto frame = CommandFrame(1, "first");
    std::string error;
    ASSERT_EQ(engine.ExecuteCommand("Player", frame, 0, nullptr, -1, 0, &error), 1) << error;
    EXPECT_EQ(UtcOf(frame->m_tssTime), r[0].begin);
    EXPECT_EQ(frame->m_sFileId, archive.Path(r[0]));
    // A new frame with no text: the position can come only from the reader that "first" left
    // behind, so code 3 gives the frame one second later.
    auto next = CommandFrame(1, "");
    ASSERT_EQ(engine.ExecuteCommand("Player", next, 3, nullptr, -1, 0, &error), 1) << error;
    EXPECT_EQ(UtcOf(next->m_tssTime), r[0].begin + 1000);
    EXPECT_EQ(engine.Readers().Count(), 1u);
    // The same reader answers GetReader; another client gets its own.
    EXPECT_EQ(engine.GetReader("Player", 1).get(), engine.ReadersOfCamera(1).front().get());
    // Setting a token is enough to create the reader for "Other"; no read has been made for that
    // client.
    engine.SetReaderToken("Other", 0, 1, "token");
    EXPECT_EQ(engine.Readers().Count(), 2u);
    EXPECT_EQ(engine.ReadersOfCamera(1).size(), 2u);
    EXPECT_EQ(engine.PauseReader("Player", 1), 1);
    EXPECT_EQ(engine.ResumeReader("Player", 1), 1);
    // The periodic statistics count the registry's readers.
    engine.FireTimersNow();

    // Closing affects the calling client alone: the count falls from 2 to 1 and the reader of
    // "Player" remains for the removal by camera.
    EXPECT_EQ(engine.ExecuteCommand("Other", CommandFrame(1, ""), Halvik_FS::CLOSE_READER, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(engine.Readers().Count(), 1u);
    EXPECT_EQ(engine.RemoveReadersOfCamera(1).size(), 1u);
    EXPECT_EQ(engine.Readers().Count(), 0u);
    // No recorder is ever inserted by this system.
    EXPECT_FALSE(engine.FindRecorder(1));
}

TEST(EngineWiring, RecordCommandsGoToTheInstalledHandlerAndMaskCodesNever) {
    MountedArchive archive(SmallArchive());
    FileSystem& engine = archive.Engine();
    std::string error;
    // Nothing installed: the engine's own archive commands take it (a text that names no time is
    // refused with the command's own text).
    EXPECT_EQ(engine.ExecuteCommand("Player", CommandFrame(1, "x"), Halvik_FS::PROTECT, nullptr, -1, 0, &error), 0);
    EXPECT_EQ(error, "ProtectRecord Halvik_FS::PROTECT error");
    error.clear();

    // The handler holds a reference to this vector, which is destroyed before the archive and its
    // engine; the handler is therefore taken out at the end of the test.
    std::vector<int32_t> seen;
    engine.SetCommandHandler([&seen](int32_t code, const std::string& clientId, VideoFrame& frame) {
        seen.push_back(code);
        EXPECT_EQ(clientId, "client");
        EXPECT_EQ(frame.m_nChannel, 2);
        // The first value is success and becomes the return of 1 or 0. HIDE fails here with an
        // empty text, and the engine then supplies its own error message.
        return std::make_pair(code != Halvik_FS::HIDE, std::string());
    });
    error.clear();
    EXPECT_EQ(engine.ExecuteCommand("client", CommandFrame(2, "x"), Halvik_FS::PROTECT, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(error, "");
    EXPECT_EQ(engine.ExecuteCommand("client", CommandFrame(2, "x"), Halvik_FS::HIDE, nullptr, -1, 0, &error), 0);
    EXPECT_EQ(error, "ProtectRecord Halvik_FS::HIDE error");
    // A mask code with a text that names no camera's trajectories still goes to the masks.
    EXPECT_EQ(engine.ExecuteCommand("client", CommandFrame(2, "x"), Halvik_FS::UPDATE_MASK, nullptr, -1, 0, &error), 1);
    // UPDATE_MASK was run with the handler installed, yet only the two record codes are listed, in
    // the order they were sent.
    EXPECT_EQ(seen, (std::vector<int32_t>{Halvik_FS::PROTECT, Halvik_FS::HIDE}));
    engine.SetCommandHandler(nullptr);
}

TEST(EngineWiring, MaskCommandsReplyThroughTheEnginesReceiverAndSlotEightAnswersTheCaller) {
    MountedArchive archive(SmallArchive());
    FileSystem& engine = archive.Engine();
    const int64_t at = archive.Records(1)[0].begin;
    Replies replies;
    // The receiver refers to a local that goes away before the engine does, so it is cleared on
    // the last line.
    engine.SetArchiveEventReceiver([&replies](const boost::intrusive_ptr<Msg>& reply) { replies.Add(reply); });
    std::string error;
    ASSERT_EQ(engine.ExecuteCommand("client", CommandFrame(1, PutMaskCommand(1, at)), Halvik_FS::PUT_MASK, nullptr, -1, 0,
                                    &error),
              1)
        << error;
    // The return of 1 above does not carry the outcome; that comes in the reply, so the test waits
    // for it before reading anything back.
    auto reply = replies.Wait(1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_sAction, "ARCH_SET_MASKED_AREAS");
    EXPECT_FALSE(reply->HasParam("error"));
    EXPECT_EQ(reply->GetParam("trajectories.count"), "1");

    // A separate collector, so Wait(1) cannot return the reply to the earlier write.
    Replies areas;
    // The span runs from one second before the first box to a minute past the second, which lies
    // at +60000, so both are inside.
    ASSERT_EQ(engine.PutMask(1, Local(at - 1000), Local(at + 120000),
                             [&areas](const boost::intrusive_ptr<Msg>& r) { areas.Add(r); }),
              1);
    auto got = areas.Wait(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->m_sAction, "ARCH_SET_MASKED_AREAS");
    EXPECT_EQ(ExportMaskingMsgSerializer::Read(*got, MsgCoordinateScale::Standard()).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(archive.Folder() / "VIDEO" / "META") ||
                std::filesystem::exists(archive.Folder() / "META"));
    engine.SetArchiveEventReceiver(nullptr);
}

TEST(EngineWiring, MaskWritesRefusedAtWriteLevelZero) {
    auto options = SmallArchive();
    MountedArchive archive(options);
    FileSystem& engine = archive.Engine();
    // Set after mounting and before the command, so the refusal comes from the level and not from
    // a failed mount.
    engine.SetArchiveWriteLevel(FileSystem::WritesNone);
    std::string error;
    EXPECT_EQ(engine.ExecuteCommand("client", CommandFrame(1, PutMaskCommand(1, archive.Records(1)[0].begin)),
                                    Halvik_FS::PUT_MASK, nullptr, -1, 0, &error),
              0);
    EXPECT_EQ(error, "PutMask Halvik_FS::PUT_MASK error");
    // The write test accepts META in either of two places, so a refusal has to find both absent.
    EXPECT_FALSE(std::filesystem::exists(archive.Folder() / "META"));
    EXPECT_FALSE(std::filesystem::exists(archive.Folder() / "VIDEO" / "META"));
}
