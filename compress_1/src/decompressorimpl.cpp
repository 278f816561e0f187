/*
 * Runs a frame through a series of checks and ends without a picture on each path; what differs is
 * the status. It becomes 0 for codes that belong to other decoders and for frames that pass all
 * the checks, and keeps the caller's value on a refusal. The object holds no state between frames.
 */
#include "compress_1/src/decompressorimpl.h"

#include <cstdint>

#include "compress_1/src/codecoptions.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/processallocator.h"
#include "log/halviklogger.h"
#include "platform/threads/thread_id.h"

namespace {

// Drops the high half of a 64-bit address: 0x7F12ABCD0010 prints as 0xABCD0010, the same form as
// the creation line, so the two can be matched in the log.
unsigned AddressWord(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void LogFreeMemory(const void* self) {
    HALVIK_LOG_INFO("FREEMEMORY in Decompressor (0x%08x) by thread %04d\n", AddressWord(self),
                    static_cast<int>(linuxhost::CurrentThreadId()));
}

bool BelongsElsewhere(int code) {
    return (code >= 55 && code <= 99) || code == 118 || code == 119 || code == 122 || code == 123;
}

// Bytes per pixel of the picture the old decoders produced.
double PictureFactor(const VideoFrame& frame, int code) {
    const bool packedCode = (code >= 100 && code <= 105) || code == 108 || code == 111 || code == 115 ||
                            code == 117 || code == 121;
    // Colour with code 30 gives 1.5, colour with code 100 gives 2, and grey gives 1 whatever the
    // code.
    if (frame.m_bColor && !packedCode && code >= 29) return 1.5;
    return (frame.m_bColor ? 1 : 0) + 1;
}

}  // namespace

CDecompressorImpl::~CDecompressorImpl() {
    LogFreeMemory(this);
    HALVIK_LOG_DETAIL("CDecompressor 0x%08X removed", AddressWord(this));
}

void CDecompressorImpl::FreeMemory() { LogFreeMemory(this); }

VideoFramePtr CDecompressorImpl::Decompress(VideoFrame* frame, int width, int& status) {
    if (!frame || frame->m_nFormat != VideoFrame::kFormatCompressed) return nullptr;
    const int code = GetVideoFrameCodecCode(frame);
    if (code == 0) {
        HALVIK_LOG_ERROR("frame version error\n");
        return nullptr;
    }
    if (BelongsElsewhere(code)) {
        status = 0;
        return nullptr;
    }
    if (frame->m_nWidth <= 0 && frame->m_nHeight <= 0) return nullptr;
    if (codec::GetCodecCheckOptions().CheckInputFrame && !IsBufferReadable(frame->m_pData, frame->m_nDataLen)) {
        HALVIK_LOG_ERROR("Invalid compressed buffer for frame %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_nFormat=%d, ver=%d",
                         frame->m_sSlaveId.c_str(), frame->m_nChannel, frame->m_nHeight, frame->m_nWidth,
                         frame->m_nFormat, code);
        return nullptr;
    }
    // One side may be 0 or negative here; such a frame needs no picture at all.
    const int64_t w = frame->m_nWidth > 0 ? frame->m_nWidth : 0;
    // Clamping keeps the product from going negative: 640 x -1 counts as 640 x 0 and asks for just
    // the 16 extra bytes. A colour frame of 640 x 480 with code 30 asks for 307200 x 1.5 + 16 =
    // 460816.
    const int64_t h = frame->m_nHeight > 0 ? frame->m_nHeight : 0;
    const auto size = static_cast<int64_t>(static_cast<double>(w * h) * PictureFactor(*frame, code)) + 16;
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    // The size is compared in 64 bits before the cast, since Allocate takes 32 bits and a larger
    // value would be cut to a small one.
    void* picture = size <= UINT32_MAX ? allocator->Allocate(static_cast<uint32_t>(size)) : nullptr;
    if (!picture) {
        HALVIK_LOG_ERROR("Failed to allocate %d bytes for decompressed frame, chan=%d, ver=%d", static_cast<int>(size),
                         frame->m_nChannel, code);
        return nullptr;
    }
    // No decoder exists for these versions.
    status = 0;
    // Nothing was written to the block; getting it only decided between an error and status 0.
    allocator->Free(picture);
    return nullptr;
}
