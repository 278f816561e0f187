/*
 * Appends raw pictures to a dump file and starts a new numbered file whenever the size or a chroma
 * divisor changes.
 */
#include "compress_1/src/picturedumper.h"

#include <boost/format.hpp>

namespace codec {

std::string PictureDumper::FileName(int32_t width, int32_t height, int8_t divisorX, int8_t divisorY, int counter) {
    const std::string prefix = (boost::format("chunk-%1%") % counter).str();
    // The casts make the divisors print as numbers, not characters: 640, 480, 2, 2 and counter 0
    // give "640x480_22_chunk-0.yuv".
    return (boost::format("%1%x%2%_%3%%4%_%5%.yuv") % width % height % static_cast<int>(divisorX) %
            static_cast<int>(divisorY) % prefix)
        .str();
}

void PictureDumper::Write(const uint8_t* picture, int32_t width, int32_t height, int8_t divisorX, int8_t divisorY) {
    if (!m_pCurrent || m_pCurrent->m_nWidth != width || m_pCurrent->m_nHeight != height ||
        m_pCurrent->m_nDivisorX != divisorX || m_pCurrent->m_nDivisorY != divisorY) {
        auto next = std::make_unique<DumpFile>();
        next->m_nWidth = width;
        next->m_nHeight = height;
        next->m_nDivisorX = divisorX;
        next->m_nDivisorY = divisorY;
        const int64_t area = static_cast<int64_t>(width) * height;
        int64_t size = area > 0 ? area : 0;
        // Adds two chroma planes: 640x480 with divisors 2 and 2 gives 307200 + 2 * 307200 / 4 =
        // 460800 bytes. A zero divisor means luma only.
        if (divisorX != 0 && divisorY != 0 && size > 0) size += 2 * size / (divisorX * divisorY);
        next->m_nFrameSize = static_cast<uint64_t>(size);
        next->m_sName = FileName(width, height, divisorX, divisorY, m_nCounter);
        auto file = std::make_unique<std::ofstream>(next->m_sName, std::ios::binary | std::ios::trunc);
        // If opening fails, the entry is still kept without a file, so pictures of this format are
        // dropped without a new attempt for each.
        if (file->is_open()) next->m_file = std::move(file);
        m_pCurrent = std::move(next);  // the previous file closes here
        ++m_nCounter;
    }
    if (m_pCurrent->m_file && picture && m_pCurrent->m_nFrameSize) {
        m_pCurrent->m_file->write(reinterpret_cast<const char*>(picture),
                                  static_cast<std::streamsize>(m_pCurrent->m_nFrameSize));
        m_pCurrent->m_file->flush();
    }
}

}  // namespace codec
