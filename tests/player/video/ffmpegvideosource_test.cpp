/*
 * Checks the video reader against ffprobe's listing of the same file, so that time stamps, packet
 * sizes and key flags come from an outside reader. The fixture makes one clip per parameter, lists
 * its packets sorted by time stamp and opens the reader; the test bodies then compare reads and
 * seeks with that list. Two clips are encoded with B-frames, where packets are stored in another
 * order than pictures are shown. The last test sets the reader's position by hand to reach a range
 * that the made clips don't have.
 */
#include "player/src/video/ffmpegvideosource.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "media_fixtures.h"
#include "row_names.h"

using filters::FFmpegVideoSource;
using mediatest::MediaFolder;
using mediatest::ProbePacket;

namespace {

struct Clip {
    const char* name;
    // Only the address is taken when kClips is built, so the table doesn't depend on the string
    // being constructed first; SetUp reads the text at run time.
    const std::string* arguments;
};

const Clip kClips[] = {
    {"h264.mp4", &mediatest::kH264},
    {"h264.mkv", &mediatest::kH264},
    {"bframes.mp4", &mediatest::kH264BFrames},
    {"bframes.mkv", &mediatest::kH264BFrames},
    {"mpeg4.avi", &mediatest::kMpeg4},
};

class FFmpegVideoSourceTest : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override {
        // The skip returns from SetUp and gtest then leaves out the test body, so the steps below
        // can count on both tools.
        REQUIRE_FFMPEG();
        m_path = m_folder.Make(GetParam().name, *GetParam().arguments);
        ASSERT_FALSE(m_path.empty());
        m_expected = mediatest::ProbePackets(m_path);
        // 2 s at 25 frames a second give 50 packets. The fixed count also keeps later uses such as
        // m_expected[2] and m_expected.back() in range.
        ASSERT_EQ(m_expected.size(), 50u);
        ASSERT_TRUE(m_source.Open(m_path, StreamInfo{}));
    }

    // The frame (in display order) whose display interval covers ms, taken to the nearest unit of
    // the stream's time base.
    std::size_t CoveringFrame(int64_t ms) const {
        const int64_t t = m_source.ToStreamTime(static_cast<double>(ms));
        std::size_t index = 0;
        // Relies on m_expected being sorted by pts: the last frame not after t wins, and a time
        // before the first frame leaves index 0. With frames 40 units apart from 0, t = 1039 gives
        // index 25 and t = 1040 gives 26.
        for (std::size_t i = 0; i < m_expected.size(); ++i)
            if (m_expected[i].pts <= t) index = i;
        return index;
    }

    MediaFolder m_folder;
    std::string m_path;
    std::vector<ProbePacket> m_expected;
    FFmpegVideoSource m_source;
};

TEST_P(FFmpegVideoSourceTest, ReadsEveryPictureInDisplayOrderWithItsPacket) {
    std::vector<ProbePacket> frames;
    while (m_source.ReadFrame()) {
        ASSERT_TRUE(m_source.IsFrameReady());
        frames.push_back({m_source.Position(), m_source.Current().size, m_source.Current().key});
        const AVFrame* picture = m_source.Picture().frame;
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(m_source.Picture().ready);
        EXPECT_EQ(picture->width, 160);
        EXPECT_EQ(picture->height, 120);
        EXPECT_EQ(picture->best_effort_timestamp, m_source.Position());
    }
    EXPECT_EQ(frames, m_expected);
    EXPECT_TRUE(m_source.IsEndOfStream());
    EXPECT_FALSE(m_source.IsFrameReady());
    EXPECT_FALSE(m_source.HasQueuedPackets());
    EXPECT_FALSE(m_source.ReadFrame());
}

TEST_P(FFmpegVideoSourceTest, SeekEndsOnTheFrameThatCoversTheTime) {
    // Forwards, backwards, across key frames, at and between frame times.
    for (const int64_t ms : {1000, 1030, 1039, 1040, 0, 1999, 500, 20, 980, 1960, 1961, 40}) {
        m_source.Seek(static_cast<double>(ms));
        ASSERT_TRUE(m_source.IsFrameReady()) << ms;
        // The wanted frame comes from ffprobe's list; only the conversion to stream units is the
        // reader's own.
        const ProbePacket& want = m_expected[CoveringFrame(ms)];
        EXPECT_EQ(m_source.Position(), want.pts) << ms;
        EXPECT_EQ(m_source.Current().size, want.size) << ms;
        EXPECT_EQ(m_source.Current().key, want.key) << ms;
    }
}

TEST_P(FFmpegVideoSourceTest, ReadingGoesOnFromASeek) {
    m_source.Seek(1200);
    const std::size_t at = CoveringFrame(1200);
    ASSERT_EQ(m_source.Position(), m_expected[at].pts);
    // Frames are 40 ms apart, so 1200 ms is frame 30 and frames 31 to 49 are left to read before
    // the end.
    for (std::size_t i = at + 1; i < m_expected.size(); ++i) {
        ASSERT_TRUE(m_source.ReadFrame()) << i;
        EXPECT_EQ(m_source.Position(), m_expected[i].pts) << i;
    }
    EXPECT_FALSE(m_source.ReadFrame());
    // A seek after the end starts reading again.
    m_source.Seek(80);
    EXPECT_EQ(m_source.Position(), m_expected[2].pts);
}

TEST_P(FFmpegVideoSourceTest, NextFrameTimeIsTheFollowingFrame) {
    const int64_t frame = m_source.FrameDuration();
    EXPECT_EQ(m_source.ToMilliseconds(frame), 40);
    for (std::size_t i = 0; i + 1 < m_expected.size(); ++i) {
        ASSERT_TRUE(m_source.ReadFrame());
        if (m_source.HasQueuedPackets()) {
            // The earliest queued picture; with B-frames the next one may not be read yet.
            EXPECT_GE(m_source.NextFrameTime(), m_expected[i + 1].pts) << i;
        } else {
            EXPECT_EQ(m_source.NextFrameTime(), m_expected[i + 1].pts) << i;
        }
    }
    ASSERT_TRUE(m_source.ReadFrame());
    // The last frame: one frame on, but inside the end limit.
    EXPECT_EQ(m_source.NextFrameTime(), std::min(m_source.End() - 1, m_expected.back().pts + frame));
}

// Stands at a time stamp a damaged file can carry: near the top of the 64-bit range.
class FarReader : public FFmpegVideoSource {
public:
    void StandAt(int64_t position) { m_nPosition = position; }
};

TEST(FFmpegVideoSourceFarTest, NextFrameTimeAtTheTopOfTheRangeDoesNotOverflow) {
    REQUIRE_FFMPEG();
    MediaFolder folder;
    const std::string path = folder.Make("clip.mkv", mediatest::kH264);
    FarReader reader;
    ASSERT_TRUE(reader.Open(path, StreamInfo{}));
    // With a duration of zero the sum below would stay in range and the test would prove nothing.
    ASSERT_GT(reader.FrameDuration(), 0);
    reader.LimitLength(0);
    // One frame of more than one unit added here doesn't fit in int64_t, and signed overflow is
    // undefined behaviour, so the limit has to be applied without forming that sum.
    reader.StandAt(std::numeric_limits<int64_t>::max() - 1);
    EXPECT_EQ(reader.NextFrameTime(), reader.End() - 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, FFmpegVideoSourceTest, ::testing::ValuesIn(kClips),
                         testrows::NameBy(&Clip::name));

}  // namespace
