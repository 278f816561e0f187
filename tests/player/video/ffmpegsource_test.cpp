/*
 * Checks the FFmpeg-based readers against short clips that ffmpeg creates during the run, with
 * expected values taken from ffprobe or worked out by hand. A source is opened with a path and a
 * StreamInfo, advanced with ReadFrame, and asked for Position and Current once IsFrameReady says a
 * frame is there. Position, Duration and End count in the stream's own time base, while Seek and
 * LimitLength take milliseconds, so 40 ms appears as 512 at 1/12800 and as 1 at 1/25. Further
 * tests search for a video embedded behind a marker in an executable, read raw streams undecoded,
 * and drive the common base reader through a minimal subclass.
 */
#include "player/src/video/ffmpegsource.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <openssl/evp.h>

#include "media_fixtures.h"
#include "program_run.h"
#include "player/src/video/embeddedvideo.h"
#include "player/src/video/ffmpegvideosource.h"

using filters::FFmpegVideoSource;
using mediatest::MediaFolder;
using mediatest::ProbePacket;

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees the MediaFolder object or
// an open source of another one.
class FFmpegSourceTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_FFMPEG(); }

    // Reads every frame and gives {position, size, key} of each, in order.
    static std::vector<ProbePacket> ReadAll(FFmpegVideoSource& source) {
        std::vector<ProbePacket> frames;
        // ReadFrame may succeed before a picture is ready, so such rounds are skipped and not
        // taken for the end. The limit of 1000 reads turns a source that never ends into a wrong
        // frame list instead of a hanging test; the clips counted here have 50 frames.
        for (int guard = 0; guard < 1000 && source.ReadFrame(); ++guard) {
            if (!source.IsFrameReady()) continue;
            frames.push_back({source.Position(), source.Current().size, source.Current().key});
        }
        return frames;
    }

    MediaFolder m_folder;
};

TEST_F(FFmpegSourceTest, OpensTheBestVideoStreamWithItsDuration) {
    const std::string mp4 = m_folder.Make("clip.mp4", mediatest::kH264);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mp4, StreamInfo{"Video", -1}));
    EXPECT_TRUE(source.IsOpen());
    EXPECT_EQ(source.FileName(), mp4);
    // Index -1 leaves the choice of stream to Open. The stored info then holds the index that was
    // chosen, here 0, beside the title as it was passed in.
    EXPECT_EQ(source.GetStreamInfo(), (StreamInfo{"Video", 0}));
    EXPECT_EQ(source.CodecName(), "H264");
    EXPECT_EQ(source.Extension(), ".mp4");
    EXPECT_FALSE(source.IsRawStream());
    // duration_ts is ffprobe's duration in stream ticks, the same unit as Duration(), so the two
    // compare without conversion.
    EXPECT_EQ(source.Duration(), std::stoll(mediatest::ProbeValue(mp4, "stream=duration_ts")));
    EXPECT_EQ(source.End(), source.Duration());
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(source.VideoOffset(), 0);
}

TEST_F(FFmpegSourceTest, ContainerDurationStandsInForAMissingStreamDuration) {
    // Matroska written to a pipe states no duration for its stream; the reader estimates one for
    // the container.
    const std::string mkv = m_folder.File("piped.mkv");
    mediatest::Capture("ffmpeg -nostdin -v error " + mediatest::kH264 + " -f matroska - > " + mediatest::Quote(mkv));
    // Makes sure the clip really lacks a stream duration; otherwise the test would pass without
    // ever reaching the container's value.
    ASSERT_EQ(mediatest::ProbeValue(mkv, "stream=duration"), "N/A");
    const std::string format =
        mediatest::Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + mediatest::Quote(mkv));
    // A decimal point shows that ffprobe gave a number. For "N/A" the std::stod below would throw
    // instead of failing with a readable message.
    ASSERT_NE(format.find('.'), std::string::npos) << format;
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mkv, StreamInfo{}));
    // ffprobe gives seconds; times 1000 makes them ticks of this time base, and adding 0.5 before
    // the cast rounds a positive value to the nearest tick.
    EXPECT_EQ(source.Duration(), static_cast<int64_t>(std::stod(format) * 1000 + 0.5));  // time base 1/1000
}

