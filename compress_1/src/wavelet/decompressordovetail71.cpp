/*
 * Decodes a record with one frame or a pair into a picture, and separately makes smaller
 * compressed frames. Decompress checks layout, sizes and chroma flags, allocates the buffer, then
 * runs DecodeScaled once per frame on the same decoder, first frame first. ExtractReduced goes
 * through Downscale, which has its own library object and works on a copy of the frame. The two
 * paths therefore share no library state, only the colour format.
 */
#include "compress_1/src/wavelet/decompressordovetail71.h"

#include <cstring>

#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/compressionrates.h"
#include "compress_1/src/wavelet/wavelet71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "compress_1/src/wavelet/wxframe.h"
#include "log/halviklogger.h"

using wavelet::AllocatorBlock;
using wavelet::ReadHalf;
using wavelet::ReadWord;

namespace {

constexpr uint32_t kGreyFlag71 = 0x20u;

// The grey bit 0x20 lies inside the mask 0x70, so a grey frame is never reported as 4:2:0. That is
// why the layout check in Decompress tests for grey first.
bool Is420(uint32_t flags) { return (flags & 0x70) == 0x10; }

void LogInvalidInput(const VideoFrame& frame) { wavelet::LogInvalidWxInput(frame, "Dovetail 7.1"); }

}  // namespace

CDecompressorDovetail71::CDecompressorDovetail71(int colorFormat) : WaveletDecompressFormat(colorFormat) {}

CDecompressorDovetail71::~CDecompressorDovetail71() {
    FreeMemory();
    HALVIK_LOG_DETAIL("CDecompressorDovetail71 0x%08X removed", wavelet::AddressWord(this));
    m_pDownscaler.reset();
}

// The downscaler stays: it serves Extract, not the pictures.
void CDecompressorDovetail71::ReleaseDecoder() { m_pDecoder.reset(); }

// Decodes one frame, taking its size and flags from the frame's own header. A null picture leaves
// all plane pointers null, which is how the first frame of a pair is run. Results above 0 mean
// success; a broken guard or a decoder without a handle gives 0.
int CDecompressorDovetail71::DecodeScaled(const uint8_t* frame, uint8_t* picture, int width) {
    if (ReadWord(frame) != wavelet::kGuard) {
        HALVIK_LOG_ERROR("[WAVWLET71] broken frame.");
        return 0;
    }
    const int w = ReadHalf(frame + 28);
    const int h = ReadHalf(frame + 30);
    // A decoder is opened from one frame header for one size, so a change in either dimension
    // needs a new one.
    if (w != m_nStreamWidth || h != m_nStreamHeight) m_pDecoder.reset();
    if (!m_pDecoder) {
        m_pDecoder = std::make_unique<wavelet::Wavelet71decoder>();
        m_pDecoder->Open(frame, static_cast<uint16_t>(w));
        m_nStreamWidth = w;
        m_nStreamHeight = h;
    }
    if (!m_pDecoder->Handle()) return 0;
    const uint32_t flags = ReadWord(frame + 24);
    const size_t area = static_cast<size_t>(w) * h;
    wavelet::Wxw3Picture descriptor{};
    if (picture) {
        descriptor.planes[0] = picture;
        descriptor.planes[1] = picture + area;
        // The first chroma plane takes a quarter of the luma area in 4:2:0 and half in 4:2:2. For
        // 640x480 the second one thus starts at 384000 or at 460800.
        descriptor.planes[2] = picture + (Is420(flags) ? area * 5 / 4 : area * 3 / 2);
    }
    uint8_t parameters[wavelet::kWxParameterBlockSize] = {};
    m_pDecoder->Library()->setDecDefault(parameters);
    // The scale level goes in after setDecDefault, so that the library's defaults cannot overwrite
    // it.
    wavelet::WriteWord(parameters + 12, static_cast<uint32_t>(wavelet::ScaleLevelForWidth(w, width)));
    return m_pDecoder->Library()->decode(m_pDecoder->Handle(), &descriptor, frame, parameters);
}

