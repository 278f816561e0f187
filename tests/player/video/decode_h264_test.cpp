// The whole road of archive H.264 frames: decoded ahead through the codec-pack host and written
// as 32-bit pixels, against ffmpeg's own decode of the same stream.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_fakes.h"
#include "misc/files/properties.h"
#include "player/src/video/decompressedvideosource.h"
#include "program_run.h"
#include "scoped_tz.h"
#include "temp_folder.h"
#include "tools/codec_probe/packet_reader.h"

using decodefakes::kBase;

namespace {

// Encodes a small clip, feeds its packets through the decompressed source and the decoder, and
// compares each picture with ffmpeg's raw output. One undecodable frame at the end shows that a
// failure ends playback without a picture.
TEST(DecodeH264, FramesDecodedAheadMatchFfmpegAndADamagedFrameGivesNoPicture) {
    if (program_run::QuietShell("ffmpeg -hide_banner -encoders | grep -q libx264") != 0)
        GTEST_SKIP() << "ffmpeg with libx264 is not installed";
    ScopedTz tz("UTC");
    {
        properties::ReadWriteConfig config("SOFTWARE\\Velmora\\Addons\\Vantrix1", 1);
        config.CreateKey();
        config.m_writeKey.SetDWord("HardwareDecoding", 0);
    }
    TempFolder folder("decode-h264");
    // The encoder command below repeats these numbers as text, so both must change together.
    const int w = 160, h = 96, count = 30;
    const std::string clip = folder / "clip.h264";
    // No B-frames means packets are stored in display order, so packet n can be compared with
    // decoded picture n. A key frame comes every 10 frames, so most pictures depend on earlier
    // ones.
    ASSERT_EQ(program_run::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x96:r=25 -frames:v 30 "
                                 "-g 10 -bf 0 -c:v libx264 -pix_fmt yuv420p -f h264 " + program_run::Quote(clip)),
              0);
    int status = 0;
    const std::string expected = program_run::Output(
        "ffmpeg -nostdin -v error -i " + program_run::Quote(clip) + " -f rawvideo -pix_fmt bgra -", &status);
    ASSERT_EQ(status, 0);
    const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 4;
    ASSERT_EQ(expected.size(), frameBytes * count);

    codecprobe::Stream stream;
    std::string error;
    ASSERT_TRUE(codecprobe::ReadStream(clip, stream, error)) << error;
    ASSERT_EQ(stream.packets.size(), static_cast<std::size_t>(count));
    std::vector<VideoFramePtr> frames;
    std::vector<int64_t> times;
    for (int n = 0; n < count; ++n) {
        VideoFramePtr frame = codecprobe::MakeArchiveFrame(stream.packets[n], "H264", true, n);
        frame->m_nTimeMs = 0;
        // 40 ms per frame matches 25 frames a second. The same time goes into the times vector,
        // which the scripted source uses for seeking and for its current time.
        decodefakes::SetFrameTime(*frame, kBase + 40 * n);
        frame->m_nWidth = w;
        frame->m_nHeight = h;
        frames.push_back(frame);
        times.push_back(kBase + 40 * n);
    }
    // A last frame of garbage behind a valid trailer.
    codecprobe::Packet garbage;
    garbage.data.assign(400, 0);
    // A fixed byte pattern (11, 48, 85, ...) keeps the damaged frame the same on each run.
    for (std::size_t i = 0; i < garbage.data.size(); ++i) garbage.data[i] = static_cast<uint8_t>(i * 37 + 11);
    garbage.key = false;
    frames.push_back(codecprobe::MakeArchiveFrame(garbage, "H264", true, count));
    frames.back()->m_nTimeMs = 0;
    decodefakes::SetFrameTime(*frames.back(), kBase + 40 * count);
    times.push_back(kBase + 40 * count);

    // With no factory set and no old entries, the registry has to make real decompressors rather
    // than fakes.
    filters::DecompressorRegistry::Instance().SetFactory(nullptr);
    filters::DecompressorRegistry::Instance().Clear();
    // Created before the source so that messages logged during decoding ahead are captured too.
    decodefakes::LogLines log;
    {
        filters::DecompressedVideoSource source(std::make_shared<decodefakes::ScriptedSource>(frames, times), 5);
        filters::Decoder decoder;
        source.Seek(kBase);
        int n = 0;
        // n rises after each NextFrame. After picture 29 the garbage frame remains, so IsEnd is
        // false, NextFrame gives null and the loop ends with n = 30; an early break would leave n
        // at 29.
        for (VideoFrame* frame = source.GetCurrentFrame(); frame; ++n) {
            // The ffmpeg output has 30 pictures, so a further one would be compared with bytes
            // past its end.
            ASSERT_LT(n, count);
            decodefakes::RecordingSample sample;
            ASSERT_TRUE(decoder.DecodeToSample(frame, &sample, false, QSize(-1, -1))) << n;
            ASSERT_EQ(sample.lockedSize, QSize(w, h));
            EXPECT_EQ(sample.time, kBase + 40 * n);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const int want = static_cast<uint8_t>(expected[frameBytes * n + (y * w + x) * 4 + c]);
                        worst = std::max(worst, std::abs(sample.At(x, y)[c] - want));
                    }
            EXPECT_LE(worst, 3) << "frame " << n;
            if (source.IsEnd()) break;
            frame = source.NextFrame();
        }
        // The good frames are followed by the garbage frame's place, without a picture, which ends the source.
        EXPECT_EQ(n, count);
        EXPECT_EQ(source.GetCurrentTime(), kBase + 40 * count);
        EXPECT_TRUE(source.IsEnd());
        EXPECT_GE(log.Count("NULL frame from decompressor!"), 1);
    }
    // The registry keeps the last decompressor after its decoder is gone, so it is dropped here.
    filters::DecompressorRegistry::Instance().Clear();
}

}  // namespace
