/*
 * Supports the wavelet decompressors around the actual decode. ReadWxLayout parses a payload and
 * gives the frame its size before decoding, ExtractWxPieces cuts the frames of a payload down and
 * joins them, and the two Make functions turn an allocator block into the payload of a new frame.
 * Blocks that end up in a frame have to come from FrameAllocator, because the frame later frees
 * them itself. The library folder is state shared by the whole process and guarded by a mutex.
 */
#include "compress_1/src/wavelet/waveletsupport.h"

#include <mutex>

#include "compress_1/src/codecoptions.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/wxframe.h"
#include "log/halviklogger.h"
#include "misc/base/system_info.h"
#include "misc/memory/allocatorselection.h"
#include "platform/files/folders.h"
#include "platform/threads/thread_id.h"

namespace wavelet {

namespace {
std::mutex g_folderLock;
std::string g_folder;
}  // namespace

// Returns a copy made under the lock. The inner scope ends the lock before the program folder is
// asked for.
std::string LibraryFolder() {
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        if (!g_folder.empty()) return g_folder;
    }
    return linuxhost::ProgramFolder();
}

// LibraryPath adds its own '/', so trailing ones are cut here: "/opt/lib//" becomes "/opt/lib",
// while a lone "/" stays.
void SetLibraryFolder(const std::string& folder) {
    std::string cleaned = folder;
    while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_folder = cleaned;
}

MFF::IAllocator* FrameAllocator() { return GetAllocator(GetAllocatorKind(), false); }

// Release empties the block, so its destructor no longer frees what the frame now owns. `length`
// is taken as given and must not exceed the block.
VideoFramePtr MakeOwnedFrame(const VideoFrame& source, AllocatorBlock block, uint32_t length) {
    VideoFramePtr result = CopyFrameHeader(source);
    result->m_pData = block.Release();
    result->m_nDataLen = length;
    result->m_bOwnData = true;
    return result;
}

VideoFramePtr ExtractWxPieces(VideoFrame* frame, bool wholeWord, const PieceCutter& cut) {
    const uint32_t length = frame->m_nDataLen;
    const uint8_t* payload = frame->m_pData;
    WxPayload layout;
    const WxPayloadFault fault = ParseWxPayload(payload, length, wholeWord, layout);
    if (fault == WxPayloadFault::BadPair) {
        // A pair holds two four-byte trailers, hence the 8: lengths of 1000 and 500 belong to a
        // payload of 1508 bytes.
        HALVIK_LOG_ERROR("ERROR: bad complex frame size %d (expected %d). Rejected.\n",
                         static_cast<int>(layout.firstLength + layout.secondLength), static_cast<int>(length - 8));
        return VideoFramePtr(frame);
    }
    // A payload too short to parse also lands here, with firstLength still 0. The subtraction is
    // signed so that a length below 4 prints as a small negative number.
    if (fault != WxPayloadFault::None) {
        HALVIK_LOG_ERROR("ERROR: bad frame size %d (expected %d). Rejected.\n", static_cast<int>(layout.firstLength),
                         static_cast<int>(length) - 4);
        return VideoFramePtr(frame);
    }
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    uint8_t* first = nullptr;
    // The room for the first piece includes its trailer: with a firstLength of 1000, secondOffset
    // is 1004.
    const int n1 = cut(payload, layout.pair ? layout.secondOffset : length, first);
    if (n1 == 0) return VideoFramePtr(frame);
    uint8_t* next = nullptr;
    int n2 = 0;
    if (layout.pair) {
        n2 = cut(payload + layout.secondOffset, length - layout.secondOffset, next);
        if (n2 == 0) {
            allocator->Free(first);
            return VideoFramePtr(frame);
        }
    }
    // The size comes from the cut piece, not from the layout, which still holds the old size, and
    // must be read before `first` is freed.
    const uint16_t newWidth = ReadHalf(first + 28);
    const uint16_t newHeight = ReadHalf(first + 30);
    // The pieces belong to the process allocator, so even a single one is copied into a block the
    // frame may own. The 64-bit sum lets AllocatorBlock refuse a total beyond 32 bits.
    AllocatorBlock joined(FrameAllocator(), uint64_t(n1) + uint64_t(n2));
    if (joined) {
        std::memcpy(joined.Get(), first, static_cast<size_t>(n1));
        if (n2) std::memcpy(joined.Get() + n1, next, static_cast<size_t>(n2));
    } else {
        HALVIK_LOG_ERROR("ERROR: failed to allocate %d bytes for extracted frame.\n", n1 + n2);
    }
    allocator->Free(first);
    allocator->Free(next);
    if (!joined) return VideoFramePtr(frame);
    VideoFramePtr extracted = MakeOwnedFrame(*frame, std::move(joined), static_cast<uint32_t>(n1 + n2));
    extracted->m_nWidth = newWidth;
    extracted->m_nHeight = newHeight;
    return extracted;
}

VideoFramePtr MakeDecodedFrame(const VideoFrame& source, AllocatorBlock block, uint32_t length, int width, int height,
                               int colorFormat) {
    VideoFramePtr result = MakeOwnedFrame(source, std::move(block), length);
    result->m_nWidth = width;
    result->m_nHeight = height;
    result->m_nFormat = colorFormat;
    // For other formats m_bColor keeps what MakeOwnedFrame left in it.
    if (colorFormat == -3) result->m_bColor = true;
    return result;
}

void LogFreeMemoryStart(const void* self) {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    if (log->IsEnabled(2))
        log->PrintRaw("FREEMEMORY in Decompressor (0x%08x) by thread %04d\n", AddressWord(self),
                      static_cast<int>(linuxhost::CurrentThreadId()));
}

void LogFreeMemoryEnd() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    if (log->IsEnabled(2))
        log->PrintRaw("process memory usage (%lu bytes)\n", static_cast<unsigned long>(GetProcessWorkingSet()));
}

void LogInvalidWxInput(const VideoFrame& frame, const char* version) {
    HALVIK_LOG_ERROR("Invalid compressed buffer for frame %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_nFormat=%d, ver=%s",
                     frame.m_sSlaveId.c_str(), frame.m_nChannel, frame.m_nHeight, frame.m_nWidth, frame.m_nFormat,
                     version);
}

// BadSize and BadPair still return true, so a caller must look at `fault` before decoding.
bool ReadWxLayout(VideoFrame& frame, bool wholeWord, const char* version, WxPayload& layout, WxPayloadFault& fault) {
    const uint8_t* payload = frame.m_pData;
    const uint32_t length = frame.m_nDataLen;
    fault = ParseWxPayload(payload, length, wholeWord, layout);
    if (fault == WxPayloadFault::Short) {
        LogInvalidWxInput(frame, version);
        return false;
    }
    // Set before the readability check so that its log line shows the size from the payload.
    frame.m_nWidth = layout.width;
    frame.m_nHeight = layout.height;
    if (codec::GetCodecCheckOptions().CheckInputFrame && !IsBufferReadable(payload, length)) {
        LogInvalidWxInput(frame, version);
        return false;
    }
    return true;
}

}  // namespace wavelet
