/*
 * Turns one picture into a tagged payload by routing it, according to a numeric code, to libpng,
 * the JPEG or MPEG-4 encoder, or a wavelet encoder. The constructors settle the code; DoCompress
 * then checks its input, rebuilds encoder and buffers through Release and Setup when the picture's
 * shape or level changes, and hands over to Compress. The encoders all write into the shared
 * m_output block, which the next call overwrites or replaces. Exceptions thrown during encoding
 * end in DoCompress, which logs them and returns 0.
 */
#include "compress_1/src/compressor/compressor.h"

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <exception>

#include <png.h>

#include "compress_1/src/compressor/jpegcompressor.h"
#include "compress_1/src/compressor/mpeg4encoder.h"
#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "compress_1/src/wavelet/wavelet71.h"
#include "compress_1/src/wavelet/wxwl3.h"
#include "log/halviklogger.h"
#include "misc/files/properties.h"

namespace {

constexpr int kMjpeg = 55;
constexpr int kMpeg4 = 56;
constexpr int kPng = 58;
constexpr int kMaxSide = 12288;

// Shared by every compressor in the process: each constructor reads the setting again, so the one
// built last decides for all of them.
std::atomic<bool> g_dumpPictures{false};

struct QualityTable {
    int values[6];
};

// The table is read from the configuration once per process, on first use, and the static
// initialisation is thread-safe. Values edited afterwards take effect only after a restart.
const QualityTable& MjpegQualities() {
    static const QualityTable table = [] {
        QualityTable read{};
        properties::ReadWriteConfig key("SOFTWARE\\Halvik\\Sentara\\Video\\MJPEG");
        for (int i = 0; i < 6; ++i) {
            const std::string name = "quality_" + std::to_string(i);
            // The fallbacks run 120, 100, 80, 60, 40, 20 for levels 0 to 5, so a higher level
            // means lower quality. 120 is more than libjpeg takes; JpegCompressorIpp clamps it to
            // 100.
            const int fallback = (600 - 100 * i) / 5;
            const int value = key.HasValue(name) ? key.GetInt(name, fallback) : fallback;
            // Writing the fallback back makes a missing entry appear in the configuration, where
            // it can then be edited.
            if (value == fallback) key.SetInt(name, fallback);
            read.values[i] = value;
        }
        return read;
    }();
    return table;
}

// libpng writes through this into the output buffer; a write past the end fails the encode.
struct PngSink {
    uint8_t* data;
    uint64_t capacity;
    uint64_t used;
};

void PngWrite(png_structp png, png_bytep bytes, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in WritePng, so the copy below runs
    // only when the bytes fit.
    if (sink->used + length > sink->capacity) png_error(png, "output full");
    std::memcpy(sink->data + sink->used, bytes, length);
    sink->used += length;
}

// The sink is plain memory, so there is nothing to flush.
void PngFlush(png_structp) {}

// 0 on any libpng error. Nothing with a destructor lives across its longjmp.
uint64_t WritePng(const uint8_t* luma, int width, int height, uint8_t* output, uint64_t capacity) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    // libpng keeps a pointer to this local, so it has to outlive every write call below.
    PngSink sink{output, capacity, 0};
    // Has to be armed before the calls below, because libpng's default error handler jumps here.
    // png and info are not assigned after this point, so their values are still valid when the
    // jump arrives.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(luma + static_cast<size_t>(y) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return sink.used;
}

}  // namespace

// Names must match exactly. A result of 0 does not stop construction: CommonSetup then takes the
// code from the configuration.
int CCompressor::GetCompressorVersion(const std::string& name) {
    if (name == "MJPEG") return kMjpeg;
    if (name == "MPEG4") return kMpeg4;
    if (name == "Dovetail 3.5" || name == "Dovetail") return 110;
    return 0;
}

int CCompressor::MjpegQuality(int level) {
    const int index = level < 0 ? 0 : (level > 5 ? 5 : level);
    return MjpegQualities().values[index];
}

