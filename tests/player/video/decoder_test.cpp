/*
 * Tests how the decoder turns a frame into pixels in a sample: compressed payloads, planar
 * pictures from decompressors, and FFmpeg pictures from files. Fake decompressors stand behind the
 * registry, and a recording sample keeps the size, pitch, time and bytes it was given, so each
 * test can check both the output and the lock and unlock calls. The tests also fix what happens on
 * missing, short or unready pictures, on refused buffers and on failed conversions. The last two
 * cover the registry's ownership of decompressors, one of them with the real class.
 */
#include "player/src/video/decoder.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "compress_1/src/decompressor.h"
#include "decode_fakes.h"
#include "player/src/video/decompressorregistry.h"
#include "player/src/video/ffmpegvideosource.h"
#include "scoped_tz.h"

using decodefakes::Picture;
using decodefakes::RecordingSample;
using filters::Decoder;

namespace {

// Members are destroyed in reverse order: the fakes open their gate and clear the registry first,
// while the log is still captured, and then the log channel is restored. A fresh fixture is built
// for each test, so counts start at zero.
class DecoderTest : public ::testing::Test {
protected:
    ScopedTz tz{"UTC"};
    decodefakes::LogLines log;
    decodefakes::FakeRegistry fakes;
};

// An FFmpeg picture wrapped as the file reader hands it on (format 10000).
class FilePicture {
public:
    // Format and size must be set before av_frame_get_buffer, which derives the plane layout from
    // them.
    FilePicture(AVPixelFormat format, int w, int h) : m_frame(av_frame_alloc()) {
        m_frame->format = format;
        m_frame->width = w;
        m_frame->height = h;
        if (av_frame_get_buffer(m_frame, 0) < 0) throw std::runtime_error("av_frame_get_buffer");
        m_record.frame = m_frame;
        m_record.ready = true;
        m_video = VideoFramePtr(new VideoFrame("file", 0), false);
        // The frame's data is not pixels but the address of m_record inside this object. The
        // object must therefore stay where it is and outlive any use of Video().
        m_video->m_pData = reinterpret_cast<uint8_t*>(&m_record);
        m_video->m_nDataLen = sizeof m_record;
        m_video->m_nFormat = Decoder::kFormatDecodedPicture;
        m_video->m_nWidth = w;
        m_video->m_nHeight = h;
        // The offset of 5 ms makes the time recognisable; the tests below check that it reaches
        // the sample.
        decodefakes::SetFrameTime(*m_video, decodefakes::kBase + 5);
    }
    // The data pointer is detached before the video frame is released, because it points at a
    // member and not at memory of the frame's own. The AVFrame goes last, since the record refers
    // to it.
    ~FilePicture() {
        m_video->m_pData = nullptr;
        m_video.reset();
        av_frame_free(&m_frame);
    }
    AVFrame* Frame() { return m_frame; }
    VideoFrame* Video() { return m_video.get(); }
    // Gives tests write access to the record, for example to clear its ready flag.
    filters::DecodedPicture& Record() { return m_record; }

private:
    AVFrame* m_frame;
    filters::DecodedPicture m_record;
    VideoFramePtr m_video;
};

TEST_F(DecoderTest, DeinterlacingHalvesOnlyWidePicturesThatAreNotTooFlat) {
    // The rows sit on both limits. Width must exceed 640: 640 x 480 keeps its lines, 641 x 480 is
    // halved. Height must exceed half the width: for 1920 that is 960, so 960 keeps its lines and
    // 961 is halved.
    const struct {
        int w, h;
        bool deinterlace;
        int step;
    } rows[] = {
        {704, 576, true, 2},  {640, 480, true, 1},   {641, 480, true, 2},  {1920, 900, true, 1},
        {1920, 961, true, 2}, {1920, 960, true, 1},  {1920, 1080, true, 2}, {704, 576, false, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Decoder::VerticalStep(row.deinterlace, row.w, row.h), row.step) << row.w << "x" << row.h;
        Decoder decoder;
        RecordingSample sample;
        VideoFramePtr picture = Picture(row.w, row.h, 100, 128, 128);
        ASSERT_TRUE(decoder.DecodeToSample(picture.get(), &sample, row.deinterlace, QSize(-1, -1)));
        // The step divides the height and rounds down, so 1920 x 961 locks 480 rows. The width is
        // unchanged.
        EXPECT_EQ(sample.lockedSize, QSize(row.w, row.h / row.step)) << row.w << "x" << row.h;
    }
}

TEST_F(DecoderTest, PlanarSamplesGetAWholeFractionOfThePicture) {
    // The step g is a whole number that leaves the result no smaller than the target. For 700 x
    // 400, 1920 / 700 and 1080 / 400 both give 2, hence 960 x 540. Targets above the picture's
    // size or with a side of zero or less mean no reduction.
    const struct {
        bool planes;
        int w, h;
        QSize target;
        QSize locked;
    } rows[] = {
        {true, 1920, 1080, QSize(640, 360), QSize(640, 360)},    // g 3
        {true, 1920, 1080, QSize(700, 400), QSize(960, 540)},    // g 2
        {true, 1920, 1080, QSize(1920, 1080), QSize(1920, 1080)},
        {true, 1920, 1080, QSize(3000, 2000), QSize(1920, 1080)},
        {true, 1920, 1080, QSize(-1, -1), QSize(1920, 1080)},    // the pins' "no reduction"
        {true, 1920, 1080, QSize(640, 0), QSize(1920, 1080)},
        {true, 1001, 101, QSize(500, 50), QSize(501, 51)},       // halves round up
        {false, 1920, 1080, QSize(640, 360), QSize(1920, 1080)}, // 32-bit samples: never reduced
    };
    for (const auto& row : rows) {
        Decoder decoder;
        RecordingSample sample(row.planes);
        VideoFramePtr picture = Picture(row.w, row.h, 90, 100, 110);
        ASSERT_TRUE(decoder.DecodeToSample(picture.get(), &sample, false, row.target));
        EXPECT_EQ(sample.lockedSize, row.locked) << row.w << " to " << row.target.width();
        EXPECT_EQ(sample.lockedPlanar, row.planes);
        // The single unlock matches the single lock of a successful write.
        EXPECT_EQ(sample.unlocks, 1);
    }
}

TEST_F(DecoderTest, ReducedPlanesTakeEveryGthPixelInTheOrderYCrCb) {
    const int w = 96, h = 48;
    VideoFramePtr picture = Picture(w, h, 0, 0, 0);
    uint8_t* y = picture->m_pData;
    // The value names its position: column c, row r holds c + 2 * r. The largest is 95 + 94 = 189,
    // so nothing wraps.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(c + 2 * r);
    std::memset(picture->m_pData + w * h, 60, (w / 2) * (h / 2));          // Cb
    std::memset(picture->m_pData + 5 * w * h / 4, 70, (w / 2) * (h / 2));  // Cr
    Decoder decoder;
    RecordingSample sample(true);
    // 96 x 48 to 32 x 16 gives g = 3. Output pixel (c, r) comes from (3c, 3r), which holds 3c + 2
    // * 3r, the 3 * c + 6 * r expected below.
    ASSERT_TRUE(decoder.DecodeToSample(picture.get(), &sample, false, QSize(32, 16)));
    ASSERT_EQ(sample.lockedSize, QSize(32, 16));
    const int pitch = sample.lockedPitch;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c)
            ASSERT_EQ(sample.buffer[r * pitch + c], static_cast<uint8_t>(3 * c + 6 * r)) << r << "," << c;
    // The sample wants Cr before Cb, the reverse of the source. With pitch 38, Cr starts at 38 *
    // 16 = 608, and Cb follows after 8 rows of 19 bytes, at 760.
    const uint8_t* cr = sample.buffer.data() + pitch * 16;
    const uint8_t* cb = cr + ((pitch + 1) / 2) * 8;
    EXPECT_EQ(cr[0], 70);
    EXPECT_EQ(cr[15], 70);
    EXPECT_EQ(cb[0], 60);
    // The last chroma pixel, row 7 and column 15. The buffer starts filled with 0xEE, so a byte
    // that was not written would not match.
    EXPECT_EQ(cb[7 * ((pitch + 1) / 2) + 15], 60);
}