TEST_F(FFmpegSourceTest, DurationIsMeasuredWhenNoneIsStated) {
    // Live Matroska states no duration at all.
    const std::string mkv = m_folder.Make("live.mkv", mediatest::kH264 + " -f matroska -live 1");
    ASSERT_EQ(mediatest::ProbeValue(mkv, "stream=duration"), "N/A");
    // Both the stream and the container must be without a duration, or Open could take a stated
    // one and would have nothing to measure.
    ASSERT_EQ(mediatest::Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + mediatest::Quote(mkv)),
              "N/A\n");
    const std::vector<ProbePacket> packets = mediatest::ProbePackets(mkv);
    ASSERT_EQ(packets.size(), 50u);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mkv, StreamInfo{}));
    // A measured duration runs from the first time stamp to the last, so the time the last frame
    // stays on screen is not in it: 50 frames 40 ms apart make 49 steps, 1960 ms rather than 2000.
    EXPECT_EQ(source.Duration(), packets.back().pts - packets.front().pts);
    EXPECT_EQ(source.End(), source.Duration());
    // Measuring left the reader at the start.
    ASSERT_TRUE(source.ReadFrame());
    EXPECT_EQ(source.Position(), packets.front().pts);
}

TEST_F(FFmpegSourceTest, MeasureDurationReadsFirstAndLastTimeStamps) {
    // The three containers use different time bases, and the expected span is computed in the
    // ticks of each. MeasureDuration is called directly here because these files may well state a
    // duration, which Open would then have no need to measure.
    for (const char* name : {"m.mp4", "m.mkv", "m.avi"}) {
        const std::string path = m_folder.Make(name, std::string(name).ends_with(".avi") ? mediatest::kMpeg4 : mediatest::kH264);
        const std::string probe = mediatest::Capture(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + mediatest::Quote(path));
        std::vector<int64_t> pts;
        std::istringstream lines(probe);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "N/A") pts.push_back(std::stoll(line));
        ASSERT_GE(pts.size(), 2u);
        FFmpegVideoSource source;
        ASSERT_TRUE(source.Open(path, StreamInfo{}));
        EXPECT_EQ(source.MeasureDuration(source.GetStream()), pts.back() - pts.front()) << name;
        // The reader is back at the start afterwards.
        ASSERT_TRUE(source.ReadFrame());
        EXPECT_EQ(source.Position(), 0) << name;
    }
    // With nothing open, GetStream has no stream to offer, so a null stream must give 0.
    FFmpegVideoSource closed;
    EXPECT_EQ(closed.MeasureDuration(nullptr), 0);
}

TEST_F(FFmpegSourceTest, MillisecondsAndStreamTimeRoundToNearest) {
    const std::string mp4 = m_folder.Make("clip.mp4", mediatest::kH264);  // time base 1/12800
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);  // time base 1/25
    FFmpegVideoSource h264, mpeg4;
    ASSERT_TRUE(h264.Open(mp4, StreamInfo{}));
    ASSERT_TRUE(mpeg4.Open(avi, StreamInfo{}));
    const struct {
        FFmpegVideoSource* source;
        int64_t streamTime;
        int64_t ms;
    } toMs[] = {{&h264, 512, 40}, {&h264, 25600, 2000}, {&h264, 6, 0}, {&h264, 7, 1}, {&h264, -512, -40},
                {&mpeg4, 1, 40},  {&mpeg4, 50, 2000},   {&mpeg4, 0, 0}};
    for (const auto& row : toMs) EXPECT_EQ(row.source->ToMilliseconds(row.streamTime), row.ms) << row.streamTime;
    const struct {
        FFmpegVideoSource* source;
        double ms;
        // The reverse direction: 0.5 ms is 6.4 ticks and gives 6, 0.54 ms is 6.9 and gives 7. At
        // 40 ms a tick, 19 ms is 0.475 and gives 0, while 20 ms is exactly half and goes up to 1.
        int64_t streamTime;
    } toStream[] = {{&h264, 40, 512}, {&h264, 0.5, 6}, {&h264, 0.54, 7}, {&h264, 2000, 25600},
                    {&mpeg4, 39, 1},  {&mpeg4, 19, 0}, {&mpeg4, 20, 1},   {&mpeg4, 2000, 50}};
    for (const auto& row : toStream) EXPECT_EQ(row.source->ToStreamTime(row.ms), row.streamTime) << row.ms;

    FFmpegVideoSource closed;
    EXPECT_EQ(closed.ToMilliseconds(512), 0);
    EXPECT_EQ(closed.ToStreamTime(40), 0);
}

