/*
 * Decodes single or paired compressed frames into pictures, or cuts them into smaller compressed
 * frames. Decompress checks the size and allocates, DecodeFrame validates, decodes and closes the
 * gaps between reduced planes, and FinishPicture builds the result. ExtractReduced is a second
 * path through the same codec and returns a compressed frame instead. EnsureCodec ties the codec
 * to one stream size, and ExtractionLevel turns the display width into the reduction that both
 * paths pass on.
 */
#include "compress_1/src/wavelet/decompresswavelet35.h"

#include <cstring>

#include "compress_1/src/codecoptions.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"

using wavelet::AllocatorBlock;
using wavelet::ReadHalf;
using wavelet::ReadWord;

namespace {

constexpr uint16_t kGreyFlag = 0x0004;
constexpr uint16_t kPairFlag = 0x0100;

// Reads two bytes at offset 20, so the payload must have at least 22. The 28-byte minimum in
// ExtractReduced covers this.
bool IsPair(const uint8_t* payload) { return (ReadHalf(payload + 20) & kPairFlag) != 0; }

}  // namespace

CDecompressWavelet35::CDecompressWavelet35(int colorFormat) : WaveletDecompressFormat(colorFormat) {}

CDecompressWavelet35::~CDecompressWavelet35() {
    FreeMemory();
    HALVIK_LOG_DETAIL("CDecompressorWavelet35 0x%08X removed", wavelet::AddressWord(this));
}

void CDecompressWavelet35::ReleaseDecoder() { m_pCodec.reset(); }

// Counts down from levels + 1 while the divisor n grows, and stops once the width divided by n is
// below twice the request. For a request of 480, a width of 1920 and 10 levels, 1920 / 2 fails the
// test, 1920 / 3 = 640 passes, and the result is 9.
int CDecompressWavelet35::ExtractionLevel(int requestedWidth, int streamWidth, int levels) {
    const int a = requestedWidth;
    const int f = streamWidth;
    if (a <= 0 || a >= f) return 0;
    int k = levels + 1;
    int n = 1;
    // A request above half the width skips the loop, so k stays at levels + 1 and the last line
    // turns it into 0, full size.
    if (2 * a <= f) {
        while (k > 0) {
            --k;
            ++n;
            if (f / n - a < a) break;
        }
    }
    // Strong reductions are held at 4: a request of 100 from 1920 with 10 levels stops at k = 2
    // and returns 4. With fewer than 4 levels, 4 is out of range and full size is used.
    const int r = k < 4 ? 4 : k;
    return r > levels ? 0 : r;
}

bool CDecompressWavelet35::EnsureCodec(int width, int height) {
    if (m_pCodec && width == m_nStreamWidth && height == m_nStreamHeight) return true;
    m_nStreamWidth = width;
    m_nStreamHeight = height;
    auto next = wavelet::Wavelet3::Create(width, height, m_nColorFormat, 10);
    m_pCodec = std::move(next);
    // After a failed Create the stream size is already updated, but the null codec makes the next
    // call try again instead of taking the early return.
    return m_pCodec != nullptr;
}