TEST_F(DecoderTest, GreyPicturesGiveGreyPixels) {
    Decoder decoder;
    RecordingSample sample;
    // A grey picture allocates luma alone, so the two chroma arguments are ignored and no colour
    // planes exist to read.
    VideoFramePtr grey = Picture(64, 32, 100, 0, 0, true);
    ASSERT_TRUE(decoder.DecodeToSample(grey.get(), &sample, false, QSize(-1, -1)));
    for (int y = 0; y < 32; y += 7)
        for (int x = 0; x < 64; x += 9) {
            const uint8_t* p = sample.At(x, y);
            // Luma 100 in video range gives (100 - 16) * 255 / 219, about 97.8, hence 98 in all
            // three colours.
            EXPECT_EQ(p[0], 98);
            EXPECT_EQ(p[1], 98);
            EXPECT_EQ(p[2], 98);
            EXPECT_EQ(p[3], 255);
        }
    // The cache supplies the neutral chroma the grey picture lacks, so it must hold at least a
    // quarter-size plane: 512 bytes for 64 x 32.
    EXPECT_GE(decoder.Cache().size(), 64u * 32 / 4);
    // A planar sample gets neutral chroma planes.
    RecordingSample planar(true);
    ASSERT_TRUE(decoder.DecodeToSample(grey.get(), &planar, false, QSize(-1, -1)));
    const int pitch = planar.lockedPitch;
    EXPECT_EQ(planar.buffer[0], 100);
    EXPECT_EQ(planar.buffer[pitch * 32], 128);
    // The last byte lies in the row padding, past the 32 visible chroma pixels, so the neutral
    // fill must cover the full chroma pitch as well.
    EXPECT_EQ(planar.buffer.back(), 128);
}

