#pragma once
// Writes the raw pictures handed to the compressor into numbered files in the current folder,
// for diagnosis ("DumpYUV").
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace codec {

class PictureDumper {
public:
    // Divisors 0 and 0 for grey pictures; 2 and 2 or 2 and 1 for colour.
    void Write(const uint8_t* picture, int32_t width, int32_t height, int8_t divisorX, int8_t divisorY);

    // Name the next file would get for these values and the files started so far.
    static std::string FileName(int32_t width, int32_t height, int8_t divisorX, int8_t divisorY, int counter);

private:
    struct DumpFile {
        uint64_t m_nFrameSize = 0;
        std::string m_sName;
        int32_t m_nWidth = 0;
        int32_t m_nHeight = 0;
        int8_t m_nDivisorX = 0;
        int8_t m_nDivisorY = 0;
        std::unique_ptr<std::ofstream> m_file;  // null when opening failed
    };

    std::unique_ptr<DumpFile> m_pCurrent;
    int m_nCounter = 0;
};

}  // namespace codec