TEST_F(FFmpegSourceTest, TimesBeyondTheRangeSaturate) {
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);  // time base 1/25
    FFmpegVideoSource mpeg4;
    ASSERT_TRUE(mpeg4.Open(avi, StreamInfo{}));
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // 40 ms a tick: the milliseconds of a time stamp from a damaged file can leave the range.
    EXPECT_EQ(mpeg4.ToMilliseconds(kMax), kMax);
    // Forty times this value lies far below the 64-bit range, so the result stops at the lowest
    // value instead of wrapping round to a positive time.
    EXPECT_EQ(mpeg4.ToMilliseconds(kMin + 1), kMin);
    EXPECT_EQ(mpeg4.ToStreamTime(1e300), kMax);
    EXPECT_EQ(mpeg4.ToStreamTime(-1e300), kMin);
    // NaN has no nearest end of the range to stop at, and converting it to an integer is undefined
    // in C++, so it is expected to become 0.
    EXPECT_EQ(mpeg4.ToStreamTime(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(FFmpegSourceTest, LimitLengthOnlyShortensAndReopeningLiftsIt) {
    const std::string mp4 = m_folder.Make("clip.mp4", mediatest::kH264);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mp4, StreamInfo{"", 0}));
    ASSERT_EQ(source.End(), 25600);
    source.LimitLength(1000);
    EXPECT_EQ(source.End(), 12800);
    // From position 0 this would end at 19200, behind the 12800 already set. A limit may only move
    // the end forward in the file, never back out.
    source.LimitLength(1500);  // longer than what is left: no change
    EXPECT_EQ(source.End(), 12800);
    // Counted from the current position.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(source.ReadFrame());
    // The first read gives the frame at 0, so eleven reads stop on frame 10, at 5120 ticks or 400
    // ms. The 200 ms limit below therefore ends at 600 ms, which is 7680 ticks.
    ASSERT_EQ(source.Position(), 10 * 512);
    source.LimitLength(200);
    EXPECT_EQ(source.End(), source.ToStreamTime(600));
    // The same file and stream again: no reopening, the limit is lifted, the position stays.
    ASSERT_TRUE(source.Open(mp4, StreamInfo{"", 0}));
    EXPECT_EQ(source.End(), 25600);
    EXPECT_EQ(source.Position(), 10 * 512);
    ASSERT_TRUE(source.ReadFrame());
    EXPECT_EQ(source.Position(), 11 * 512);
}

TEST_F(FFmpegSourceTest, ReopeningWithoutAStreamIndexKeepsTheChosenStream) {
    // Records of plain files name no stream; stretches of one file must still share one open.
    const std::string mkv = m_folder.Make("two.mkv", "-f lavfi -i sine=d=2 " + mediatest::kH264 + " -map 0 -map 1");
    // Stream 0 is the sine tone and stream 1 the video, so the stream chosen for -1 differs from
    // the first one. A reader that simply took index 0 would be caught here.
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mkv, StreamInfo{"", -1}));
    ASSERT_EQ(source.GetStreamInfo().index, 1);
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(source.ReadFrame());
    const int64_t position = source.Position();
    const int64_t end = source.End();
    source.LimitLength(100);
    // Confirms that the limit took effect; without it, the restored end checked after the second
    // Open would prove nothing.
    ASSERT_LT(source.End(), end);
    ASSERT_TRUE(source.Open(mkv, StreamInfo{"", -1}));
    EXPECT_EQ(source.End(), end);
    EXPECT_EQ(source.Position(), position);
    EXPECT_EQ(source.GetStreamInfo().index, 1);
    // A stream asked for by its index is another request: the file opens again.
    ASSERT_TRUE(source.Open(mkv, StreamInfo{"", 0}));
    EXPECT_EQ(source.GetStreamInfo().index, 0);
    EXPECT_EQ(source.Position(), 0);
    // A request without an index chooses afresh here: it must not settle for stream 0, which is
    // open only because it was asked for by number.
    ASSERT_TRUE(source.Open(mkv, StreamInfo{"", -1}));
    EXPECT_EQ(source.GetStreamInfo().index, 1);
}

