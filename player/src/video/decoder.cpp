/*
 * Takes a frame through three stages: decompress it if needed, check that its payload is as large
 * as its size claims, then write it into the sample. A sample may accept the decoded frame as it
 * is, which skips the conversion. Otherwise ConvertPlanes or ConvertPicture describes the picture
 * as plane pointers and strides, and WritePlanes copies or converts them under a lock; RGB
 * pictures are converted inside ConvertPicture itself. Deinterlacing and 4:2:2 input need no extra
 * copy, because multiplied strides simply step over rows.
 */
#include "player/src/video/decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "compress_1/src/decompressor.h"
#include "log/halviklogger.h"
#include "misc/time/tss.h"
#include "player/src/video/convertyuv.h"
#include "player/src/video/decompressorregistry.h"
#include "player/src/video/ffmpegvideosource.h"
#include "render/copyplanes.h"
#include "render/mediasample.h"

namespace filters {

namespace {

// Largest picture side a decompressor hands out.
constexpr int64_t kMaxSide = 12288;

// Both values are made signed before the subtraction, so a time before the Unix epoch comes out
// negative instead of huge.
int64_t FrameTimeMs(const VideoFrame& frame) {
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(frame.m_tssTime)) -
           static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

void LogNoPicture() { HALVIK_LOG_INFO("%s", "NULL frame from decompressor!"); }

// Unlocks the sample's buffer on every way out, so that a failed conversion never leaves the
// texture locked.
class BufferLock {
public:
    BufferLock(render::IMediaSample& sample, const QSize& size, bool planar) : m_sample(sample) {
        // Locked in the body, after the member initialisers: in the initialiser list, m_nPitch's
        // own = 0 would run later and wipe the pitch just received.
        m_pBuffer = sample.LockBuffer(size, m_nPitch, planar);
    }
    // Runs after a LockBuffer that gave null as well, so each lock call is paired with one unlock.
    ~BufferLock() { m_sample.UnlockBuffer(); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    uint8_t* Buffer() const { return m_pBuffer; }
    int Pitch() const { return m_nPitch; }

private:
    render::IMediaSample& m_sample;
    uint8_t* m_pBuffer = nullptr;
    int m_nPitch = 0;
};

// Formats with an 8-bit luma plane and chroma, if present, at half width. They can go through
// WritePlanes; the others are handled pixel by pixel.
bool IsPlanarGroup(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_GRAY8 ||
           format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P;
}

}  // namespace

// Adds the offset of the last plane, as ConvertPlanes places it, to that plane's bytes. For 640 x
// 480, 4:2:0 gives 384000 + 76800 = 460800 and colour planar gives 460800 + 153600 = 614400. The
// two formulas have to change together with those offsets, since this is the check that keeps
// reads inside the payload.
std::size_t PictureBytes(const VideoFrame& picture) {
    const int64_t w = picture.m_nWidth;
    const int64_t h = picture.m_nHeight;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;
    if (picture.m_nFormat == VideoFrame::kFormatPlanar)
        return static_cast<std::size_t>(picture.m_bColor ? 3 * w * h / 2 + (w / 2) * h : w * h);
    return static_cast<std::size_t>(5 * w * h / 4 + (w / 2) * (h / 2));
}

// The registry knows the decompressor's user by this pointer, the same one Decode passes to
// Acquire. The call is made even if nothing was ever acquired.
Decoder::~Decoder() { DecompressorRegistry::Instance().Release(this); }

// 704 x 576 gives 2, but 704 x 288 gives 1, because 704 is not below 576: such a picture is
// already short of rows, and halving it again would lose detail.
int Decoder::VerticalStep(bool deinterlace, int width, int height) {
    return deinterlace && width > 640 && static_cast<int64_t>(width) < 2 * static_cast<int64_t>(height) ? 2 : 1;
}

int Decoder::Reduction(bool planes, int width, const QSize& target) {
    if (!planes || target.width() < 1 || target.height() < 1) return 1;
    // Whole division rounds down, so the reduced picture stays at least as wide as the target:
    // 1920 for a target of 700 gives 2, hence 960. Only the width decides.
    return std::max(1, width / target.width());
}

int Decoder::Reduced(int size, int g) {
    // Adding half the divisor before dividing, with everything doubled to stay in whole numbers: 5
    // by 2 is (10 + 2) / 4 = 3.
    return static_cast<int>((2 * static_cast<int64_t>(size) + g) / (2 * static_cast<int64_t>(g)));
}

void Decoder::ReserveCache(std::size_t n) {
    if (n == 0) throw std::invalid_argument("Error create cache buffer. Invalid size = " + std::to_string(n));
    // The cache never shrinks, and growing refills all of it, so every byte stays 128, the neutral
    // chroma value. Growing can move the storage, so pointers taken from it earlier must not be
    // kept.
    if (m_cache.size() < n) m_cache.assign(n, 128);
}

VideoFramePtr Decoder::Decode(VideoFrame* frame) {
    if (!frame) return nullptr;
    if (frame->m_nFormat != VideoFrame::kFormatCompressed) return VideoFramePtr(frame);
    // Acquired at the first compressed frame and kept for later ones; if the registry gives none,
    // the next compressed frame asks again.
    if (!m_pDecompressor) m_pDecompressor = DecompressorRegistry::Instance().Acquire(this);
    if (!m_pDecompressor) return nullptr;
    return m_pDecompressor->Decompress(frame, 0);
}

VideoFramePtr Decoder::DecodeToSample(VideoFrame* frame, render::IMediaSample* sample, bool deinterlace,
                                      const QSize& target) {
    VideoFramePtr d = Decode(frame);
    if (!d || !d->m_pData) {
        LogNoPicture();
        return nullptr;
    }
    // Such a frame's payload is a DecodedPicture record rather than pixels, so the byte count for
    // planes does not apply; its own length check comes further down.
    const bool decodedPicture = d->m_nFormat == kFormatDecodedPicture;
    // A picture smaller than its size says would be read past its end: no picture.
    if (!decodedPicture && (PictureBytes(*d) == 0 || d->m_nDataLen < PictureBytes(*d))) {
        LogNoPicture();
        return nullptr;
    }
    if (!sample) {
        LogNoPicture();
        return d;
    }
    if ((d->m_nFormat == VideoFrame::kFormatPlanar || d->m_nFormat == VideoFrame::kFormatYuv420) && d->m_bColor &&
        sample->AcceptFrame(d)) {
        // The time comes from the frame passed in, not from the decoded one. An accepted frame
        // gets here without deinterlacing or reduction.
        sample->SetTime(FrameTimeMs(*frame));
        return d;
    }
    const int v = VerticalStep(deinterlace, d->m_nWidth, d->m_nHeight);
    if (decodedPicture) {
        const auto* record = reinterpret_cast<const DecodedPicture*>(d->m_pData);
        // The length is tested first, so that no field is read from a payload too short to hold
        // the record. If the test fails nothing is written, but the time is still set and the
        // frame returned.
        if (d->m_nDataLen >= sizeof(DecodedPicture) && record->ready && record->frame)
            ConvertPicture(*record->frame, *sample, v, target);
    } else {
        ConvertPlanes(*d, *sample, v, target);
    }
    sample->SetTime(FrameTimeMs(*frame));
    return d;
}

void Decoder::ConvertPlanes(VideoFrame& picture, render::IMediaSample& sample, int v, const QSize& target) {
    const int w = picture.m_nWidth;
    const int height = picture.m_nHeight;
    const int h = height / v;
    const bool planar = sample.TakesPlanes();
    const int g = Reduction(planar, w, target);
    // Uses the full height, not h: planes lie one after another in the undivided picture,
    // whichever rows are read later.
    const std::size_t area = static_cast<std::size_t>(w) * static_cast<std::size_t>(height);
    const uint8_t* planes[3] = {picture.m_pData, nullptr, nullptr};
    // Stepping v rows at a time is the whole deinterlacing: with v 2 and width 704 the luma stride
    // is 1408, and h is halved to match.
    int strides[3] = {v * w, v * (w / 2), v * (w / 2)};
    if (picture.m_nFormat != VideoFrame::kFormatPlanar) {
        planes[1] = picture.m_pData + area;
        planes[2] = picture.m_pData + 5 * area / 4;
    } else if (picture.m_bColor) {
        // 4:2:2: chroma rows of w/2 for every luma row; every second one serves.
        planes[1] = picture.m_pData + area;
        // Luma takes one area and the first chroma plane half of one, so the second starts at 3/2.
        // With colour off both chroma pointers stay null, which means grey.
        planes[2] = picture.m_pData + 3 * area / 2;
        strides[1] = strides[2] = 2 * v * (w / 2);
    }
    WritePlanes(planes, strides, w, h, sample, planar, g);
}

void Decoder::WritePlanes(const uint8_t* planes[3], int strides[3], int w, int h, render::IMediaSample& sample,
                          bool planar, int g) {
    if (w <= 0 || h <= 0) return;
    // For a 32-bit sample g is 1, as Reduction returns 1 without planes, so the locked size equals
    // the w x h that ConvertYuv writes. Passing a larger g there would overrun the buffer.
    const QSize size(Reduced(w, g), Reduced(h, g));
    BufferLock lock(sample, size, planar);
    if (!lock.Buffer()) return;
    if (planar) {
        // The sample holds Y, then Cr, then Cb.
        const uint8_t* ordered[3] = {planes[0], planes[2], planes[1]};
        const int orderedStrides[3] = {strides[0], strides[2], strides[1]};
        render::CopyPlanes(ordered, orderedStrides, QSize(w, h), lock.Buffer(), lock.Pitch(), size.height(), size);
    } else {
        ConvertYuv(planes, strides, w, h, lock.Buffer(), lock.Pitch());
    }
}

void Decoder::ConvertYuv(const uint8_t* planes[3], int strides[3], int w, int h, uint8_t* buffer, int pitch) {
    if (!planes[1] || !planes[2]) {
        const std::size_t quarter = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) / 4;
        // At least one byte, since ReserveCache throws on 0 and a 1 x 1 picture has a quarter of
        // 0. Both chroma planes can share the block because it is only read, and (w / 2) * (h / 2)
        // never exceeds w * h / 4.
        ReserveCache(std::max<std::size_t>(1, quarter));
        planes[1] = planes[2] = m_cache.data();
        strides[1] = strides[2] = w / 2;
    }
    // The qualifier is needed: a plain ConvertYuv would call this method again.
    filters::ConvertYuv(planes, strides, w, h, buffer, pitch);
}

void Decoder::ConvertPicture(const AVFrame& f, render::IMediaSample& sample, int v, const QSize& target) {
    const int c = f.format;
    const int w = f.width;
    const int h = f.height / v;
    // FFmpeg marks bottom-up pictures with a negative line size; those are left out here along
    // with empty ones.
    if (w <= 0 || h <= 0 || !f.data[0] || f.linesize[0] <= 0) return;
    if (IsPlanarGroup(c)) {
        const bool planar = sample.TakesPlanes();
        const int g = Reduction(planar, w, target);
        // 4:2:2 is read as 4:2:0: every second chroma row.
        const int m = c == AV_PIX_FMT_YUV422P || c == AV_PIX_FMT_YUVJ422P ? 2 : 1;
        const bool grey = c == AV_PIX_FMT_GRAY8 || !f.data[1] || !f.data[2];
        const uint8_t* planes[3] = {f.data[0], grey ? nullptr : f.data[1], grey ? nullptr : f.data[2]};
        // The factors multiply: 4:2:2 with deinterlacing steps four chroma rows at a time, keeping
        // one chroma row for every two luma rows kept.
        int strides[3] = {f.linesize[0] * v, f.linesize[1] * v * m, f.linesize[2] * v * m};
        WritePlanes(planes, strides, w, h, sample, planar, g);
        return;
    }
    // RGB pictures are locked at full size as 32-bit pixels; the target plays no part. The
    // exceptions thrown below still unlock the sample through this object.
    BufferLock lock(sample, QSize(w, h), false);
    uint8_t* buffer = lock.Buffer();
    if (!buffer) return;
    const int pitch = lock.Pitch();
    // Widened before it is multiplied by the row number, so a large picture cannot overflow an int
    // offset.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(f.linesize[0]) * v;
    switch (c) {
        case AV_PIX_FMT_RGB24:
        case AV_PIX_FMT_BGR24: {
            if (f.linesize[0] < 3 * w || pitch < 4 * w) throw std::runtime_error("Error converting BGR24 to RGB32");
            // Output is B,G,R in memory, which BGR24 already matches; RGB24 needs its first and
            // third bytes exchanged.
            const bool swap = c == AV_PIX_FMT_RGB24;
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = f.data[0] + y * stride;
                uint8_t* out = buffer + static_cast<std::ptrdiff_t>(y) * pitch;
                for (int x = 0; x < w; ++x, in += 3, out += 4) {
                    out[0] = swap ? in[2] : in[0];
                    out[1] = in[1];
                    out[2] = swap ? in[0] : in[2];
                    out[3] = 255;
                }
            }
            break;
        }
        case AV_PIX_FMT_GBRP: {
            if (!f.data[1] || !f.data[2] || f.linesize[1] < w || f.linesize[2] < w || f.linesize[0] < w)
                throw std::runtime_error("Error convert from planar to channels format");
            if (pitch < 4 * w) throw std::runtime_error("Error swap channels for RGB32");
            for (int y = 0; y < h; ++y) {
                // FFmpeg stores this format's planes in the order green, blue, red, each with its
                // own line size.
                const uint8_t* g = f.data[0] + y * stride;
                const uint8_t* b = f.data[1] + static_cast<std::ptrdiff_t>(y) * f.linesize[1] * v;
                const uint8_t* r = f.data[2] + static_cast<std::ptrdiff_t>(y) * f.linesize[2] * v;
                uint8_t* out = buffer + static_cast<std::ptrdiff_t>(y) * pitch;
                for (int x = 0; x < w; ++x, out += 4) {
                    out[0] = b[x];
                    out[1] = g[x];
                    out[2] = r[x];
                    out[3] = 0;
                }
            }
            break;
        }
        case AV_PIX_FMT_RGB555LE: {
            // Rows too short end the conversion without an exception and with the buffer
            // unwritten, unlike the two cases above.
            if (f.linesize[0] < 2 * w || pitch < 4 * w) return;
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = f.data[0] + y * stride;
                uint8_t* out = buffer + static_cast<std::ptrdiff_t>(y) * pitch;
                for (int x = 0; x < w; ++x, in += 2, out += 4) {
                    const uint32_t p = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8);
                    // Moves each 5-bit part to the top of its own byte, red in bits 19 to 23,
                    // green in 11 to 15, blue in 3 to 7. White, 0x7FFF, becomes 0x00F8F8F8, so the
                    // brightest level is 248.
                    const uint32_t value = ((p & 0x7C00) << 9) | ((p & 0x03E0) << 6) | ((p & 0x001F) << 3);
                    std::memcpy(out, &value, 4);
                }
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace filters