// Colour 4:2:2 decompressor pictures (format 0 with colour) keep their colour.
TEST_F(DecoderTest, Colour422PicturesKeepTheirColour) {
    const int w = 32, h = 16;
    VideoFramePtr picture(new VideoFrame("fake", 1), false);
    // 4:2:2 chroma has full height, so the planes take 512 + 256 + 256 bytes. Cr starts at 768
    // here, not at the 640 of a 4:2:0 picture; read with that layout, Cr would come from inside
    // the Cb plane.
    picture->AllocateData(2 * w * h);
    std::memset(picture->m_pData, 81, w * h);
    std::memset(picture->m_pData + w * h, 90, w * h / 2);        // Cb, w/2 x h
    std::memset(picture->m_pData + 3 * w * h / 2, 240, w * h / 2);  // Cr, w/2 x h
    // Grey pictures carry the same format value; the colour flag set next is what tells the two
    // apart.
    picture->m_nFormat = VideoFrame::kFormatPlanar;
    picture->m_bColor = true;
    picture->m_nWidth = w;
    picture->m_nHeight = h;
    Decoder decoder;
    RecordingSample sample;
    ASSERT_TRUE(decoder.DecodeToSample(picture.get(), &sample, false, QSize(-1, -1)));
    // Y 81, Cb 90, Cr 240: a strong red (BT.601 video range).
    const uint8_t* p = sample.At(5, 13);
    EXPECT_NEAR(p[2], 255, 1);
    EXPECT_NEAR(p[1], 0, 1);
    EXPECT_NEAR(p[0], 0, 1);
}

