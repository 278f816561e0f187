/*
 * Recognises the codec of a compressed payload by its last four bytes and answers questions about
 * names, key frames and trailers. GetFrameCodecCode turns the bytes into a code, FindRow turns the
 * code into a table row, and the row says which key-frame rule applies. MakeFrameWithStreamHeader
 * uses the same code to decide whether a frame needs the start of its key frame copied in front of
 * it. The frames returned here either borrow the source's payload or own a newly joined buffer, as
 * m_bOwnData tells.
 */
#include "compress_1/src/codectags.h"

#include <cstring>
#include <limits>

#include "log/halviklogger.h"
#include "misc/memory/allocatorselection.h"
#include "platform/memory/readable_memory.h"

namespace {

// How a key frame is told: by codec alone, by the byte just before the four-byte tag, or by type
// bits inside a wavelet header.
enum class KeyRule { Never, Always, FlagByte, Wavelet35, Wavelet65, Wavelet71 };

// The key rule and the flagged mark are independent: XVID is marked flagged yet always counts as
// key, while VWV uses the flag byte without the mark. Do not derive one from the other.
struct CodecRow {
    int code;
    const char* tag;  // four-letter tag, or null for codes that have none of their own
    const char* name;
    KeyRule key;
    bool flagged;
};

// One row per codec code; the wavelet versions ("I+v" and a version byte) carry no tag.
constexpr CodecRow kCodecs[] = {
    {codec::kMjpeg, "JPEG", "MJPEG", KeyRule::Always, false},
    {codec::kMpeg4, "MPG4", "MPEG4", KeyRule::FlagByte, true},
    {codec::kJpeg2000, "JP2K", "JP2K", KeyRule::Always, false},
    {codec::kPng, nullptr, "", KeyRule::Never, false},
    {codec::kMxPeg, nullptr, "MxPEG", KeyRule::FlagByte, true},
    {codec::kBosch, "BSCH", "BOSCH", KeyRule::FlagByte, true},
    {codec::kXvid, "XVID", "XVID", KeyRule::Always, true},
    {codec::kH263, "H263", "H263", KeyRule::FlagByte, true},
    {codec::kH264, "H264", "H264", KeyRule::FlagByte, true},
    {codec::kI264, "I264", "I264", KeyRule::FlagByte, true},
    {codec::kVendor06, "IHIK", "VNDR.0.6", KeyRule::FlagByte, true},
    {codec::kH264Svc, "S264", "H264SVC", KeyRule::FlagByte, true},
    {codec::kH264SvcT, "T264", "H264SVC-T", KeyRule::FlagByte, true},
    {codec::kH265, "H265", "H265", KeyRule::FlagByte, true},
    {codec::kVwv, nullptr, "VWV", KeyRule::FlagByte, false},
    {codec::kMpeg2, "MPG2", "MPEG2", KeyRule::FlagByte, true},
    {codec::kWavelet35, nullptr, "VNDR.0.7", KeyRule::Wavelet35, false},
    {codec::kWavelet35Color, nullptr, "VNDR.0.7", KeyRule::Wavelet35, false},
    {codec::kWavelet65, nullptr, "WXWL", KeyRule::Wavelet65, false},
    {codec::kWavelet65Color, nullptr, "WXWL", KeyRule::Wavelet65, false},
    {codec::kWavelet71, nullptr, "WL70", KeyRule::Wavelet71, false},
    {codec::kWavelet71Color, nullptr, "WL70", KeyRule::Wavelet71, false},
    {30, nullptr, "", KeyRule::Always, false},
    {32, nullptr, "", KeyRule::Always, false},
};

// Gives null for 0 and for codes without a row, which a wavelet version byte can produce, so
// callers must test the result.
const CodecRow* FindRow(int code) {
    for (const auto& row : kCodecs)
        if (row.code == code) return &row;
    return nullptr;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Frame headers of the wavelet generations; a shorter payload cannot hold the frame type.
constexpr uint32_t kWavelet35HeaderSize = 24;
// Serves the 71 codes as well, both in the key test and when frames are joined.
constexpr uint32_t kWavelet65HeaderSize = 36;

// The length test comes first so that the type byte exists. With low bits 3, the 65 rule says no
// key because it wants exactly 1, while the 71 rule looks at the lowest bit alone and says yes.
bool IsWaveletKey(KeyRule rule, const uint8_t* data, uint32_t length) {
    switch (rule) {
        case KeyRule::Wavelet35: return length >= kWavelet35HeaderSize && (data[20] & 3) == 1;
        case KeyRule::Wavelet65: return length >= kWavelet65HeaderSize && (data[27] & 3) == 1;
        case KeyRule::Wavelet71: return length >= kWavelet65HeaderSize && (data[27] & 1) == 1;
        default: return false;
    }
}

bool IsCompressed(const VideoFrame* frame) {
    return frame && frame->m_nFormat == VideoFrame::kFormatCompressed && frame->m_pData;
}

}  // namespace

int GetFrameCodecCode(const uint8_t* bytes, uint32_t length) {
    // Five bytes are the minimum so that a flag byte can stand before the tag; IsKeyFrame relies
    // on this when it indexes backwards.
    if (!bytes || length < 5) return 0;
    const uint8_t* tail = bytes + length - 4;
    // The version byte is the code plus 48: byte 158 gives 110, which is kWavelet35. The result is
    // not checked against the table.
    if (tail[0] == 'I' && tail[1] == '+' && tail[2] == 'v') return static_cast<int>(tail[3]) - 48;
    // Compares the last three bytes only, so the byte before "PNG" may be anything. "JPG1" below
    // is a second tag for MJPEG, next to the table's "JPEG".
    if (std::memcmp(tail + 1, "PNG", 3) == 0) return codec::kPng;
    if (std::memcmp(tail, "JPG1", 4) == 0) return codec::kMjpeg;
    for (const auto& row : kCodecs)
        if (row.tag && std::memcmp(tail, row.tag, 4) == 0) return row.code;
    return 0;
}

int CheckFrameCodecCode(const uint8_t* bytes, uint32_t length) {
    const int code = GetFrameCodecCode(bytes, length);
    if (code == 0) HALVIK_LOG_ERROR("[DECOMPRESSOR] Video format version is undefined or not supported yet.");
    return code;
}

int GetVideoFrameCodecCode(const VideoFrame* frame) {
    if (!frame || frame->m_nFormat != VideoFrame::kFormatCompressed) return 0;
    const int code = CheckFrameCodecCode(frame->m_pData, frame->m_nDataLen);
    if (code == 0) {
        HALVIK_LOG_WARNING(
            "[DECOMPRESSOR] Couldn't find version information in VideoFrame slaveId=%s; chan=%d; format=%d; "
            "fileId=%s; frameNumber=%d; tssTime=%s",
            frame->m_sSlaveId.c_str(), frame->m_nChannel, frame->m_nFormat, frame->m_sFileId.c_str(),
            static_cast<int>(frame->m_nFrameNumber), CalendarTime::ToString(frame->m_tssTime, true, true).c_str());
    }
    return code;
}

std::string GetCodecName(int code) {
    const CodecRow* row = FindRow(code);
    return row ? std::string(row->name) : std::string();
}

bool IsKeyFrame(const VideoFrame* frame) {
    if (!IsCompressed(frame)) return false;
    const int code = CheckFrameCodecCode(frame->m_pData, frame->m_nDataLen);
    const CodecRow* row = FindRow(code);
    if (!row) return false;
    switch (row->key) {
        case KeyRule::Never: return false;
        case KeyRule::Always: return true;
        // A row was found, so the payload has at least five bytes and the index cannot wrap. In
        // 1000 bytes the tag sits at 996 to 999 and the flag at 995.
        case KeyRule::FlagByte: return frame->m_pData[frame->m_nDataLen - 5] != 0;
        default: return IsWaveletKey(row->key, frame->m_pData, frame->m_nDataLen);
    }
}

bool HasFlaggedTrailer(const VideoFrame* frame) {
    if (!IsCompressed(frame)) return false;
    const CodecRow* row = FindRow(CheckFrameCodecCode(frame->m_pData, frame->m_nDataLen));
    return row && row->flagged;
}

uint32_t TrailerLength(int code) {
    // Relies on the codes from kMxPeg to kMpeg2 being consecutive; a new code placed in that range
    // gets 5 as well.
    return code == codec::kMpeg4 || (code >= codec::kMxPeg && code <= codec::kMpeg2) ? 5 : 4;
}

VideoFramePtr CopyFrameHeader(const VideoFrame& source) {
    // The false makes the pointer adopt the new frame's initial reference instead of adding one,
    // which would keep the frame alive forever.
    VideoFramePtr copy(new VideoFrame(source.m_sSlaveId, source.m_nChannel), false);
    copy->Assign(source);
    copy->m_nWidth = source.m_nWidth;
    copy->m_nHeight = source.m_nHeight;
    copy->m_bColor = source.m_bColor;
    copy->m_nFormat = source.m_nFormat;
    copy->m_pData = source.m_pData;
    copy->m_nDataLen = source.m_nDataLen;
    copy->m_bOwnData = false;
    return copy;
}

VideoFramePtr MakeFrameWithStreamHeader(const VideoFrame* keyFrame, const VideoFrame* frame) {
    if (!frame) return nullptr;
    // The borrowing copy is made first because every fallback below returns it unchanged.
    VideoFramePtr result = CopyFrameHeader(*frame);
    const int code = GetVideoFrameCodecCode(frame);
    uint32_t headerSize = 0;
    switch (code) {
        case codec::kWavelet35:
        case codec::kWavelet35Color: headerSize = kWavelet35HeaderSize; break;
        case codec::kWavelet65:
        case codec::kWavelet65Color:
        case codec::kWavelet71:
        case codec::kWavelet71Color: headerSize = kWavelet65HeaderSize; break;
        default: return result;
    }
    if (!keyFrame || !keyFrame->m_pData || keyFrame->m_nDataLen < 8) return result;
    // The word at offset 4 gives the size of the key frame's part; the test above makes sure that
    // those bytes exist. For the 65 codes only its low 24 bits count, so 0x01001000 means 4096.
    uint32_t n = ReadU32(keyFrame->m_pData + 4);
    if (code == codec::kWavelet65 || code == codec::kWavelet65Color) n &= 0xFFFFFF;
    if (n == 0) return result;
    // The key frame must hold its whole header and the n + 4 bytes the word announces.
    const uint64_t keyPart = static_cast<uint64_t>(n) + 4;
    // With n at 4096 the part is 4100 bytes, and a key frame of 4000 is turned down. The lower
    // bound keeps the flag writes below inside the copied header.
    if (keyPart > keyFrame->m_nDataLen || keyPart < headerSize) return result;
    const uint64_t total = keyPart + frame->m_nDataLen;
    if (total + 16 > std::numeric_limits<uint32_t>::max()) return result;

    MFF::IAllocator* allocator = GetAllocator(GetAllocatorKind(), false);
    // The 16 extra bytes are spare room behind the data: they are not filled and not counted in
    // m_nDataLen.
    auto* bytes = static_cast<uint8_t*>(allocator->Allocate(static_cast<uint32_t>(total + 16)));
    if (!bytes) {
        HALVIK_LOG_ERROR("[DECOMPRESSOR] Failed to allocate %u bytes for a self-contained frame",
                         static_cast<unsigned>(total + 16));
        return result;
    }
    std::memcpy(bytes, keyFrame->m_pData, keyPart);
    // The dependent frame goes last, so its trailer still ends the joined payload and the codec
    // code stays the same.
    if (frame->m_nDataLen) std::memcpy(bytes + keyPart, frame->m_pData, frame->m_nDataLen);
    if (headerSize == kWavelet35HeaderSize) {
        WriteU16(bytes + 20, static_cast<uint16_t>(ReadU16(bytes + 20) | 0x100));
    } else {
        // In little-endian order this sets the two low bits of byte 27, the byte that IsWaveletKey
        // tests.
        WriteU32(bytes + 24, ReadU32(bytes + 24) | 0x03000000u);
    }
    // The old pointer was borrowed, so it is replaced without being freed; from here on the frame
    // owns the joined buffer.
    result->m_pData = bytes;
    result->m_nDataLen = static_cast<uint32_t>(total);
    result->m_bOwnData = true;
    return result;
}

bool IsBufferReadable(const void* bytes, int64_t length) {
    // An empty range counts as readable whatever the pointer is, null included.
    if (length <= 0) return true;
    return linuxhost::IsMemoryReadable(bytes, static_cast<std::size_t>(length));
}
