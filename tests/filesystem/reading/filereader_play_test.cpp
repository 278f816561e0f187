// Playback of the file reader into a sink: messages, frame order across files, stop, backlog.
#include <gtest/gtest.h>

#include "reading_test_support.h"

using namespace readingtest;

namespace {

// One frame per second makes a frame's index equal to its seconds from the file's start, which the
// time checks below rely on.
archive_writer::ArchiveOptions PlayArchive() {
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.start = "2026-09-02 09:00";
    o.cameras = 1;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 900;  // four files of 900 frames
    o.frameBytes = 32;
    o.gop = 10;
    o.indexMix = {1, 1, 1};
    return o;
}

}  // namespace

TEST(ReaderPlay, StartWithoutAnOpenFileAnnouncesButDoesNotPlay) {
    MountedArchive archive(PlayArchive());
    auto reader = archive.MakeReader(1);
    auto sink = std::make_shared<RecordingSink>();
    reader->SetToken("tok");
    // No read came before, so there is no position to play from. The sink is still begun and given
    // the token before Start answers false, so a caller may see a NEW_TOKEN message that no frames
    // follow.
    EXPECT_FALSE(reader->Start(sink, 1, 0, 77, 0, 0, 1, 0));
    EXPECT_TRUE(sink->m_began);
    // The fourth argument of Start reaches the sink unchanged as its begin value.
    EXPECT_EQ(sink->m_beginValue, 77u);
    ASSERT_EQ(sink->Actions(), std::vector<std::string>{"NEW_TOKEN"});
    EXPECT_EQ(sink->Messages()[0]->GetParam("token"), "tok");
    EXPECT_EQ(sink->Messages()[0]->m_sSourceType, "CAM");
    EXPECT_EQ(sink->Messages()[0]->m_sSourceId, "1");
    EXPECT_FALSE(reader->IsPlaying());
}

TEST(ReaderPlay, ForwardPlaysEveryFrameIntoTheNextFilesThenEndOfStream) {
    MountedArchive archive(PlayArchive());
    const auto& r = archive.Records(1);
    auto reader = archive.MakeReader(1);
    auto request = Request(1, archive.Path(r[1]));
    // This read sets the position. Start goes on from the frame after it and does not deliver
    // frame 0 again.
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);  // stands on frame 0 of file 1
    auto sink = std::make_shared<RecordingSink>();
    reader->SetSubSlaveId("");
    ASSERT_TRUE(reader->Start(sink, 1, 0, 0, 0, 0, 1, 0));
    ASSERT_TRUE(sink->WaitForAction("END_OF_STREAM"));
    const auto frames = sink->Frames();
    // Files 1, 2 and 3 hold 2700 frames, less the one already answered by the read: 2699.
    ASSERT_EQ(frames.size(), 3u * 900u - 1u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Counts frames from the archive's start. For i = 0 it is 901, file 1 frame 1; for i = 899
        // it is 1800, file 2 frame 0. A frame lost or doubled at a file change would shift every
        // later time and fail here.
        const std::size_t absolute = 900 + 1 + i;
        ASSERT_EQ(frames[i].utcMs, r[absolute / 900].begin + static_cast<int64_t>(absolute % 900) * 1000) << i;
        ASSERT_EQ(frames[i].total, -900) << "played frames carry the negated count";
    }
    const auto messages = sink->Messages();
    // The end message has to be the last one, after all frames, because its text names the last
    // frame sent.
    ASSERT_EQ(messages.back()->m_sAction, "END_OF_STREAM");
    EXPECT_NE(messages.back()->GetParam("lastSendedInfo").find("frame: 899 of 900"), std::string::npos);
    EXPECT_TRUE(messages.back()->HasParam("lastPlaySpeed"));
    // A command after the end answers positive counts again.
    auto after = Request(1, "first");
    // The negated count belongs to playback alone, so the same reader must go back to 900 for a
    // plain read.
    ASSERT_EQ(reader->ReadFrame(after, 0, nullptr, 0), 1);
    EXPECT_EQ(after->m_nTotalFrames, 900u);
}

TEST(ReaderPlay, BackwardPlaysIntoThePreviousFileAndEnds) {
    MountedArchive archive(PlayArchive());
    const auto& r = archive.Records(1);
    auto reader = archive.MakeReader(1);
    auto request = Request(1, archive.Path(r[1]));
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);
    auto step = Request(1, "");
    // One step forward leaves exactly one frame of file 1 behind the position, so the change into
    // file 0 comes right after the first played frame.
    ASSERT_EQ(reader->ReadFrame(step, 3, nullptr, 0), 1);  // frame 1 of file 1
    auto sink = std::make_shared<RecordingSink>();
    // Backward play differs from the forward calls in the first argument, 0 instead of 1, and the
    // sixth, 1 instead of 0.
    ASSERT_TRUE(reader->Start(sink, 0, 0, 0, 0, 1, 1, 0));
    ASSERT_TRUE(sink->WaitForAction("END_OF_STREAM"));
    const auto frames = sink->Frames();
    // Frame 0 of file 1, then all 900 frames of file 0 from 899 down to 0. There is no earlier
    // file, so the stream ends there.
    ASSERT_EQ(frames.size(), 1u + 900u);
    EXPECT_EQ(frames[0].utcMs, r[1].begin);
    EXPECT_EQ(frames[1].utcMs, r[0].begin + 899 * 1000);
    EXPECT_EQ(frames.back().utcMs, r[0].begin);
}