TEST_F(DecoderTest, ReserveCacheRefusesZeroAndOnlyGrows) {
    Decoder decoder;
    try {
        decoder.ReserveCache(0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Error create cache buffer. Invalid size = 0");
    }
    decoder.ReserveCache(10);
    // New cache bytes are 128, the neutral chroma value, so the cache can serve directly as a
    // colour plane for grey pictures.
    EXPECT_EQ(decoder.Cache(), std::vector<uint8_t>(10, 128));
    // A smaller request keeps the 10 bytes already there.
    decoder.ReserveCache(4);
    EXPECT_EQ(decoder.Cache().size(), 10u);
}

TEST_F(DecoderTest, NoPictureIsLoggedAndLeavesTheSampleAlone) {
    Decoder decoder;
    RecordingSample sample;
    EXPECT_FALSE(decoder.DecodeToSample(nullptr, &sample, false, QSize(-1, -1)));
    // Kind 'X' makes the fake log its own error and return no picture. That message has a
    // different text and does not enter the count below.
    VideoFramePtr damaged = decodefakes::Compressed(decodefakes::kBase, 50, true, 'X');
    EXPECT_FALSE(decoder.DecodeToSample(damaged.get(), &sample, false, QSize(-1, -1)));
    VideoFramePtr empty(new VideoFrame("fake", 1), false);
    EXPECT_FALSE(decoder.DecodeToSample(empty.get(), &sample, false, QSize(-1, -1)));
    // A picture shorter than its size says is no picture either.
    VideoFramePtr shortPicture = Picture(32, 16, 50, 128, 128);
    // The buffer holds 768 bytes, while 32 x 64 would need 2048 for luma alone. The size has to be
    // checked against the data length before the sample is locked.
    shortPicture->m_nHeight = 64;
    EXPECT_FALSE(decoder.DecodeToSample(shortPicture.get(), &sample, false, QSize(-1, -1)));
    VideoFramePtr huge = Picture(32, 16, 50, 128, 128);
    huge->m_nWidth = 100000;
    EXPECT_FALSE(decoder.DecodeToSample(huge.get(), &sample, false, QSize(-1, -1)));
    EXPECT_EQ(sample.locks, 0);
    EXPECT_EQ(sample.time, 0);
    // One line for each of the five failed calls above.
    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 5);
    // Without a sample the decoded frame still comes back.
    VideoFramePtr good = decodefakes::Compressed(decodefakes::kBase, 50, true);
    VideoFramePtr decoded = decoder.DecodeToSample(good.get(), nullptr, false, QSize(-1, -1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->m_pData[0], 50);
    // The call without a sample logs the same line although decoding succeeded, which makes six.
    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 6);
}

TEST_F(DecoderTest, CompressedFramesGoThroughTheDecoderOwnDecompressor) {
    Decoder decoder;
    RecordingSample sample;
    VideoFramePtr frame = decodefakes::Compressed(decodefakes::kBase + 1234, 200, true);
    VideoFramePtr decoded = decoder.DecodeToSample(frame.get(), &sample, false, QSize(-1, -1));
    ASSERT_TRUE(decoded);
    // The frame took exactly one pass through the fake, and the picture kept the compressed
    // frame's time.
    EXPECT_EQ(fakes.gate->calls, 1);
    EXPECT_EQ(sample.time, decodefakes::kBase + 1234);
    EXPECT_EQ(sample.lockedSize, QSize(32, 16));
    // A frame that is already a picture comes back as it is, with one more reference.
    VideoFramePtr picture = Picture(16, 16, 1, 2, 3);
    EXPECT_EQ(decoder.Decode(picture.get()).get(), picture.get());
    // Still one call: a frame that is already a picture never reaches the decompressor.
    EXPECT_EQ(fakes.gate->calls, 1);
    EXPECT_FALSE(decoder.Decode(nullptr));
}

