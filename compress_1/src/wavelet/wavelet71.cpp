/*
 * Encodes with the 7.1 wavelet library and manages the handles for encoding, decoding and
 * downscaling. One process-wide binding is filled on first use, and each handle object keeps a
 * pointer to it from Open until its destructor closes the handle. Wavelet71 turns a quality level
 * into a rate and creates its encoder on the first Encode; the encoder keeps a stream header that
 * is copied to the front of each frame. Binding, opening and closing run under CodecLock, while
 * encoding itself does not take it.
 */
#include "compress_1/src/wavelet/wavelet71.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "compress_1/src/wavelet/compressionrates.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"
#include "misc/files/halvikmisc_library.h"

namespace wavelet {

namespace {

// `tried` records that loading was attempted and `bound` that all nine entry points were found, so
// a failed load is not repeated.
struct Binding71 {
    halvikmisc::Library library;
    Kelplib71 entries;
    bool tried = false;
    bool bound = false;
};

// Never destroyed: 7.1 handles may still be closed by objects that outlive every other static
// (a decompressor held in a static), and those closes need the library.
Binding71& State71() {
    alignas(Binding71) static unsigned char storage[sizeof(Binding71)];
    // Placement new into static storage registers no destructor at exit, and the initialisation of
    // a local static runs once even when threads race for it.
    static Binding71* state = ::new (storage) Binding71();
    return *state;
}

// Judged by the stream flags: 0x814 gives 0xAA, while 0x804 and the grey 0x824 give 0xAB.
uint8_t TrailerVersion(uint32_t flags) { return (flags & 0x70) == 0x10 ? 0xAA : 0xAB; }

}  // namespace

std::mutex& Kelplib71::CodecLock() {
    static std::mutex lock;
    return lock;
}

const Kelplib71* Kelplib71::GetLocked() {
    Binding71& state = State71();
    if (!state.tried) {
        // Set before loading, so a failure is final until ResetForTesting. Later calls just log
        // again and return null.
        state.tried = true;
        if (state.library.Load(LibraryPath(kLibraryFile), {})) {
            Kelplib71& e = state.entries;
            state.bound = state.library.Bind(e.openEx, "DLL_WXW3CodecOpenEx") &&
                          state.library.Bind(e.close, "DLL_WXW3CodecClose") &&
                          state.library.Bind(e.setEncDefault, "DLL_WXW3SetEncDefault") &&
                          state.library.Bind(e.encode, "DLL_WXW3CodecEncode") &&
                          state.library.Bind(e.setDecDefault, "DLL_WXW3SetDecDefault") &&
                          state.library.Bind(e.decode, "DLL_WXW3CodecDecode") &&
                          state.library.Bind(e.openDS, "DLL_WXW3CodecOpenDS") &&
                          state.library.Bind(e.downscale, "DLL_WXW3CodecDownscale") &&
                          state.library.Bind(e.closeDS, "DLL_WXW3CodecCloseDS");
        }
    }
    if (!state.bound) {
        HALVIK_LOG_ERROR("[WAVELET71] DLL loading failed\n");
        return nullptr;
    }
    return &state.entries;
}

// Takes CodecLock itself, so the caller must not hold it: the mutex is not recursive. Handles
// should be closed beforehand, because their objects point at these same entries, which become
// null here.
void Kelplib71::ResetForTesting() {
    std::lock_guard<std::mutex> lock(CodecLock());
    Binding71& state = State71();
    state.entries = Kelplib71{};
    state.tried = false;
    state.bound = false;
    state.library.Load("", {});  // drops the loaded module
}

Wavelet71encoder::Wavelet71encoder(int width, int height) : m_nWidth(width), m_nHeight(height) {
    // Widening to size_t before multiplying keeps a large picture from overflowing int.
    // Wavelet71::Encode checks both sides before it constructs this object.
    m_header.assign(kWxHeaderSize + static_cast<size_t>(width) * height * 2, 0);
}

void Wavelet71encoder::Open(uint32_t flags) {
    uint8_t* header = m_header.data();
    WriteWord(header, kGuard);
    WriteWord(header + 4, static_cast<uint32_t>(m_nWidth) * static_cast<uint32_t>(m_nHeight) * 2);
    header[12] = 0x24;
    WriteWord(header + 24, flags);
    WriteHalf(header + 28, static_cast<uint16_t>(m_nWidth));
    WriteHalf(header + 30, static_cast<uint16_t>(m_nHeight));
    // One lock spans binding and opening, as GetLocked requires. If the library or the handle
    // cannot be had, m_hCodec stays null and Encode returns 0.
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary = Kelplib71::GetLocked();
    if (!m_pLibrary) return;
    int32_t error = 0;
    m_hCodec = m_pLibrary->openEx(header, static_cast<uint16_t>(m_nWidth), &error);
    if (!m_hCodec || error != 0) HALVIK_LOG_ERROR("[WAVELET71] initialization failed. err(%d)", error);
}

Wavelet71encoder::~Wavelet71encoder() {
    if (!m_hCodec) return;
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary->close(m_hCodec);
}

// The caller's output needs room for w * h * 2 bytes plus the 4-byte trailer, which for 640x480 is
// 614404 bytes. The per-frame flags are changed in the output copy, not in the stored header.
int Wavelet71encoder::Encode(const uint8_t* picture, uint8_t* output, int rate, int keyFrame) {
    if (m_header.empty()) return 0;
    uint8_t* header = m_header.data();
    const uint32_t w = ReadHalf(header + 28);
    const uint32_t h = ReadHalf(header + 30);
    WriteWord(header + 4, w * h * 2);
    std::memcpy(output, header, kWxHeaderSize);
    uint32_t flags = ReadWord(output + 24) & ~0x03000000u;
    if (keyFrame) flags |= 0x01000000u;
    WriteWord(output + 24, flags);

    uint8_t parameters[kWxParameterBlockSize] = {};
    // The defaults have to be filled in first, or they would overwrite the two words set below.
    if (m_pLibrary) m_pLibrary->setEncDefault(parameters);
    WriteWord(parameters + 20, 3);
    // A key frame uses the rate as given and the others four times that: rate 6 is passed as 6,
    // then as 24. The counter written to the frame is 0 on a key frame and 1, 2, 3 on those after
    // it.
    if (keyFrame) {
        m_nFramesSinceKey = 0;
        WriteWord(parameters + 16, static_cast<uint32_t>(rate));
    } else {
        ++m_nFramesSinceKey;
        WriteWord(parameters + 16, static_cast<uint32_t>(rate * 4));
    }
    WriteWord(output + 20, static_cast<uint32_t>(m_nFramesSinceKey));

    Wxw3Picture descriptor{};
    const size_t area = static_cast<size_t>(w) * h;
    descriptor.planes[0] = const_cast<uint8_t*>(picture);
    // With the grey bit set the chroma pointers stay null from the zeroed descriptor.
    if ((flags & 0x20) == 0) {
        descriptor.planes[1] = const_cast<uint8_t*>(picture) + area;
        descriptor.planes[2] = const_cast<uint8_t*>(picture) + ((flags & 0x70) == 0x10 ? area * 5 / 4 : area * 3 / 2);
    }
    descriptor.values[0] = static_cast<uint16_t>(w);
    descriptor.values[1] = static_cast<uint16_t>(w);
    descriptor.values[2] = static_cast<uint16_t>(h);
    if (!m_hCodec || m_pLibrary->encode(m_hCodec, &descriptor, output, parameters) <= 0) {
        HALVIK_LOG_ERROR("[Wavelet 7.1] failed to encode\n");
        return 0;
    }
    const uint32_t n = ReadWord(output + 4);
    // A length outside the header size and the w * h * 2 limit counts as a failed encode, so the
    // trailer is not written at an offset beyond that room.
    if (n < kWxHeaderSize || n > w * h * 2) {
        HALVIK_LOG_ERROR("[Wavelet 7.1] failed to encode\n");
        return 0;
    }
    WriteTrailer(output + n, TrailerVersion(flags));
    return static_cast<int>(n + 4);
}

void Wavelet71decoder::Open(const uint8_t* frame, uint16_t width) {
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary = Kelplib71::GetLocked();
    if (!m_pLibrary) return;
    int32_t error = 0;
    m_hCodec = m_pLibrary->openEx(frame, width, &error);
    if (!m_hCodec || error != 0) {
        HALVIK_LOG_ERROR("[WAVELET71] initialization failed. err(%d)", error);
        // A handle that came with an error is not used.
        if (m_hCodec) m_pLibrary->close(m_hCodec);
        // Cleared so that the destructor does not close the handle a second time and Handle()
        // shows the failure.
        m_hCodec = nullptr;
    }
}

Wavelet71decoder::~Wavelet71decoder() {
    if (!m_hCodec) return;
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary->close(m_hCodec);
}

void Wavelet71downscaler::Open(const uint8_t* frame) {
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary = Kelplib71::GetLocked();
    if (!m_pLibrary) return;
    int32_t error = 0;
    m_hCodec = m_pLibrary->openDS(frame, m_nLevel, &error);
}

// A downscale handle comes from openDS and goes back through closeDS, not through the close used
// for codec handles.
Wavelet71downscaler::~Wavelet71downscaler() {
    if (!m_hCodec) return;
    std::lock_guard<std::mutex> lock(Kelplib71::CodecLock());
    m_pLibrary->closeDS(m_hCodec);
}

// Grey wins over the chroma format: colour 0 gives 0x824 whatever colorFormat is. Colour with
// format -3 and a variant gives 0x814 | 0x100 = 0x914.
uint32_t Wavelet71::StreamFlags(int colour, int colorFormat, int variant) {
    uint32_t flags = colour == 0 ? 0x824 : (colorFormat == -3 ? 0x814 : 0x804);
    if (variant) flags |= 0x100;
    return flags;
}

Wavelet71::Wavelet71(int width, int height, int variant, int colorFormat)
    : m_nWidth(width), m_nHeight(height), m_nColorFormat(colorFormat), m_nVariant(variant) {
    m_pRates = std::make_unique<CompressionRates71>();
    m_pRates->Load("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Dovetail7.1\\", 2, 50);
    if ((width & 3) != 0) HALVIK_LOG_ERROR("[WAVELET71] bad frame alignment\n");
}

// Defined here because the header only forward-declares CompressionRates71, and unique_ptr needs
// the complete type to delete it.
Wavelet71::~Wavelet71() = default;

// The stream flags are fixed by the `colour` of the first call, since the encoder is opened once.
// An encoder whose Open failed is kept, so later calls return 0 without trying again.
int Wavelet71::Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int) {
    if (!m_pEncoder) {
        if (m_nWidth <= 0 || m_nHeight <= 0 || m_nWidth > kMaxSide || m_nHeight > kMaxSide) return 0;
        m_pEncoder = std::make_unique<Wavelet71encoder>(m_nWidth, m_nHeight);
        m_pEncoder->Open(StreamFlags(colour, m_nColorFormat, m_nVariant));
    }
    const uint8_t* header = m_pEncoder->Header();
    // The size comes from the encoder's header, so the rate matches the 16-bit sides Open wrote
    // there.
    const int rate = m_pRates->RateFor(ReadHalf(header + 28), ReadHalf(header + 30), level);
    return m_pEncoder->Encode(picture, output, rate, keyFrame);
}

}  // namespace wavelet
