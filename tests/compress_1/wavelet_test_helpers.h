#pragma once
// Helpers of the wavelet and compressor tests: test pictures from ffmpeg, the fake libraries'
// call records, frames built from compressor output.
#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "compress_1/src/compressor/compressor.h"
#include "misc/files/halvikmisc_library.h"

namespace wavelettest {

// A planar picture from ffmpeg's test source ("yuv420p", "yuv422p" or "gray").
inline std::vector<uint8_t> TestPicture(const std::string& dir, int width, int height, const std::string& format,
                                        const std::string& source = "testsrc") {
    const std::string path = dir + "/src_" + std::to_string(width) + "x" + std::to_string(height) + format + ".yuv";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i " + source + "=size=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":rate=25 -frames:v 1 -pix_fmt " + format +
                                " -f rawvideo " + path;
    if (codectest::Run(command) != 0) return {};
    const std::string bytes = codectest::ReadText(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
}

// A compressed frame holding the compressor's last output.
inline VideoFramePtr FrameFromOutput(const CCompressor& compressor, int length, int width, int height, bool colour,
                                     int channel = 3) {
    std::vector<uint8_t> payload(compressor.GetOutputBuffer(), compressor.GetOutputBuffer() + length);
    VideoFramePtr frame = codectest::CompressedFrame(payload, channel);
    frame->m_nWidth = width;
    frame->m_nHeight = height;
    frame->m_bColor = colour;
    return frame;
}

// The test-only folder of the 6.5 and 7.1 stand-ins.
inline std::string FakeKelplibFolder() { return HALVIK_FAKE_KELPLIB_DIR; }

// The call record of a fake wavelet library: a bare 6.5 or 7.1 name in the stand-ins' folder,
// any other path below the program folder.
class FakeLibrary {
public:
    explicit FakeLibrary(const std::string& file) {
        const bool standIn = file == "Kelplib7_64.so" || file == "Kelplib3S140321.so";
        m_library.Load((standIn ? FakeKelplibFolder() : codectest::BinDir()) + "/" + file, {});
        try {
            if (m_library.Module().is_loaded()) {
                m_query = &m_library.Module().get<int(const char*)>("FakeKelp_Query");
                m_set = &m_library.Module().get<void(const char*, int)>("FakeKelp_Set");
            }
        } catch (const std::exception&) {
        }
    }
    bool Loaded() const { return m_query && m_set; }
    int Query(const char* what) const { return m_query ? m_query(what) : -1; }
    void Set(const char* what, int value) const {
        if (m_set) m_set(what, value);
    }

private:
    halvikmisc::Library m_library;
    int (*m_query)(const char*) = nullptr;
    void (*m_set)(const char*, int) = nullptr;
};

}  // namespace wavelettest