CCompressor::CCompressor(uint8_t flags, const std::string& name) : m_nCode(GetCompressorVersion(name)), m_nFlags(flags) {
    CommonSetup();
}

CCompressor::CCompressor(int code) : m_nCode(code), m_nFlags(0) { CommonSetup(); }

CCompressor::~CCompressor() { Release(); }

void CCompressor::CommonSetup() {
    // Must come before the remapping below, so that a configured 122 or 124 is turned into 110 as
    // well.
    if (m_nCode == 0) m_nCode = properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Video").GetInt("CompressorVersion", 110);
    if (m_nCode == 122 || m_nCode == 124) m_nCode = 110;
    HALVIK_LOG_DETAIL("Creating compressor ver %d...", m_nCode);
    g_dumpPictures = properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Debug").GetInt("DumpYUV", 0) != 0;
    // Also true for 55, 56 and 58; Setup and Compress sort those codes out before they look at
    // this flag.
    m_bWavelet = m_nCode > 32;
}

// m_pJpeg is left alone: JpegCompressorIpp adapts to a new size by itself, so it survives a change
// of picture shape.
void CCompressor::Release() {
    m_pWavelet.reset();
    m_pMpeg4.reset();
    m_output.Reset();
    m_nOutputSize = 0;
    m_pngBuffer.Reset();
}

// Twice the luma area for grey and four times for colour 1: 640 x 480 gives 614400 or 1228800
// bytes. The operands are widened first so that the product is formed in 64 bits.
uint64_t CCompressor::Capacity() const {
    return static_cast<uint64_t>(m_nColour + 1) * static_cast<uint64_t>(m_nWidth) * static_cast<uint64_t>(m_nHeight) * 2;
}

void CCompressor::Setup() {
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    const uint64_t area = static_cast<uint64_t>(m_nWidth) * static_cast<uint64_t>(m_nHeight);
    // The extra 1024 bytes lie beyond the limit given to the encoders, which leaves CompressPng
    // room for its trailer.
    uint64_t outputSize = Capacity() + 1024;
    if (m_nCode == kPng) {
        m_pngBuffer = wavelet::AllocatorBlock(allocator, 3 * area + 1024);
        if (!m_pngBuffer) HALVIK_LOG_ERROR("CCompressor::Init error: %s", "std::bad_alloc");
    } else if (m_nCode == kMpeg4) {
        m_pMpeg4 = std::make_unique<Mpeg4Encoder>();
        // A failed Open drops the encoder, and Compress then returns 0 for every picture until the
        // next Setup.
        if (!m_pMpeg4->Open(m_nWidth, m_nHeight, m_nLevel, m_nColour == 0 ? 0 : (m_nColorFormat == -3 ? 1 : 2)))
            m_pMpeg4.reset();
    } else if (m_nCode != kMjpeg && m_bWavelet) {
        const int h = m_nCode - 100;
        if (h < 12) {
            // Code 110 gives h = 10. With layout 1 the colour format is -3 and the mode stays 10;
            // with other layouts it is 0 and the mode becomes 11.
            const int mode = h == 10 && m_nColorFormat == 0 ? 11 : h;
            m_pWavelet = wavelet::Wavelet3::Create(m_nWidth, m_nHeight, m_nColorFormat, mode);
            // The library is given no capacity; the buffer holds the most it may write.
            const uint64_t worst = wavelet::Wavelet3::WorstCaseFrameBytes(m_nWidth, m_nHeight, m_nColorFormat);
            if (worst > outputSize) outputSize = worst;
        } else if (h < 20) {
            m_pWavelet = std::make_unique<wavelet::WxWl3>(m_nWidth, m_nHeight, m_nColorFormat);
        } else if (h == 22 || h == 23 || h == 24) {
            m_pWavelet = std::make_unique<wavelet::Wavelet71>(m_nWidth, m_nHeight, h == 24 ? 1 : 0, m_nColorFormat);
        }
    }
    m_output = wavelet::AllocatorBlock(allocator, outputSize);
    m_nOutputSize = m_output ? outputSize : 0;
    if (m_nCode != kMjpeg) HALVIK_LOG_DETAIL("Created compressor ver(%d)", m_nCode);
}