TEST_F(FFmpegSourceTest, CloseForgetsEverythingAndFailedOpensEndClosed) {
    const std::string mp4 = m_folder.Make("clip.mp4", mediatest::kH264);
    const std::string text = m_folder.File("notes.mp4");
    mediatest::WriteAll(text, std::vector<char>(100, 'x'));
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(mp4, StreamInfo{"t", 0}));
    source.Close();
    // A second Close in a row must do no harm.
    source.Close();
    EXPECT_FALSE(source.IsOpen());
    EXPECT_TRUE(source.FileName().empty());
    EXPECT_EQ(source.GetStreamInfo(), StreamInfo{});
    EXPECT_EQ(source.Duration(), 0);
    EXPECT_EQ(source.End(), 0);
    EXPECT_EQ(source.GetFormatContext(), nullptr);
    EXPECT_EQ(source.GetCodecContext(), nullptr);
    EXPECT_FALSE(source.ReadFrame());

    EXPECT_FALSE(source.Open(m_folder.File("missing.mp4"), StreamInfo{}));
    EXPECT_FALSE(source.Open(text, StreamInfo{}));
    // The file is a good one, opened earlier in this test; only the stream index is wrong. Even so
    // the source must end closed, with no file name left behind.
    EXPECT_FALSE(source.Open(mp4, StreamInfo{"", 3}));  // no such stream
    EXPECT_FALSE(source.IsOpen());
    EXPECT_TRUE(source.FileName().empty());
    // Still usable afterwards.
    EXPECT_TRUE(source.Open(mp4, StreamInfo{}));
}

// Builds a self-playing executable: a program part, the marker, a digest and the video.
std::string MakeExecutable(const MediaFolder& folder, const std::string& name, const std::string& video,
                           bool withMarker) {
    // The finished layout is 1000 filler bytes, 54 marker bytes, 16 digest bytes and then the
    // video, which therefore starts at 1070.
    std::vector<char> bytes(1000, '\x90');
    if (withMarker) {
        // The marker is copied by its length of 54, so no terminating zero gets between it and the
        // digest, which would shift the video by one byte.
        bytes.insert(bytes.end(), utils::kEmbeddedVideoMarker, utils::kEmbeddedVideoMarker + 54);
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(i + 1));
    } else {
        // Without a marker the filler goes too, leaving a bare video under an executable's name;
        // it can then be read from offset 0.
        bytes.clear();
    }
    const std::vector<char> media = mediatest::ReadAll(video);
    bytes.insert(bytes.end(), media.begin(), media.end());
    const std::string path = folder.File(name);
    mediatest::WriteAll(path, bytes);
    return path;
}

TEST_F(FFmpegSourceTest, ExecutablesAreReadBehindTheirMarker) {
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);
    const std::string mkv = m_folder.Make("clip.mkv", mediatest::kH264);
    const std::vector<ProbePacket> aviFrames = mediatest::ProbePackets(avi);
    const std::vector<ProbePacket> mkvFrames = mediatest::ProbePackets(mkv);
    ASSERT_EQ(aviFrames.size(), 50u);

    const struct {
        std::string name;
        const std::string* video;
        bool marker;
        int64_t offset;
        const std::vector<ProbePacket>* frames;
    } rows[] = {
        {"player.exe", &avi, true, 1070, &aviFrames},
        {"PLAYER2.EXE", &avi, true, 1070, &aviFrames},
        {"Player3.Exe", &mkv, true, 1070, &mkvFrames},  // not AVI: the second format opens it
        {"plain.exe", &avi, false, 0, &aviFrames},      // no marker: from the first byte
    };
    for (const auto& row : rows) {
        const std::string exe = MakeExecutable(m_folder, row.name, *row.video, row.marker);
        FFmpegVideoSource source;
        ASSERT_TRUE(source.Open(exe, StreamInfo{})) << row.name;
        EXPECT_EQ(source.VideoOffset(), row.offset) << row.name;
        // The expected frames come from probing the bare clip, so positions, sizes and key flags
        // must be unaffected by the bytes in front of the video.
        EXPECT_EQ(ReadAll(source), *row.frames) << row.name;
        // Seeking goes through the custom input too.
        source.Seek(1000);
        // Frames are 40 ms apart, so one starts exactly at 1000 ms and the position can be
        // compared without tolerance.
        EXPECT_EQ(source.ToMilliseconds(source.Position()), 1000) << row.name;
        source.Close();
        EXPECT_EQ(source.VideoOffset(), 0);
    }
}

