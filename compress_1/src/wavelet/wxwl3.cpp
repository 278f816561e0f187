/*
 * Wraps the Kelplib codec library, whose entry points are bound at run time, for encoding,
 * decoding and downscaling. The constructor loads the library and prepares a 36-byte stream
 * header, which Encode copies to the front of its output. The codec handle is opened by the first
 * Encode or DecodeScaled and reused until the destructor closes it, so what was set at opening
 * holds for later frames. Extract needs no handle and works on a copy of the frame. Failures are
 * reported as 0, and the lengths returned by Encode and Extract include the four-byte trailer.
 */
#include "compress_1/src/wavelet/wxwl3.h"

#include <cstring>
#include <type_traits>

#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/compressionrates.h"
#include "compress_1/src/wavelet/kelplibapi.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"
#include "misc/files/halvikmisc_library.h"

namespace wavelet {

// Holds the loaded library together with the functions bound from it, so the pointers are kept no
// longer than the library object they came from.
class Kelplib65Binding {
public:
    halvikmisc::Library library;
    WxwlCodecOpenFn open = nullptr;
    WxwlCodecOpenExFn openEx = nullptr;
    WxwlCodecCloseFn close = nullptr;
    WxwlCodecLastErrorFn lastError = nullptr;
    WxwlCodecGetVersionFn getVersion = nullptr;
    WxwlCodecGetDiffFn getDiff = nullptr;
    WxwlCodecDownscaleFn downscale = nullptr;  // optional
    WxwlCodecTruncateFn truncate = nullptr;
    WxwlSetEncDefaultFn setEncDefault = nullptr;
    WxwlCodecEncodeFn encode = nullptr;
    WxwlSetDecDefaultFn setDecDefault = nullptr;
    WxwlCodecDecodeFn decode = nullptr;

    template <class Function>
    bool Bind(Function& slot, const char* name) {
        return library.Bind(slot, name);
    }

