#pragma once
// Baseline JPEG encoding of planar pictures through libjpeg-turbo: grey as one component,
// colour as YCbCr 4:2:0 (4:2:2 pictures lose every second chroma row).
#include <cstdint>
#include <vector>

class IppJpegCompressorInterface {
public:
    virtual ~IppJpegCompressorInterface() = default;
    // mode 0 grey, 1 YUV 4:2:0, 2 YUV 4:2:2. The stream's length, or 0 when it does not fit
    // `capacity`. Throws std::logic_error on encoder failures.
    virtual int Compress(int mode, const uint8_t* picture, uint8_t* destination, int capacity, int width, int height,
                         int quality) = 0;
};

class JpegCompressorIpp final : public IppJpegCompressorInterface {
public:
    int Compress(int mode, const uint8_t* picture, uint8_t* destination, int capacity, int width, int height,
                 int quality) override;

    // The quality libjpeg is given: 1 to 100.
    static int ClampQuality(int quality) { return quality < 1 ? 1 : (quality > 100 ? 100 : quality); }

private:
    void Prepare(int mode, int width, int height);

    int m_nMode = -1;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_luma;     // padded copies when the rows cannot be read in place
    std::vector<uint8_t> m_chroma[2];
    std::vector<uint8_t> m_output;   // the encoded stream, kept and enlarged between calls
};