TEST_F(FFmpegSourceTest, AnOpenExecutableIsNotInheritedByAChildProcess) {
    // The signing tool runs while a source is open; it must not get the source's file.
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);
    const std::string exe = MakeExecutable(m_folder, "player.exe", avi, true);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(exe, StreamInfo{}));
    int status = -1;
    // The source stays open while the command runs. The listing shows the child's own descriptors
    // with the paths they point to, so an inherited one would show the executable's name.
    const std::string descriptors = program_run::Output("ls -l /proc/self/fd/ 2>&1", &status);
    // A command that failed would also print no "player.exe", so its status has to be checked
    // before the absence means anything.
    ASSERT_EQ(status, 0) << descriptors;
    EXPECT_EQ(descriptors.find("player.exe"), std::string::npos) << descriptors;
}

TEST_F(FFmpegSourceTest, ExeInsideTheNameIsAnOrdinaryFile) {
    const std::string avi = m_folder.Make("clip.exe.avi", mediatest::kMpeg4);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(avi, StreamInfo{}));
    EXPECT_EQ(source.Extension(), ".avi");
    EXPECT_EQ(source.VideoOffset(), 0);
    EXPECT_EQ(ReadAll(source).size(), 50u);
}

TEST_F(FFmpegSourceTest, FindEmbeddedVideoTable) {
    const std::string marker(utils::kEmbeddedVideoMarker, 54);
    const std::string digest = "0123456789abcdef";
    const struct {
        const char* name;
        std::string content;
        // The offset is that of the first byte behind the digest: 10 + 54 + 16 = 80 in the first
        // row, 54 + 16 = 70 when the marker opens the file. Zero means no video, also when the
        // file ends right after the digest. In the row with two markers, the second pair merely
        // counts as the content behind the first.
        uint64_t offset;
    } rows[] = {
        {"video", std::string(10, 'p') + marker + digest + "V", 80},
        {"at start", marker + digest + "VIDEO", 70},
        {"no video behind digest", std::string(10, 'p') + marker + digest, 0},
        {"no marker", std::string(500, 'p'), 0},
        {"first marker counts", marker + digest + marker + digest, 70},
        {"empty", std::string(), 0},
    };
    for (const auto& row : rows) {
        const std::string path = m_folder.File(std::string(row.name) + ".exe");
        mediatest::WriteAll(path, std::vector<char>(row.content.begin(), row.content.end()));
        std::array<uint8_t, 16> got{};
        EXPECT_EQ(utils::FindEmbeddedVideo(path, got), row.offset) << row.name;
        const std::string gotDigest(got.begin(), got.end());
        // The digest is handed out only together with an offset. In the row that has a digest but
        // no video, the array must still be all zeros.
        EXPECT_EQ(gotDigest, row.offset ? digest : std::string(16, '\0')) << row.name;
    }
    std::array<uint8_t, 16> got{};
    EXPECT_EQ(utils::FindEmbeddedVideo(m_folder.File("missing.exe"), got), 0u);
}

TEST_F(FFmpegSourceTest, MarkerBeyondFiftyMebibytesIsNotFound) {
    const std::string marker(utils::kEmbeddedVideoMarker, 54);
    const std::string tail = marker + "0123456789abcdef" + "VIDEO";
    // The whole marker must lie within the first 52428800 bytes. Starting at 52428746 it ends
    // exactly on the limit and is found; one byte later it is not. The digest and video may lie
    // beyond the limit. The third position, 3145728, is well inside.
    for (const uint64_t at : {uint64_t{52428800 - 54}, uint64_t{52428800 - 53}, uint64_t{3 << 20}}) {
        const std::string path = m_folder.File("big.exe");
        {
            // The path is reused in each round, so truncating removes the previous round's marker.
            // The inner block closes the stream, which writes out its buffer before the search
            // opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            // Seeking past the end and writing there leaves a gap that reads as zeros, so the
            // large file needs no 50 MiB of data written.
            out.seekp(static_cast<std::streamoff>(at));
            out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        }
        std::array<uint8_t, 16> got{};
        const uint64_t expected = at + 54 <= 52428800 ? at + 70 : 0;
        EXPECT_EQ(utils::FindEmbeddedVideo(path, got), expected) << at;
    }
}