    static std::unique_ptr<Kelplib65Binding> Load() {
        auto binding = std::make_unique<Kelplib65Binding>();
        if (!binding->library.Load(LibraryPath(WxWl3::kLibraryFile), {})) return nullptr;
        // Bound outside the chain below, so a library without it still loads; Extract then returns
        // 0.
        binding->Bind(binding->downscale, "DLL_WXWLCodecDownscale");
        // The chain stops at the first name that fails to bind, and the whole binding is then
        // dropped, so other code need not test these pointers one by one.
        const bool all = binding->Bind(binding->open, "DLL_WXWLCodecOpen") &&
                         binding->Bind(binding->openEx, "DLL_WXWLCodecOpenEx") &&
                         binding->Bind(binding->close, "DLL_WXWLCodecClose") &&
                         binding->Bind(binding->lastError, "DLL_WXWLCodecLastError") &&
                         binding->Bind(binding->getVersion, "DLL_WXWLCodecGetVersion") &&
                         binding->Bind(binding->getDiff, "DLL_WXWLCodecGetDiff") &&
                         binding->Bind(binding->truncate, "DLL_WXWLCodecTruncate") &&
                         binding->Bind(binding->setEncDefault, "DLL_WXWLSetEncDefault") &&
                         binding->Bind(binding->encode, "DLL_WXWLCodecEncode") &&
                         binding->Bind(binding->setDecDefault, "DLL_WXWLSetDecDefault") &&
                         binding->Bind(binding->decode, "DLL_WXWLCodecDecode");
        return all ? std::move(binding) : nullptr;
    }
};

// The low three bits are the level count that GetLevels reads back. One short side is enough to
// lower it: 640x360 gives 0x804, and with colour format -3 the result is 0x814, still 4 levels.
uint32_t WxWl3::StreamFlags(int width, int height, int colorFormat) {
    uint32_t flags = 0x805;
    if (width < 320 || height < 240) flags = 0x803;
    else if (width < 640 || height < 480) flags = 0x804;
    if (colorFormat != 0) flags |= 0x10;
    return flags;
}

// A failure leaves an object that IsLoaded and HasHeader describe. The size is stored before the
// alignment check, so a side that is not a multiple of 4 blocks Encode, while DecodeScaled can
// still place its planes.
WxWl3::WxWl3(int width, int height, int colorFormat) {
    m_pLibrary = Kelplib65Binding::Load();
    if (!m_pLibrary) {
        HALVIK_LOG_ERROR("[WXWL] DLL loading failed\n");
        return;
    }
    m_pRates = std::make_unique<CompressionRates65>();
    m_pRates->Load("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\", 2, 25);
    m_nWidth = width;
    m_nHeight = height;
    m_nColorFormat = colorFormat;
    if ((width & 3) != 0 || (height & 3) != 0) {
        HALVIK_LOG_ERROR("[WXWL] bad frame alignment\n");
        return;
    }
    const uint32_t flags = StreamFlags(width, height, colorFormat);
    WriteWord(m_header.data(), kGuard);
    WriteWord(m_header.data() + 4, 0x40000000u);
    m_header[12] = 0x24;
    WriteWord(m_header.data() + 24, flags);
    WriteHalf(m_header.data() + 28, static_cast<uint16_t>(width));
    WriteHalf(m_header.data() + 30, static_cast<uint16_t>(height));
    m_bHasHeader = true;
    HALVIK_LOG_DETAIL("[WXWL] stream header flags (0x%08X)", flags);
}

// Members are destroyed after this body, so the binding is still there for the close call.
WxWl3::~WxWl3() {
    if (m_hCodec && m_pLibrary) m_pLibrary->close(m_hCodec);
}

int WxWl3::GetLevels() { return m_bHasHeader ? static_cast<int>(ReadWord(m_header.data() + 24) & 7) : 0; }

// Planes lie behind each other at the constructor's size, whatever a frame header says. For
// 640x480 the second starts at 307200 and the third at 384000 for format -3, or at 460800
// otherwise. A null picture gives three null planes.
void WxWl3::PointPlanes(uint8_t* picture, uint8_t* planes[3]) const {
    const size_t area = static_cast<size_t>(m_nWidth) * m_nHeight;
    planes[0] = picture;
    planes[1] = picture ? picture + area : nullptr;
    planes[2] = picture ? picture + (m_nColorFormat == -3 ? area * 5 / 4 : area * 3 / 2) : nullptr;
}

// Writes header, coded data and trailer to `output`, which the caller must make large enough, as
// no size is passed in.
int WxWl3::Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) {
    if (!m_bHasHeader || !m_pLibrary) return 0;
    if (!m_hCodec) {
        uint32_t flags = ReadWord(m_header.data() + 24);
        // `colour` counts only in the call that opens the codec; later calls do not look at it.
        // The flag must be in the header before openEx reads it.
        flags = colour == 0 ? (flags | 0x04000000u) : (flags & ~0x04000000u);
        WriteWord(m_header.data() + 24, flags);
        int32_t error = 0;
        m_hCodec = m_pLibrary->openEx(m_header.data(), static_cast<uint16_t>(m_nWidth), &error);
        if (!m_hCodec) {
            HALVIK_LOG_ERROR("[WXWL] initialization failed. err(%d)\n", error);
            return 0;
        }
        // Filled once per handle; each frame then rewrites only the words at 16 and 20.
        m_pLibrary->setEncDefault(m_parameters.data());
    }
    std::memcpy(output, m_header.data(), kWxHeaderSize);
    // The pair bits are cleared in the output copy and only the key frame bit may return, so the
    // stored header stays the same for the next frame.
    uint32_t flags = ReadWord(output + 24) & ~0x03000000u;
    if (keyFrame) flags |= 0x01000000u;
    WriteWord(output + 24, flags);
    m_nFramesSinceKey = keyFrame ? 0 : m_nFramesSinceKey + 1;
    WriteWord(output + 20, static_cast<uint32_t>(m_nFramesSinceKey));
    WriteWord(m_parameters.data() + 16, static_cast<uint32_t>(m_pRates->RateFor(m_nWidth, m_nHeight, level)));
    WriteWord(m_parameters.data() + 20, static_cast<uint32_t>(extra));
    uint8_t* planes[3];
    PointPlanes(picture, planes);
    if (m_pLibrary->encode(m_hCodec, planes[0], planes[1], planes[2], output, m_parameters.data()) <= 0) {
        HALVIK_LOG_ERROR("[WXWL] failed to encode\n");
        return 0;
    }
    // This is the top byte of the length word, so the length is read with a mask: 0x40001388 gives
    // 5000, the trailer goes to offset 5000 and the result is 5004.
    output[7] = 0x40;
    const uint32_t n = ReadWord(output + 4) & 0xFFFFFF;
    WriteTrailer(output + n, m_nColorFormat == -3 ? 0xA6 : 0xA7);
    return static_cast<int>(n + 4);
}

// The reduction argument is ignored; 0 goes on as the requested width.
int WxWl3::Decode(const uint8_t* frame, uint8_t* picture, int) { return DecodeScaled(frame, picture, 0); }

// `picture` must have room for the constructor's full size, because the planes keep their
// full-size offsets even when a smaller scale is decoded.
int WxWl3::DecodeScaled(const uint8_t* frame, uint8_t* picture, int requestedWidth) {
    if (!m_pLibrary) return 0;
    const uint32_t guard = ReadWord(frame);
    if (guard != kGuard) {
        HALVIK_LOG_ERROR("[WXWL] broken frame. Guard(%08X)", guard);
        return 0;
    }
    const uint16_t width = ReadHalf(frame + 28);
    // The first frame's own header opens the codec, so no stream header is needed for decoding.
    if (!m_hCodec) {
        int32_t error = 0;
        m_hCodec = m_pLibrary->openEx(frame, width, &error);
        if (!m_hCodec || error != 0) {
            HALVIK_LOG_ERROR("[WXWL] initialization failed. err(%d)", error);
            return 0;
        }
    }
    uint8_t* planes[3];
    PointPlanes(picture, planes);
    uint8_t parameters[kWxParameterBlockSize] = {};
    m_pLibrary->setDecDefault(parameters);
    // Written after the defaults, which could otherwise overwrite the scale level.
    WriteWord(parameters + 12, static_cast<uint32_t>(ScaleLevelForWidth(width, requestedWidth)));
    return m_pLibrary->decode(m_hCodec, planes[0], planes[1], planes[2], frame, parameters);
}

int WxWl3::Extract(const uint8_t* frame, uint32_t available, uint8_t*& output, int requestedWidth) {
    output = nullptr;
    if (!m_pLibrary || available < kWxHeaderSize + 4) return 0;
    const int s = ScaleLevelForWidth(ReadHalf(frame + 28), requestedWidth);
    // Level 0 means there is nothing to cut; it is answered like a failure, but without a log
    // line.
    if (s == 0 || !m_pLibrary->downscale) return 0;
    const uint32_t n = ReadWord(frame + 4) & 0xFFFFFF;
    // `available` is at least the header plus 4 here, so the subtraction cannot wrap. With 1004
    // bytes available, n may be up to 1000.
    if (n < kWxHeaderSize || n > available - 4) {
        HALVIK_LOG_ERROR("[WXWL] bad frame err(0x%08X)\n", 0u);
        return 0;
    }
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    // The library shrinks the frame in place, so it gets a copy and the caller's frame stays as it
    // was. The old trailer has room but is not copied, as a new one is written at the new end.
    AllocatorBlock copy(allocator, uint64_t{n} + 4);
    if (!copy) {
        HALVIK_LOG_ERROR("[WXWL] failed to allocate %d bytes for extracted frame\n", static_cast<int>(n + 4));
        return 0;
    }
    std::memcpy(copy.Get(), frame, n);
    int32_t error = 0;
    const uint32_t m = m_pLibrary->downscale(copy.Get(), s, &error);
    // m <= n guarantees that the trailer fits into the n + 4 bytes: n = 5000 and m = 1300 put it
    // at 1300 and return 1304.
    if (m >= kWxHeaderSize && error == 0 && m <= n) {
        WriteTrailer(copy.Get() + m, m_nColorFormat == -3 ? 0xA6 : 0xA7);
        // From here the caller must free the block with the process allocator. On the failure path
        // the copy frees itself and `output` stays null.
        output = copy.Release();
        return static_cast<int>(m + 4);
    }
    HALVIK_LOG_ERROR("[WXWL] bad frame err(0x%08X)\n", static_cast<uint32_t>(error));
    return 0;
}

}  // namespace wavelet
