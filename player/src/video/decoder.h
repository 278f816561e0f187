#pragma once
// Turns a frame into a picture inside a media sample: compressed frames through the decoder's own
// decompressor, then 4:2:0 planes (or a picture the file reader decoded) into 32-bit pixels, or
// into planes for samples that convert them themselves, reduced to a whole fraction when the
// tile is smaller than the picture.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QSize>

#include "client/videofrm.h"

class CDecompressor;
struct AVFrame;
namespace render {
class IMediaSample;
}

namespace filters {

class Decoder {
public:
    // m_nFormat of a picture the file reader decoded (its payload is a DecodedPicture).
    static constexpr int32_t kFormatDecodedPicture = 10000;

    Decoder() = default;
    virtual ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Null for no frame or a frame that does not decompress; a frame that is not compressed
    // comes back with one more reference.
    VideoFramePtr Decode(VideoFrame* frame);
    // Decodes and writes the picture into the sample; returns the decoded frame. A target with a
    // side below 1 means none.
    VideoFramePtr DecodeToSample(VideoFrame* frame, render::IMediaSample* sample, bool deinterlace,
                                 const QSize& target);

    // 2 (every second row) when deinterlacing a picture wider than 640 and narrower than twice its height.
    static int VerticalStep(bool deinterlace, int width, int height);
    // The whole reduction factor for a planar sample: width / target width, at least 1.
    static int Reduction(bool planes, int width, const QSize& target);
    // w / g rounded to the nearest whole number, halves up.
    static int Reduced(int size, int g);

    // Grows the cache to n bytes of 128; n 0 throws std::invalid_argument.
    void ReserveCache(std::size_t n);
    const std::vector<uint8_t>& Cache() const { return m_cache; }

private:
    void ConvertPlanes(VideoFrame& picture, render::IMediaSample& sample, int v, const QSize& target);
    void ConvertPicture(const AVFrame& f, render::IMediaSample& sample, int v, const QSize& target);
    // Y, Cb, Cr; null chroma planes give grey.
    void ConvertYuv(const uint8_t* planes[3], int strides[3], int w, int h, uint8_t* buffer, int pitch);
    // Planes in the order Y, Cb, Cr (and their strides) into a locked planar or 32-bit buffer.
    void WritePlanes(const uint8_t* planes[3], int strides[3], int w, int h, render::IMediaSample& sample,
                     bool planar, int g);

    std::shared_ptr<CDecompressor> m_pDecompressor;
    std::vector<uint8_t> m_cache;
};

// The bytes a decompressor picture of this size and format must hold; 0 when it cannot be one.
std::size_t PictureBytes(const VideoFrame& picture);

}  // namespace filters
