/*
 * Routes compressed frames to a decoder picked by codec code and keeps that decoder while the code
 * stays the same. A frame first passes a check of its header fields; then the lock is held to swap
 * the decoder if needed and copy its shared pointer, and the decoding runs on that copy. Reset
 * takes its copy the same way, so the lock is not held while a frame is decoded or a decoder
 * resets.
 */
#include "compress_1/src/decompressor.h"

#include <cinttypes>
#include <string>

#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressformat.h"
#include "compress_1/src/decompressorimpl.h"
#include "compress_1/src/decompressorvantrix.h"
#include "compress_1/src/wavelet/waveletformats.h"
#include "log/halviklogger.h"

std::atomic<int> CDecompressor::s_nLive{0};

namespace {

constexpr int kMaxSide = 12288;

// Low 32 bits of an address, as the creation lines print it.
unsigned AddressWord(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

struct FormatRow {
    int first;
    int last;
    std::shared_ptr<DecompressFormat> (*make)(int code, const std::string& name);
};

std::shared_ptr<DecompressFormat> MakeVantrix(int, const std::string& name) {
    return std::make_shared<CDecompressorVantrix>(name);
}

std::shared_ptr<DecompressFormat> MakeLegacy(int, const std::string&) {
    auto format = std::make_shared<CDecompressorImpl>();
    HALVIK_LOG_DETAIL("CDecompressor 0x%08X created", AddressWord(format.get()));
    return format;
}

// One row per group of codes; every other code goes to the legacy decompressor, which reports
// it without a picture.
constexpr FormatRow kFormats[] = {
    {55, 99, MakeVantrix},
    {codec::kWavelet35, codec::kWavelet35Color, MakeWavelet35Format},
    {codec::kWavelet65, codec::kWavelet65Color, MakeDovetail65Format},
    {codec::kWavelet71, codec::kWavelet71Color, MakeDovetail71Format},
};

}  // namespace

std::shared_ptr<DecompressFormat> MakeDecompressFormat(int code, const std::string& name) {
    // Both bounds belong to the row, so codes 55 and 99 each reach MakeVantrix.
    for (const auto& row : kFormats)
        if (code >= row.first && code <= row.last) return row.make(code, name);
    return MakeLegacy(code, name);
}

CDecompressor::CDecompressor(const std::string& name)
    : m_sName(name), m_pFormat(std::make_shared<CDecompressorEmpty>()) {
    s_nLive.fetch_add(1, std::memory_order_relaxed);
}

CDecompressor::~CDecompressor() { s_nLive.fetch_sub(1, std::memory_order_relaxed); }

int CDecompressor::LiveCount() { return s_nLive.load(std::memory_order_relaxed); }

int CDecompressor::GetCodec() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_formatLock);
    return m_nCodec;
}

void CDecompressor::SelectFormat(VideoFrame* frame) {
    const int code = GetVideoFrameCodecCode(frame);
    // Code 0 leaves the current decoder in place. Codes are compared, not rows, so going from 55
    // to 56 builds a new decoder although one row covers both.
    if (code == 0 || code == m_nCodec) return;
    m_nCodec = code;
    m_pFormat = MakeDecompressFormat(code, m_sName);
}

VideoFramePtr CDecompressor::Decompress(VideoFrame* frame, int width) {
    if (!frame) return nullptr;
    // Sides of -1 and 12288 pass, -2 and 12289 do not. The check comes before the selection, so a
    // refused header cannot replace the installed decoder.
    if (frame->m_nWidth < -1 || frame->m_nWidth > kMaxSide || frame->m_nHeight < -1 || frame->m_nHeight > kMaxSide ||
        frame->m_nFormat < -3) {
        HALVIK_LOG_ERROR("Invalid compressed frame from %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_bColor=%d, m_nFormat=%d\n",
                         frame->m_sSlaveId.c_str(), frame->m_nChannel, frame->m_nHeight, frame->m_nWidth,
                         frame->m_bColor ? 1 : 0, frame->m_nFormat);
        return nullptr;
    }
    std::shared_ptr<DecompressFormat> format;
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_formatLock);
        SelectFormat(frame);
        format = m_pFormat;
    }
    int status = -1;
    VideoFramePtr result = format->Decompress(frame, width, status);
    // If another thread installed a different decoder meanwhile, this may be the last reference,
    // and the old one is then destroyed here, outside the lock.
    format.reset();
    // The pointer alone decides. The status is not read, so a decoder that sets it to 0 without a
    // picture still ends in the error below.
    if (result) {
        result->m_nCompressedSize = frame->m_nDataLen;
        return result;
    }
    HALVIK_LOG_ERROR("[DECOMPRESSOR][DECOMPRESS] Error decompressing frame cam=%d", frame->m_nChannel);
    return nullptr;
}

void CDecompressor::Reset() {
    HALVIK_LOG_INFO("[DECOMPRESSOR][RESET] [%p], total decompressors: %s", static_cast<void*>(this),
                    std::to_string(LiveCount()).c_str());
    std::shared_ptr<DecompressFormat> format;
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_formatLock);
        format = m_pFormat;
    }
    format->Reset();
}