int CCompressor::DoCompress(uint8_t* picture, int level, int width, int height, int colour, int extra, int key,
                            int layout, int) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || !picture) return 0;
    try {
        if (g_dumpPictures) {
            // The pair passed to the dumper is 0,0 for grey, 2,2 for colour in layout 1 and 2,1
            // for colour in other layouts.
            const int8_t x = colour == 0 ? 0 : 2;
            const int8_t y = colour == 0 ? 0 : (layout == 1 ? 2 : 1);
            m_dumper.Write(picture, width, height, x, y);
        }
        const int colorFormat = layout == 1 ? -3 : 0;
        bool renewed = false;
        // Any difference here discards the encoder together with its history, so even a change of
        // level alone starts a new sequence.
        if (!m_bConfigured || width != m_nWidth || height != m_nHeight || colour != m_nColour || level != m_nLevel ||
            colorFormat != m_nColorFormat) {
            m_nWidth = width;
            m_nHeight = height;
            m_nColour = colour;
            m_nLevel = level;
            m_nColorFormat = colorFormat;
            m_bConfigured = true;
            // Releasing first means the old and new buffers are never held at the same time.
            Release();
            Setup();
            renewed = true;
        }
        if (!m_output) return 0;
        return Compress(picture, level, extra, key, renewed);
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("CCompressor::DoCompress ERROR: %s", error.what());
    } catch (...) {
        HALVIK_LOG_ERROR("[COMPRESS] Failed to compress image.");
    }
    return 0;
}

int CCompressor::CompressPng(const uint8_t* picture) {
    if (!m_pngBuffer) return 0;
    const size_t area = static_cast<size_t>(m_nWidth) * m_nHeight;
    std::memcpy(m_pngBuffer.Get(), picture, area);
    const uint64_t capacity = Capacity();
    const uint64_t length = WritePng(m_pngBuffer.Get(), m_nWidth, m_nHeight, m_output.Get(), capacity);
    if (length == 0) return 0;
    // WritePng stops at Capacity(), and m_output is 1024 bytes larger, so the three tag bytes fit
    // even behind a stream that fills the limit.
    std::memcpy(m_output.Get() + length, "PNG", 3);
    return static_cast<int>(length + 3);
}

int CCompressor::Compress(uint8_t* picture, int level, int extra, int key, bool renewed) {
    const uint64_t capacity = Capacity();
    switch (m_nCode) {
        case kMjpeg: {
            const int quality = MjpegQuality(level);
            // Created on the first picture rather than in Setup, then kept for the life of the
            // compressor.
            if (!m_pJpeg) {
                m_pJpeg = std::make_unique<JpegCompressorIpp>();
                HALVIK_LOG_DETAIL("%s", "Created compressor ver(55)");
            }
            const int mode = m_nColour == 0 ? 0 : (m_nColorFormat == -3 ? 1 : 2);
            // Room is kept for the four-byte tag behind the stream.
            const int room = capacity - 4 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity - 4);
            const int length = m_pJpeg->Compress(mode, picture, m_output.Get(), room, m_nWidth, m_nHeight, quality);
            if (length == 0) return 0;
            std::memcpy(m_output.Get() + length, "JPEG", 4);
            return length + 4;
        }
        case kMpeg4:
            return m_pMpeg4 ? m_pMpeg4->Encode(picture, m_output.Get(), capacity) : 0;
        case kPng:
            return CompressPng(picture);
        default:
            break;
    }
    if (m_bWavelet && m_pWavelet) {
        // Flags of 0, which the constructor taking a code always sets, make every picture a key
        // frame. Otherwise the caller's key counts, except right after a rebuild, when the new
        // encoder has no earlier picture to refer to.
        const int keyFrame = m_nFlags == 0 || renewed ? 1 : key;
        return m_pWavelet->Encode(picture, m_output.Get(), level, m_nColour, keyFrame, extra);
    }
    return 0;
}