TEST_F(DecoderTest, SamplesThatKeepPicturesTakeColourFramesWhole) {
    Decoder decoder;
    // This sample accepts whatever frame it is offered, so the different treatment of colour and
    // grey below is the decoder's choice.
    RecordingSample sample(false, true);
    VideoFramePtr colour = Picture(16, 16, 1, 2, 3);
    decodefakes::SetFrameTime(*colour, decodefakes::kBase + 7);
    EXPECT_TRUE(decoder.DecodeToSample(colour.get(), &sample, false, QSize(-1, -1)));
    // The very same frame object is handed over, with no lock and no copy of pixels, and the time
    // is still set.
    EXPECT_EQ(sample.accepted.get(), colour.get());
    EXPECT_EQ(sample.locks, 0);
    EXPECT_EQ(sample.time, decodefakes::kBase + 7);
    // A grey picture is converted instead.
    VideoFramePtr grey = Picture(16, 16, 1, 0, 0, true);
    EXPECT_TRUE(decoder.DecodeToSample(grey.get(), &sample, false, QSize(-1, -1)));
    EXPECT_EQ(sample.locks, 1);
}

TEST_F(DecoderTest, FailedConversionStillUnlocksTheBuffer) {
    class NarrowSample : public RecordingSample {
    public:
        uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) override {
            uint8_t* buffer = RecordingSample::LockBuffer(size, pitch, planar);
            // The allocated buffer keeps its full size and just the reported pitch shrinks. A row
            // of 16 pixels needs 64 bytes, so the converter throws.
            pitch = 4;  // too narrow for any row
            return buffer;
        }
    };
    Decoder decoder;
    NarrowSample sample;
    VideoFramePtr picture = Picture(16, 16, 1, 2, 3);
    try {
        decoder.DecodeToSample(picture.get(), &sample, false, QSize(-1, -1));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error converting YUV to RGB");
    }
    EXPECT_EQ(sample.locks, 1);
    // The unlock must also happen while the exception leaves the decoder; otherwise the sample's
    // buffer would stay locked.
    EXPECT_EQ(sample.unlocks, 1);
}

TEST_F(DecoderTest, RefusedBufferSkipsWriting) {
    Decoder decoder;
    RecordingSample sample;
    sample.refuse = true;
    VideoFramePtr picture = Picture(16, 16, 1, 2, 3);
    decodefakes::SetFrameTime(*picture, decodefakes::kBase + 9);
    // A null buffer does not count as a decoding failure: the frame is returned and the time is
    // set.
    EXPECT_TRUE(decoder.DecodeToSample(picture.get(), &sample, false, QSize(-1, -1)));
    // The unlock is paired with the lock attempt, even though LockBuffer returned null.
    EXPECT_EQ(sample.unlocks, 1);
    EXPECT_EQ(sample.time, decodefakes::kBase + 9);
}

