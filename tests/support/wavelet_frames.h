#pragma once
// Wavelet frames made with the codec library itself, for the plug-in's tests: stream headers
// written from the layout table, synthetic pictures and their coded frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelplib3.h"

namespace plugintest {

inline void PutHalf(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetWord(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The header the plug-in opens its stream with (levels from the size, the extra level for wide
// pictures, the chroma bit for 4:2:0).
inline std::vector<uint8_t> PluginStreamHeader(int width, int height, bool is420) {
    const uint16_t levels = (width >= 800 && height >= 600) ? 6 : (width >= 640 && height >= 320) ? 5 : 4;
    const uint16_t flags = static_cast<uint16_t>(levels | (height <= width / 2 ? 8 : 0) | (is420 ? 0x10 : 0) | 0x100);
    std::vector<uint8_t> header(64, 0);
    PutWord(header.data(), 0x20CAEC0D);
    PutHalf(header.data() + 4, flags);
    PutHalf(header.data() + 6, static_cast<uint16_t>(width));
    PutHalf(header.data() + 8, static_cast<uint16_t>(width));
    PutHalf(header.data() + 10, static_cast<uint16_t>(height));
    return header;
}

struct Picture {
    int width = 0, height = 0;
    bool is420 = true;
    std::vector<uint8_t> planes[3];  // tight, chroma at width / 2
};

// A moving pattern that the codec keeps well: gradients and a box.
inline Picture MakePicture(int width, int height, bool is420, int index) {
    Picture pic;
    pic.width = width;
    pic.height = height;
    pic.is420 = is420;
    const int cw = width / 2, ch = is420 ? height / 2 : height;
    pic.planes[0].resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool box = x >= (index * 8) % width && x < (index * 8) % width + width / 8 && y > height / 3 &&
                             y < height / 2;
            pic.planes[0][size_t(y) * width + x] = static_cast<uint8_t>(box ? 230 : 16 + (x * 200 / width + y * 30 / height));
        }
    for (int p = 1; p < 3; ++p) {
        pic.planes[p].resize(size_t(cw) * ch);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                pic.planes[p][size_t(y) * cw + x] = static_cast<uint8_t>(p == 1 ? 128 + (x * 60 / cw) - 30 : 100 + y * 50 / ch);
    }
    return pic;
}

// Codes pictures in one stream of the plug-in's header; every `keyInterval`-th is a key frame.
class WaveletEncoder {
public:
    WaveletEncoder(int width, int height, bool is420) : m_nWidth(width), m_nHeight(height), m_bIs420(is420) {
        m_header = PluginStreamHeader(width, height, is420);
        m_pHandle = DLL_VideoOpen(m_header.data());
    }
    ~WaveletEncoder() { DLL_VideoClose(m_pHandle); }
    WaveletEncoder(const WaveletEncoder&) = delete;
    WaveletEncoder& operator=(const WaveletEncoder&) = delete;

    const std::vector<uint8_t>& Header() const { return m_header; }

    std::vector<uint8_t> Encode(const Picture& pic, bool key, unsigned quality = 4) {
        const int cw = m_nWidth / 2, ch = m_bIs420 ? m_nHeight / 2 : m_nHeight;
        // Rows are read at a padded stride for odd level sizes: room for it.
        std::vector<uint8_t> planes[3];
        const int widths[3] = {m_nWidth, cw, cw};
        const int rows[3] = {m_nHeight, ch, ch};
        for (int p = 0; p < 3; ++p) {
            planes[p].assign(size_t(widths[p] + 16) * (rows[p] + 4), 0);
            for (int y = 0; y < rows[p]; ++y)
                std::memcpy(planes[p].data() + size_t(y) * widths[p], pic.planes[p].data() + size_t(y) * widths[p],
                            widths[p]);
        }
        const size_t capacity =
            24 + 4 * (size_t(m_nWidth + 4) * (m_nHeight + 4) + 2 * size_t(cw + 4) * (ch + 4)) + 65536;
        std::vector<uint8_t> frame(capacity, 0);
        std::memset(frame.data(), 0xFF, 4);
        frame[20] = key ? 1 : 0;
        uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        const uint32_t size = DLL_VideoEncode(m_pHandle, ptrs, frame.data(), quality, 32);
        frame.resize(size);
        return frame;
    }

private:
    int m_nWidth, m_nHeight;
    bool m_bIs420;
    std::vector<uint8_t> m_header;
    void* m_pHandle = nullptr;
};

// Two frames in one buffer: the first with the complex flag, the second right behind its
// stated size, as the recorder writes them.
inline std::vector<uint8_t> JoinComplex(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first[21] |= 0x01;  // flag 0x100
    // The buffer is 4 bytes longer than the two stated sizes: the second frame starts 4 bytes
    // behind the first one's stated size.
    const uint32_t n1 = GetWord(first.data() + 4);
    std::vector<uint8_t> out(first.begin(), first.end());
    out.resize(size_t(n1) + 4, 0);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

}  // namespace plugintest
