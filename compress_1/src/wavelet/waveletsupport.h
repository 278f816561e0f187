#pragma once
// Small pieces the wavelet bindings share: little-endian fields of frame headers, the codec
// trailer, where the wavelet libraries are loaded from, and an owner for allocator blocks.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "client/videofrm.h"
#include "misc/memory/iallocator.h"

namespace wavelet {

inline uint32_t ReadWord(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}
inline uint16_t ReadHalf(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}
inline void WriteWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
inline void WriteHalf(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// "I", "+", "v" and the version byte.
inline void WriteTrailer(uint8_t* at, uint8_t version) {
    at[0] = 'I';
    at[1] = '+';
    at[2] = 'v';
    at[3] = version;
}

constexpr uint32_t kGuard = 0xFFFFFFFFu;
constexpr int kMaxSide = 12288;

// Folder the wavelet libraries are loaded from: the program's own folder unless a test or a
// tool moved it. Always an absolute path without a trailing '/'.
std::string LibraryFolder();
// Empty restores the program folder. Affects libraries loaded afterwards.
void SetLibraryFolder(const std::string& folder);
inline std::string LibraryPath(const char* file) { return LibraryFolder() + "/" + file; }

// The allocator whose blocks VideoFrame frees as owned payloads.
MFF::IAllocator* FrameAllocator();

// One block of a given allocator; freed unless released.
class AllocatorBlock {
public:
    AllocatorBlock() = default;
    AllocatorBlock(MFF::IAllocator* allocator, uint64_t length)
        : m_pAllocator(allocator),
          m_pData(length > 0 && length <= UINT32_MAX ? static_cast<uint8_t*>(allocator->Allocate(static_cast<uint32_t>(length)))
                                                     : nullptr) {}
    ~AllocatorBlock() { Reset(); }
    AllocatorBlock(AllocatorBlock&& other) noexcept : m_pAllocator(other.m_pAllocator), m_pData(other.Release()) {}
    AllocatorBlock& operator=(AllocatorBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            m_pAllocator = other.m_pAllocator;
            m_pData = other.Release();
        }
        return *this;
    }
    AllocatorBlock(const AllocatorBlock&) = delete;
    AllocatorBlock& operator=(const AllocatorBlock&) = delete;

    uint8_t* Get() const { return m_pData; }
    explicit operator bool() const { return m_pData != nullptr; }
    uint8_t* Release() {
        uint8_t* data = m_pData;
        m_pData = nullptr;
        return data;
    }
    void Reset() {
        if (m_pData) m_pAllocator->Free(m_pData);
        m_pData = nullptr;
    }

private:
    MFF::IAllocator* m_pAllocator = nullptr;
    uint8_t* m_pData = nullptr;
};

// A decoded or extracted frame: `source`'s header fields, the block as owned payload.
VideoFramePtr MakeOwnedFrame(const VideoFrame& source, AllocatorBlock block, uint32_t length);
// A decoded picture: as MakeOwnedFrame, with the decoded size and colour format; 4:2:0 is colour.
VideoFramePtr MakeDecodedFrame(const VideoFrame& source, AllocatorBlock block, uint32_t length, int width, int height,
                               int colorFormat);

// Low 32 bits of an address, as the creation and removal lines print it.
inline unsigned AddressWord(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Cuts the frame at `piece` (`room` bytes available) down to a smaller picture into a block of
// codec::ProcessAllocator(); returns its length, 0 on failure.
using PieceCutter = std::function<int(const uint8_t* piece, uint32_t room, uint8_t*& output)>;

// Extract for 6.5 and 7.1 payloads: cuts each frame of the payload and joins the pieces into one
// owned frame sized by the first piece's header. Anything rejected hands back `frame` itself.
// `wholeWord` as for ParseWxPayload.
VideoFramePtr ExtractWxPieces(VideoFrame* frame, bool wholeWord, const PieceCutter& cut);

struct WxPayload;
enum class WxPayloadFault;

// The "Invalid compressed buffer" line of a 6.5 or 7.1 frame; `version` names the generation.
void LogInvalidWxInput(const VideoFrame& frame, const char* version);
// The first steps of a 6.5 or 7.1 decode: the payload's layout, the frame given its size, and the
// readability check. False, after the invalid-input line, when the frame cannot be decoded; the
// size faults the caller reports itself are left in `fault`. `wholeWord` as for ParseWxPayload.
bool ReadWxLayout(VideoFrame& frame, bool wholeWord, const char* version, WxPayload& layout, WxPayloadFault& fault);

// The lines FreeMemory writes, shared by the three decompressors.
void LogFreeMemoryStart(const void* self);
void LogFreeMemoryEnd();

}  // namespace wavelet