// The picture buffer must have room for the full stream size even for a reduced result, because
// the chroma planes are first written at their full-size offsets. Status is set only on success.
bool CDecompressWavelet35::DecodeFrame(VideoFrame* frame, uint8_t* picture, int width, int& status) {
    const uint32_t length = frame->m_nDataLen;
    const uint8_t* payload = frame->m_pData;
    if (length <= 4 || !payload) return false;
    // A record without a size takes that of the last stream. Decompress uses the same fallback to
    // size the buffer, and the two must agree.
    const int w = frame->m_nWidth != 0 ? frame->m_nWidth : m_nStreamWidth;
    const int h = frame->m_nHeight != 0 ? frame->m_nHeight : m_nStreamHeight;
    if (!EnsureCodec(w, h)) return false;

    // The guard and the size are checked before the library sees the frame; the checksum only
    // when asked for.
    if (!wavelet::CheckFrameBounds(payload, length)) return false;
    if (codec::GetCodecCheckOptions().CheckCRC && !wavelet::CheckCRC(payload, length)) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Bad CRC. Camera: %d", frame->m_nChannel);
        return false;
    }
    const uint32_t s1 = ReadWord(payload + 4);
    const int levels = m_pCodec->GetLevels();
    int result = 0;
    const uint8_t* shown = payload;
    if (IsPair(payload)) {
        // Each part is its size word plus 4 bytes long, so sizes of 1000 and 500 put the second
        // part at 1004 and need a length of 1508. The sums are 64-bit so that a huge size word
        // cannot wrap around and pass.
        const uint64_t second = uint64_t{s1} + 4;
        // The second size word is read only when the part's first 8 bytes lie inside the payload;
        // the next test rejects the frame otherwise.
        const uint32_t s2 = second + 8 <= length ? ReadWord(payload + second + 4) : 0;
        if (second + 8 > length || uint64_t{s1} + s2 + 8 != length) {
            HALVIK_LOG_ERROR("[WAVELET][3.5] Bad complex frame size %d (expected %d). Rejected. Camera: %d.\n",
                             static_cast<int>(s1 + s2), static_cast<int>(length - 8), frame->m_nChannel);
            return false;
        }
        if (!wavelet::CheckFrameBounds(payload + second, static_cast<uint32_t>(length - second))) return false;
        const int r = ExtractionLevel(width, m_nStreamWidth, levels);
        // The first frame goes through the codec without a picture, at the same reduction as the
        // second, whose picture is the one shown.
        if (m_pCodec->Decode(payload, nullptr, r) == 0) return false;
        shown = payload + second;
        result = m_pCodec->Decode(shown, picture, r);
    } else {
        if (uint64_t{s1} + 4 != length) {
            HALVIK_LOG_ERROR("[WAVELET][3.5] Bad frame size %d (expected %d). Rejected. Camera: %d.\n",
                             static_cast<int>(s1), static_cast<int>(length - 4), frame->m_nChannel);
            return false;
        }
        const int r = ExtractionLevel(width, m_nStreamWidth, levels);
        result = m_pCodec->Decode(payload, picture, r);
    }
    if (result == 0) return false;
    // The codec returns the width in the low 16 bits and the height in the high 16: 35390400 is
    // 960x540.
    m_nDecodedWidth = result & 0xFFFF;
    m_nDecodedHeight = (result >> 16) & 0xFFFF;
    m_bColor = frame->m_bColor;
    m_bChromaWritten = (ReadHalf(shown + 20) & kGreyFlag) == 0;

    // Wavelet3::Decode leaves reduced chroma planes at their full-size offsets.
    if (m_bChromaWritten && (m_nDecodedWidth != m_nStreamWidth || m_nDecodedHeight != m_nStreamHeight)) {
        const size_t big = static_cast<size_t>(m_nStreamWidth) * m_nStreamHeight;
        const size_t small = static_cast<size_t>(m_nDecodedWidth) * m_nDecodedHeight;
        const size_t bigChroma = m_nColorFormat == -3 ? big / 4 : big / 2;
        // In 4:2:0, going from 1920x1080 to 960x540 gives c = 480 * 270 = 129600. The chroma
        // planes then move from 2073600 to 518400 and from 2592000 to 648000.
        const size_t c = m_nColorFormat == -3 ? static_cast<size_t>(m_nDecodedWidth / 2) * (m_nDecodedHeight / 2)
                                              : static_cast<size_t>(m_nDecodedWidth / 2) * m_nDecodedHeight;
        // The first chroma plane moves first, so the second cannot be written over it while it is
        // still in its old place. Source and target may overlap after a slight reduction, hence
        // memmove.
        std::memmove(picture + small, picture + big, c);
        std::memmove(picture + small + c, picture + big + bigChroma, c);
    }
    status = 0;
    return true;
}

VideoFramePtr CDecompressWavelet35::Decompress(VideoFrame* frame, int width, int& status) {
    if (!frame || frame->m_nFormat != VideoFrame::kFormatCompressed) return nullptr;
    if (codec::GetCodecCheckOptions().CheckInputFrame && !IsBufferReadable(frame->m_pData, frame->m_nDataLen)) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Invalid compressed buffer for frame %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_nFormat=%d",
                         frame->m_sSlaveId.c_str(), frame->m_nChannel, frame->m_nHeight, frame->m_nWidth,
                         frame->m_nFormat);
        return nullptr;
    }
    const int w = frame->m_nWidth != 0 ? frame->m_nWidth : m_nStreamWidth;
    const int h = frame->m_nHeight != 0 ? frame->m_nHeight : m_nStreamHeight;
    if (w <= 0 || h <= 0 || w > wavelet::kMaxSide || h > wavelet::kMaxSide) return nullptr;
    // For colour format 0 a grey record has factor 1 while the buffer keeps room 2, so the factor
    // passed to FinishPicture can be smaller than the allocation.
    const double factor = m_nColorFormat == -3 ? 1.5 : (frame->m_bColor ? 1 : 0) + 1;
    // The library writes chroma whenever the frame carries it, whatever the record's colour
    // flag says, so a 4:2:2 buffer is always large enough for both chroma planes.
    const double room = m_nColorFormat == -3 ? 1.5 : 2.0;
    const auto area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    AllocatorBlock buffer(wavelet::FrameAllocator(), static_cast<uint64_t>(static_cast<double>(area) * room) + 16);
    if (!buffer) return nullptr;
    if (!DecodeFrame(frame, buffer.Get(), width, status)) return nullptr;
    // A grey record, or a frame without chroma planes, shows neutral chroma.
    return FinishPicture(*frame, std::move(buffer), factor, !frame->m_bColor || !m_bChromaWritten, "[WAVELET][3.5] ",
                         ".", status);
}