// On success, output receives a block from the process allocator that the caller then owns, and
// the result is its length with the 4-byte trailer. Otherwise output stays null and the result is
// 0, also when the requested width calls for no halving.
int CDecompressorDovetail71::Downscale(const uint8_t* frame, uint32_t available, uint8_t*& output, int width) {
    output = nullptr;
    const int s = wavelet::ScaleLevelForWidth(ReadHalf(frame + 28), width);
    if (s == 0) return 0;
    // The level is fixed when a downscaler is built, so another display width may need a new
    // object.
    if (m_pDownscaler && m_pDownscaler->Level() != s) m_pDownscaler.reset();
    if (!m_pDownscaler) {
        m_pDownscaler = std::make_unique<wavelet::Wavelet71downscaler>(s);
        m_pDownscaler->Open(frame);
    }
    const uint32_t n = ReadWord(frame + 4);
    // The test for available below 4 has to come before the subtraction, which is unsigned: 3 - 4
    // would wrap to 4294967295 and let any n pass.
    if (n < wavelet::kWxHeaderSize || available < 4 || n > available - 4) {
        HALVIK_LOG_ERROR("[WAVELET71] bad frame err\n");
        return 0;
    }
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    // The library writes into the frame it is given, while the source is const, so it gets a copy.
    // The 4 extra bytes hold the trailer even when the result is as long as the input, since m is
    // at most n.
    AllocatorBlock copy(allocator, uint64_t{n} + 4);
    if (!copy) {
        HALVIK_LOG_ERROR("[WAVELET71] failed to allocate %d bytes for extracted frame\n", static_cast<int>(n + 4));
        return 0;
    }
    std::memcpy(copy.Get(), frame, n);
    if (m_pDownscaler->Handle()) {
        int32_t error = 0;
        const uint32_t m = m_pDownscaler->Library()->downscale(m_pDownscaler->Handle(), copy.Get(), &error);
        // A length that comes with an error is not trusted.
        if (m >= wavelet::kWxHeaderSize && m <= n && error == 0) {
            wavelet::WriteTrailer(copy.Get() + m, m_nColorFormat == -3 ? 0xAA : 0xAB);
            output = copy.Release();
            return static_cast<int>(m + 4);
        }
    }
    HALVIK_LOG_ERROR("[WAVELET71] bad frame err\n");
    return 0;
}

VideoFramePtr CDecompressorDovetail71::Decompress(VideoFrame* frame, int width, int& status) {
    if (!frame || frame->m_nDataLen <= 4 || !frame->m_pData) return nullptr;
    const uint8_t* payload = frame->m_pData;
    const uint32_t length = frame->m_nDataLen;
    wavelet::WxPayload layout;
    wavelet::WxPayloadFault fault;
    if (!wavelet::ReadWxLayout(*frame, true, "Dovetail 7.1", layout, fault)) return nullptr;
    const int w = layout.width;
    const int h = layout.height;
    const bool grey = (layout.shownFlags & kGreyFlag71) != 0;
    const bool firstGrey = (layout.flags & kGreyFlag71) != 0;
    // Chroma is laid out by the frame's bits: they must fit the buffer this colour format gets.
    const bool layoutFits = (grey || Is420(layout.shownFlags) == (m_nColorFormat == -3)) &&
                            (firstGrey || Is420(layout.flags) == (m_nColorFormat == -3));
    // Only the width must be a multiple of four here; the 6.5 decompressor asks it of the height
    // as well.
    if (w < 1 || h < 1 || w > wavelet::kMaxSide || h > wavelet::kMaxSide || (w & 3) != 0 || !layoutFits) {
        LogInvalidInput(*frame);
        return nullptr;
    }
    if (RejectWxSize(fault, layout, length)) return nullptr;
    // The 4:2:2 factor does not depend on the record's colour flag, so one value serves both the
    // allocation and FinishPicture. A 640x480 picture in 4:2:0 takes 460800 + 16 bytes.
    const double factor = m_nColorFormat == -3 ? 1.5 : 2.0;
    const auto area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint64_t size = static_cast<uint64_t>(static_cast<double>(area) * factor) + 16;
    AllocatorBlock buffer(wavelet::FrameAllocator(), size);
    if (!buffer) {
        HALVIK_LOG_ERROR("Failed to allocate %d bytes for decompressed frame, chan=%d, ver=Dovetail 7.1",
                         static_cast<int>(size), frame->m_nChannel);
        return nullptr;
    }
    m_bColor = frame->m_bColor;
    // Decodes the library reports as failed drop the frame rather than show stale memory.
    if (layout.pair && DecodeScaled(payload, nullptr, width) <= 0) return nullptr;
    const uint8_t* shown = layout.pair ? payload + layout.secondOffset : payload;
    if (DecodeScaled(shown, buffer.Get(), width) <= 0) return nullptr;
    // DecodeScaled sets the plane pointers at full-size offsets even when a reduced picture is
    // asked for, so the planes are packed before FinishPicture gets the buffer.
    PackReducedPicture(buffer.Get(), w, h, width, !grey);
    // A grey 7.1 stream always comes as 4:2:2 (its header says grey), so a 4:2:0 frame of a grey
    // record still carries the chroma the library wrote; only 4:2:2 room is made neutral.
    return FinishPicture(*frame, std::move(buffer), factor, (m_nColorFormat == 0 && !frame->m_bColor) || grey, "",
                         ", ver=Dovetail 7.1", status);
}

VideoFramePtr CDecompressorDovetail71::ExtractReduced(VideoFrame* frame, int width) {
    // Downscale picks the level from the width in each piece's own header, not from the record's
    // size fields.
    return wavelet::ExtractWxPieces(frame, true, [&](const uint8_t* piece, uint32_t room, uint8_t*& output) {
        return Downscale(piece, room, output, width);
    });
}