TEST_F(FFmpegSourceTest, TrvsStreamsComeOutUndecoded) {
    const std::string avi = m_folder.Make("clip.avi", mediatest::kMpeg4);
    // Copying the packets and changing only the tag keeps the payload identical to the source
    // clip, which lets the probe of that clip serve as the expected result.
    const std::string trvs = m_folder.Make("trvs.avi", "-i " + mediatest::Quote(avi) + " -c copy -vtag TRVS -strict -1");
    const std::vector<ProbePacket> expected = mediatest::ProbePackets(avi);
    FFmpegVideoSource source;
    ASSERT_TRUE(source.Open(trvs, StreamInfo{}));
    EXPECT_TRUE(source.IsRawStream());
    EXPECT_EQ(source.GetCodecContext(), nullptr);
    EXPECT_EQ(source.Duration(), 50);
    std::vector<ProbePacket> frames;
    std::vector<char> first;
    while (source.ReadFrame()) {
        // Each packet of a raw stream is a frame by itself, so unlike in ReadAll no successful
        // read may leave the caller without one.
        ASSERT_TRUE(source.IsFrameReady());
        frames.push_back({source.Position(), source.Current().size, source.Current().key});
        EXPECT_EQ(static_cast<int32_t>(source.RawData().size()), source.Current().size);
        // Keeps a copy of the first frame's bytes for the MD5 comparison, as the loop goes on
        // reading afterwards.
        if (first.empty()) first.assign(source.RawData().begin(), source.RawData().end());
    }
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(source.RawWidth(), 160);
    EXPECT_EQ(source.RawHeight(), 120);
    // The end of a raw stream reads like the end of a decoded one.
    EXPECT_TRUE(source.IsEndOfStream());
    EXPECT_FALSE(source.IsFrameReady());
    EXPECT_FALSE(source.HasQueuedPackets());
    // The payload is the packet's bytes as stored: size and MD5 as ffmpeg's framemd5 lists them.
    const std::string line = mediatest::Capture("ffmpeg -v error -i " + mediatest::Quote(avi) +
                                                " -map 0:v:0 -c copy -frames:v 1 -f framemd5 - | grep -v '^#'");
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) {
        field.erase(0, field.find_first_not_of(" \t"));
        field.erase(field.find_last_not_of(" \t\r\n") + 1);
        fields.push_back(field);
    }
    // A framemd5 line holds stream, dts, pts, duration, size and hash. The count is asserted first
    // because fields 4 and 5 are indexed below.
    ASSERT_EQ(fields.size(), 6u) << line;
    ASSERT_EQ(fields[4], std::to_string(first.size()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(first.data(), first.size(), digest, &length, EVP_md5(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* const kHex = "0123456789abcdef";
        // High half of the byte first, in lower case as ffmpeg prints it: 0xA3 becomes "a3", and
        // the 16 bytes of an MD5 give 32 digits.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    EXPECT_EQ(hex, fields[5]);
}

// The common reader as the audio and subtitle kinds use it.
class PlainReader : public FFmpegSource {
public:
    // Names the kind of stream to open. Seek is not overridden, so the test below exercises the
    // base class's own version, here on a video clip.
    int MediaType() const override { return AVMEDIA_TYPE_VIDEO; }
};

TEST_F(FFmpegSourceTest, CommonSeekSetsThePositionToTheTarget) {
    const std::string mp4 = m_folder.Make("clip.mp4", mediatest::kH264);
    PlainReader reader;
    ASSERT_TRUE(reader.Open(mp4, StreamInfo{}));
    reader.Seek(1000);
    EXPECT_EQ(reader.Position(), 12800);
    // 1000.02 ms is 12800.256 ticks, which rounds to the current 12800.
    reader.Seek(1000.02);  // the same stream time: nothing happens
    EXPECT_EQ(reader.Position(), 12800);
    reader.Seek(30);
    // 30 ms lies between the frames at 0 and 512, so 384 shows that the position is the requested
    // time and not that of a frame.
    EXPECT_EQ(reader.Position(), 384);
    // Targets at the ends of the range: the search window stays inside it.
    reader.Seek(1e300);
    // The target saturates to the largest 64-bit value. Widening a search window around it by
    // simple addition would overflow, which is undefined for signed integers.
    EXPECT_EQ(reader.Position(), std::numeric_limits<int64_t>::max());
    reader.Seek(-1e300);
    EXPECT_EQ(reader.Position(), std::numeric_limits<int64_t>::min());
    PlainReader closed;
    closed.Seek(1000);
    EXPECT_EQ(closed.Position(), 0);
}

}  // namespace
