#pragma once
// Compresses one planar picture into a frame payload with its codec trailer: MJPEG, MPEG-4,
// PNG (luma only) or a wavelet generation. Keeps its encoder while the picture's size, colour,
// layout and the level stay the same.
#include <cstdint>
#include <memory>
#include <string>

#include "compress_1/src/picturedumper.h"
#include "compress_1/src/wavelet/waveletsupport.h"

namespace wavelet {
class Wavelet;
}
class Mpeg4Encoder;
class IppJpegCompressorInterface;

class CCompressor {
public:
    // The code from the name ("MJPEG" 55, "MPEG4" 56, "Dovetail 3.5" and "Dovetail" 110).
    CCompressor(uint8_t flags, const std::string& name);
    explicit CCompressor(int code);
    virtual ~CCompressor();
    CCompressor(const CCompressor&) = delete;
    CCompressor& operator=(const CCompressor&) = delete;

    // picture: luma, then for colour two chroma planes of (width/2) x (height/2) (layout 1) or
    // (width/2) x height (other layouts); odd sizes round the chroma planes up, as planar YUV
    // files have them. The payload length in GetOutputBuffer(), or 0.
    int DoCompress(uint8_t* picture, int level, int width, int height, int colour, int extra, int key, int layout,
                   int reserved);
    // Valid until the next DoCompress.
    const uint8_t* GetOutputBuffer() const { return m_output.Get(); }
    int GetCode() const { return m_nCode; }

    // 0 for any other name.
    static int GetCompressorVersion(const std::string& name);
    // MJPEG quality of a level (levels below 0 count as 0, above 5 as 5).
    static int MjpegQuality(int level);

private:
    void CommonSetup();
    void Release();
    void Setup();
    int Compress(uint8_t* picture, int level, int extra, int key, bool renewed);
    int CompressPng(const uint8_t* picture);
    uint64_t Capacity() const;

    int m_nCode = 0;
    bool m_bWavelet = false;
    uint8_t m_nFlags = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nColour = 0;
    int m_nLevel = 0;
    int m_nColorFormat = 0;
    bool m_bConfigured = false;
    std::unique_ptr<wavelet::Wavelet> m_pWavelet;
    std::unique_ptr<Mpeg4Encoder> m_pMpeg4;
    std::unique_ptr<IppJpegCompressorInterface> m_pJpeg;
    wavelet::AllocatorBlock m_output;
    uint64_t m_nOutputSize = 0;
    wavelet::AllocatorBlock m_pngBuffer;
    codec::PictureDumper m_dumper;
};