TEST(ReaderPlay, CommandStopsPlaybackAndTellsTheSink) {
    MountedArchive archive(PlayArchive());
    auto reader = archive.MakeReader(1);
    auto request = Request(1, "first");
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);
    auto sink = std::make_shared<RecordingSink>();
    // This must be set before Start, otherwise frames could reach the sink before the backlog is
    // seen and the check for no frames would depend on timing.
    sink->m_pending = 1000;  // a full backlog holds playback back
    ASSERT_TRUE(reader->Start(sink, 1, 0, 0, 0, 0, 1, 0));
    EXPECT_TRUE(reader->IsPlaying());
    auto command = Request(1, "");
    // A read command on a playing reader first ends playback and then does its own work. By the
    // time it returns, the sink has had its stop call and the PLAY_STOPPED message.
    ASSERT_EQ(reader->ReadFrame(command, 3, nullptr, 0), 1);
    EXPECT_FALSE(reader->IsPlaying());
    EXPECT_EQ(sink->m_stops.load(), 1);
    const auto actions = sink->Actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1], "PLAY_STOPPED");
    EXPECT_TRUE(sink->Frames().empty()) << "the backlog held every frame back";
    EXPECT_FALSE(reader->SendPlayStopped()) << "nothing plays any more";
}

TEST(ReaderPlay, SubSlaveIdTagsMessagesAndFrames) {
    MountedArchive archive(PlayArchive());
    auto reader = archive.MakeReader(1);
    reader->SetSubSlaveId("sub");
    // Beginning in the camera's last file leaves no later file to play, so the end of the stream
    // comes soon.
    auto request = Request(1, archive.Path(archive.Records(1).back()));
    ASSERT_EQ(reader->ReadFrame(request, 4, nullptr, 0), 1);
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(reader->Start(sink, 1, 0, 0, 0, 0, 1, 0));
    ASSERT_TRUE(sink->WaitForAction("END_OF_STREAM"));
    // The id must be on every message, from the one sent at the start to END_OF_STREAM.
    for (const auto& message : sink->Messages()) EXPECT_EQ(message->GetParam("sub_slave_id"), "sub");
}

TEST(ReaderPlay, FrameRateLimitDeliversOnlyKeyFramesOfFlaggedCodecs) {
    MountedArchive archive(PlayArchive());
    auto reader = archive.MakeReader(1);
    auto request = Request(1, archive.Path(archive.Records(1)[2]));
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);
    auto sink = std::make_shared<RecordingSink>();
    // The second argument, 25, turns the limit on; the other tests pass 0. With it, difference
    // frames are left out although the archive holds only one frame per second.
    ASSERT_TRUE(reader->Start(sink, 1, 25, 0, 0, 0, 1, 0));
    ASSERT_TRUE(sink->WaitForAction("END_OF_STREAM"));
    const auto frames = sink->Frames();
    ASSERT_FALSE(frames.empty());
    // Key frames stand at 0, 10, 20 and so on in each file, since gop is 10 and numbering restarts
    // with the file.
    for (const auto& frame : frames) EXPECT_EQ(frame.number % 10, 0u) << frame.number;
}

TEST(ReaderPlay, PauseHoldsPlaybackAndResumeGoesOn) {
    MountedArchive archive(PlayArchive());
    auto reader = archive.MakeReader(1);
    auto request = Request(1, archive.Path(archive.Records(1).back()));
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);
    auto sink = std::make_shared<RecordingSink>();
    // Pausing before the start shows that Start resets the flag. The pause that is really tested
    // is the second one, set while playing.
    reader->Pause();
    ASSERT_TRUE(reader->Start(sink, 1, 0, 0, 0, 0, 1, 0));
    EXPECT_FALSE(reader->Paused()) << "a start clears the pause";
    reader->Pause();
    // Counted after Pause returns, but a frame already on its way can still arrive, hence the
    // allowance of one below.
    const std::size_t held = sink->Frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t later = sink->Frames().size();
    EXPECT_LE(later, held + 1) << "at most the frame in flight";
    reader->Resume();
    ASSERT_TRUE(sink->WaitForAction("END_OF_STREAM"));
    // 900 frames less the one read before the start: the pause neither dropped nor repeated a
    // frame.
    EXPECT_EQ(sink->Frames().size(), 899u);
}