TEST_F(DecoderTest, FilePicturesInPackedFormats) {
    // Output bytes are blue, green, red, fourth. In 5-5-5 each 5-bit value moves up by three bits,
    // so 31 becomes 0xF8 and not 255; red alone is 0x7C00, stored low byte first as 00 7C. The
    // fourth byte is 0 for 5-5-5 and planar GBR, and 255 for the 24-bit formats.
    const struct {
        const char* name;
        AVPixelFormat format;
        std::vector<uint8_t> in;  // first pixel's bytes (planes for GBRP: G, B, R)
        std::vector<uint8_t> out;
    } rows[] = {
        {"RGB 5-5-5 white", AV_PIX_FMT_RGB555LE, {0xFF, 0x7F}, {0xF8, 0xF8, 0xF8, 0}},
        {"RGB 5-5-5 red", AV_PIX_FMT_RGB555LE, {0x00, 0x7C}, {0, 0, 0xF8, 0}},
        {"RGB 5-5-5 green", AV_PIX_FMT_RGB555LE, {0xE0, 0x03}, {0, 0xF8, 0, 0}},
        {"RGB24", AV_PIX_FMT_RGB24, {10, 20, 30}, {30, 20, 10, 255}},
        {"BGR24", AV_PIX_FMT_BGR24, {10, 20, 30}, {10, 20, 30, 255}},
        {"planar GBR", AV_PIX_FMT_GBRP, {10, 20, 30}, {20, 10, 30, 0}},
    };
    for (const auto& row : rows) {
        FilePicture picture(row.format, 8, 4);
        AVFrame* f = picture.Frame();
        for (int y = 0; y < 4; ++y) {
            if (row.format == AV_PIX_FMT_GBRP) {
                // Rows are filled one at a time through linesize, which can be larger than the 8
                // bytes of a row.
                for (int k = 0; k < 3; ++k) std::memset(f->data[k] + y * f->linesize[k], row.in[k], 8);
            } else {
                for (int x = 0; x < 8; ++x)
                    std::memcpy(f->data[0] + y * f->linesize[0] + x * row.in.size(), row.in.data(), row.in.size());
            }
        }
        Decoder decoder;
        RecordingSample sample(true);  // planar samples still get 32 bits for packed formats
        ASSERT_TRUE(decoder.DecodeToSample(picture.Video(), &sample, false, QSize(2, 1))) << row.name;
        // The 2 x 1 target has no effect here: packed formats are written at full size.
        EXPECT_EQ(sample.lockedSize, QSize(8, 4)) << row.name;
        EXPECT_FALSE(sample.lockedPlanar) << row.name;
        // The last pixel is compared, so a wrong row stride or pixel size in the conversion would
        // show.
        EXPECT_EQ(std::vector<uint8_t>(sample.At(7, 3), sample.At(7, 3) + 4), row.out) << row.name;
        EXPECT_EQ(sample.time, decodefakes::kBase + 5);
    }
}

TEST_F(DecoderTest, FilePicturesInPlanarFormats) {
    // All colour rows expect the same result, so the full-range formats go through the same
    // video-range arithmetic as the others.
    const struct {
        const char* name;
        AVPixelFormat format;
        bool grey;
    } rows[] = {
        {"4:2:0", AV_PIX_FMT_YUV420P, false}, {"4:2:2", AV_PIX_FMT_YUV422P, false},
        {"full-range 4:2:0", AV_PIX_FMT_YUVJ420P, false}, {"full-range 4:2:2", AV_PIX_FMT_YUVJ422P, false},
        {"grey", AV_PIX_FMT_GRAY8, true},
    };
    for (const auto& row : rows) {
        FilePicture picture(row.format, 32, 16);
        AVFrame* f = picture.Frame();
        // Chroma has one row per luma row in 4:2:2 and one per two luma rows in 4:2:0. The value
        // is not used for the grey row.
        const int chromaRows = row.format == AV_PIX_FMT_YUV422P || row.format == AV_PIX_FMT_YUVJ422P ? 16 : 8;
        for (int y = 0; y < 16; ++y) std::memset(f->data[0] + y * f->linesize[0], 81, 32);
        if (!row.grey) {
            for (int y = 0; y < chromaRows; ++y) {
                // Only the rows a 4:2:0 reading takes carry colour; a 4:2:2 picture's odd rows stay neutral.
                const bool used = chromaRows == 8 || y % 2 == 0;
                std::memset(f->data[1] + y * f->linesize[1], used ? 90 : 128, 16);
                std::memset(f->data[2] + y * f->linesize[2], used ? 240 : 128, 16);
            }
        }
        Decoder decoder;
        RecordingSample sample;
        ASSERT_TRUE(decoder.DecodeToSample(picture.Video(), &sample, false, QSize(-1, -1))) << row.name;
        ASSERT_EQ(sample.lockedSize, QSize(32, 16)) << row.name;
        // The bottom right pixel lies on an odd row. In 4:2:2 its colour must come from chroma row
        // 14, since row 15 was left neutral and would give grey.
        const uint8_t* p = sample.At(31, 15);
        if (row.grey) {
            // Luma 81 gives (81 - 16) * 255 / 219, about 75.7, hence 76.
            EXPECT_EQ(p[0], 76) << row.name;
            EXPECT_EQ(p[1], 76) << row.name;
            EXPECT_EQ(p[2], 76) << row.name;
        } else {
            EXPECT_NEAR(p[2], 255, 1) << row.name;
            EXPECT_NEAR(p[1], 0, 1) << row.name;
        }
        RecordingSample planar(true);
        // 32 x 16 to 16 x 8 is a reduction by 2, so this also covers skipping of rows and columns
        // with FFmpeg's own strides.
        ASSERT_TRUE(decoder.DecodeToSample(picture.Video(), &planar, false, QSize(16, 8))) << row.name;
        ASSERT_EQ(planar.lockedSize, QSize(16, 8)) << row.name;
        const uint8_t* cr = planar.buffer.data() + planar.lockedPitch * 8;
        // Planar samples get the stored Cr value unconverted, or neutral 128 where the picture has
        // no colour.
        EXPECT_EQ(cr[0], row.grey ? 128 : 240) << row.name;
    }
}