// Gives a new frame with the reduced data, or wraps the given frame when no codec or no result
// could be made. Malformed sizes give null, as does a pair when the codec has no handle or either
// half cannot be cut.
VideoFramePtr CDecompressWavelet35::ExtractReduced(VideoFrame* frame, int width) {
    const int w = frame->m_nWidth;
    const int h = frame->m_nHeight;
    if (!EnsureCodec(w, h)) return VideoFramePtr(frame);
    const int r = ExtractionLevel(width, m_nStreamWidth, m_pCodec->GetLevels());

    const uint32_t length = frame->m_nDataLen;
    const uint8_t* payload = frame->m_pData;
    if (!payload || length < 28) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Bad frame size %d (expected %d). Rejected. Camera: %d\n", 0,
                         static_cast<int>(length) - 4, frame->m_nChannel);
        return nullptr;
    }
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    const uint32_t s1 = ReadWord(payload + 4);
    AllocatorBlock result;
    uint32_t resultLength = 0;
    if (IsPair(payload)) {
        const uint64_t second = uint64_t{s1} + 4;
        const uint32_t s2 = second + 8 <= length ? ReadWord(payload + second + 4) : 0;
        if (second + 8 > length || uint64_t{s1} + s2 + 8 != length) {
            HALVIK_LOG_ERROR("ERROR: bad complex frame size %d (expected %d). Rejected.\n", static_cast<int>(s1 + s2),
                             static_cast<int>(length - 8));
            return nullptr;
        }
        if (!m_pCodec->HasHandle()) return nullptr;
        uint8_t* first = nullptr;
        const int n1 = m_pCodec->Extract(payload, static_cast<uint32_t>(second), first, r);
        if (n1 == 0) return nullptr;
        uint8_t* next = nullptr;
        const int n2 = m_pCodec->Extract(payload + second, static_cast<uint32_t>(length - second), next, r);
        // The first half is already allocated at this point, so it has to be freed before leaving.
        if (n2 == 0) {
            allocator->Free(first);
            return nullptr;
        }
        // The halves come from the codec as separate blocks and are joined back to back, first one
        // in front, so the result is again a pair. The joined block comes from the frame
        // allocator; both halves go back to the process allocator whether or not the join
        // succeeded.
        AllocatorBlock joined(wavelet::FrameAllocator(), uint64_t(n1) + uint64_t(n2));
        if (!joined) {
            HALVIK_LOG_ERROR("[WAVELET][3.5] Failed to allocate %d bytes for extracted frame. Camera: %d\n", n1 + n2,
                             frame->m_nChannel);
        } else {
            std::memcpy(joined.Get(), first, static_cast<size_t>(n1));
            std::memcpy(joined.Get() + n1, next, static_cast<size_t>(n2));
            result = std::move(joined);
            resultLength = static_cast<uint32_t>(n1 + n2);
        }
        allocator->Free(first);
        allocator->Free(next);
    } else {
        if (uint64_t{s1} + 4 != length) {
            HALVIK_LOG_ERROR("[WAVELET][3.5] Bad frame size %d (expected %d). Rejected. Camera: %d\n", static_cast<int>(s1),
                             static_cast<int>(length - 4), frame->m_nChannel);
            return nullptr;
        }
        if (m_pCodec->HasHandle()) {
            uint8_t* cut = nullptr;
            const int n = m_pCodec->Extract(payload, length, cut, r);
            // A single frame that cannot be cut leaves result empty and falls through to the
            // original frame, unlike a failed half of a pair.
            if (n > 0) {
                AllocatorBlock owned(wavelet::FrameAllocator(), static_cast<uint64_t>(n));
                if (owned) {
                    std::memcpy(owned.Get(), cut, static_cast<size_t>(n));
                    result = std::move(owned);
                    resultLength = static_cast<uint32_t>(n);
                }
                allocator->Free(cut);
            }
        }
    }
    if (!result) return VideoFramePtr(frame);
    VideoFramePtr extracted = wavelet::MakeOwnedFrame(*frame, std::move(result), resultLength);
    // The new frame states the size of the original record, not the reduced size of the data it
    // carries.
    extracted->m_nWidth = w;
    extracted->m_nHeight = h;
    return extracted;
}