TEST_F(DecoderTest, UnreadyFilePictureWritesNothing) {
    FilePicture picture(AV_PIX_FMT_YUV420P, 16, 16);
    picture.Record().ready = false;
    Decoder decoder;
    RecordingSample sample;
    // An unready record still counts as a decoded frame: the result is true and the time is set,
    // but the buffer is never locked.
    EXPECT_TRUE(decoder.DecodeToSample(picture.Video(), &sample, false, QSize(-1, -1)));
    EXPECT_EQ(sample.locks, 0);
    EXPECT_EQ(sample.time, decodefakes::kBase + 5);
}

TEST_F(DecoderTest, RegistryKeepsOneDecompressorPerDecoderAndTheLastUntilCleared) {
    auto& registry = filters::DecompressorRegistry::Instance();
    auto a = std::make_unique<Decoder>();
    auto b = std::make_unique<Decoder>();
    // Holding this pointer keeps the first decompressor alive, so the comparisons below cannot be
    // confused by a reused address.
    std::shared_ptr<CDecompressor> first = registry.Acquire(a.get());
    EXPECT_EQ(registry.Acquire(a.get()), first);  // same one, reset
    EXPECT_NE(registry.Acquire(b.get()), first);
    EXPECT_EQ(registry.Size(), 2u);
    // A destroyed decoder takes its entry out of the registry as long as another entry remains.
    a.reset();
    EXPECT_EQ(registry.Size(), 1u);
    // The last entry stays although both decoders are gone; Clear is what removes it.
    b.reset();
    EXPECT_EQ(registry.Size(), 1u);
    registry.Clear();
    EXPECT_EQ(registry.Size(), 0u);
}

TEST_F(DecoderTest, RealDecompressorIsMadeWithoutATestFactory) {
    auto& registry = filters::DecompressorRegistry::Instance();
    // The fixture has installed the fake factory, so it is removed first, and Clear then drops any
    // fakes already made.
    registry.SetFactory(nullptr);
    registry.Clear();
    // The baseline is taken after Clear, so decompressors the registry has just let go are not
    // counted.
    const int before = CDecompressor::LiveCount();
    {
        Decoder decoder;
        std::shared_ptr<CDecompressor> real = registry.Acquire(&decoder);
        ASSERT_TRUE(real);
        EXPECT_EQ(dynamic_cast<decodefakes::FakeDecompressor*>(real.get()), nullptr);
        EXPECT_EQ(CDecompressor::LiveCount(), before + 1);
    }
    // The decoder and the local pointer are gone, but the registry may still hold the last
    // decompressor. The live count returns to its starting value once this entry is released.
    registry.Clear();
    EXPECT_EQ(CDecompressor::LiveCount(), before);
}

}  // namespace
