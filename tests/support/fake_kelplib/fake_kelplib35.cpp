// Test stand-in for libKelplib3_64 (the 3.5 generation): the eight DLL_Video* exports. It codes
// nothing; it records what the player hands it (the stream header's mode word, the quality,
// the change threshold, the flags word and the first luma bytes) and writes a valid frame of
// two data words so that the caller's length and trailer logic runs. Built into a folder of
// its own so that it never shadows the real library, and never installed.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint32_t Word(const void* p, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
    return v;
}
uint16_t Half(const void* p, size_t at) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 2);
    return v;
}
void PutWord(void* p, size_t at, uint32_t v) { std::memcpy(static_cast<uint8_t*>(p) + at, &v, 4); }

struct Handle {
    uint16_t modeWord;
    uint16_t width;
    uint16_t height;
};

// Most fields start at -1, meaning that no call has set them yet, since 0 is a possible value for
// them.
struct Record {
    std::mutex lock;
    int opens = 0, closes = 0, encodes = 0;
    int lastQuality = -1, lastThreshold = -1, lastFlags = -1, lastModeWord = -1, lastMagic = 0;
    int lastLuma0 = -1, lastLuma1 = -1;
};

Record& Calls() {
    static Record record;
    return record;
}

// 24 header bytes plus two words of 4 bytes.
constexpr uint32_t kFrameBytes = 32;  // header and two data words

}  // namespace

// The open is counted even when a null header makes it fail. Otherwise the header must be readable
// up to byte 12, because the height is the half word at offset 10.
FAKE_EXPORT void* DLL_VideoOpen(const void* header) {
    std::lock_guard<std::mutex> lock(Calls().lock);
    ++Calls().opens;
    if (!header) return nullptr;
    Calls().lastMagic = static_cast<int>(Word(header, 0));
    Calls().lastModeWord = Half(header, 4);
    return new Handle{Half(header, 4), Half(header, 8), Half(header, 10)};
}

// Frees the handle made by DLL_VideoOpen. A null handle is counted too and otherwise has no
// effect.
FAKE_EXPORT void DLL_VideoClose(void* handle) {
    std::lock_guard<std::mutex> lock(Calls().lock);
    ++Calls().closes;
    delete static_cast<Handle*>(handle);
}

FAKE_EXPORT int32_t DLL_VideoLastError(void*) { return 0; }

// The frame must have room for 32 bytes and the luma plane at least two samples; neither is
// checked here.
FAKE_EXPORT uint32_t DLL_VideoEncode(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                     uint32_t threshold) {
    // Refused calls return before the record is touched, so the last values still belong to the
    // last accepted encode.
    if (!handle || !planes || !planes[0] || !frame) return 0;
    std::lock_guard<std::mutex> lock(Calls().lock);
    ++Calls().encodes;
    Calls().lastQuality = static_cast<int>(quality);
    Calls().lastThreshold = static_cast<int>(threshold);
    // Read from the header as the caller filled it in; the writes below leave these two bytes
    // unchanged.
    Calls().lastFlags = Half(frame, 20);
    Calls().lastLuma0 = planes[0][0];
    Calls().lastLuma1 = planes[0][1];
    PutWord(frame, 24, 0x01000001u);
    PutWord(frame, 28, quality);
    PutWord(frame, 4, kFrameBytes);
    // Word 2 is the sum of the two data words with the top bit cleared. Quality 5 gives 0x01000001
    // + 5 = 0x01000006.
    PutWord(frame, 8, (0x01000001u + quality) & 0x7FFFFFFFu);
    return kFrameBytes;
}

// The callback runs once, before the arguments are checked and before the lock is taken, so it may
// itself call FakeKelp_Query without a deadlock.
FAKE_EXPORT uint32_t DLL_VideoEncodeEx(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                       uint32_t threshold, void (*callback)()) {
    if (callback) callback();
    return DLL_VideoEncode(handle, planes, frame, quality, threshold);
}

// Returns the size from the handle, with the height in the upper half: 1920x1080 gives 0x04380780.
// No plane is written and nothing is recorded, so the caller's buffers keep their contents.
FAKE_EXPORT uint32_t DLL_VideoDecode(void* handle, uint8_t**, const void* frame, unsigned, uint32_t) {
    if (!handle || !frame) return 0;
    const Handle* h = static_cast<const Handle*>(handle);
    return (uint32_t{h->height} << 16) | h->width;
}

// The callback is not called here, unlike in DLL_VideoEncodeEx.
FAKE_EXPORT uint32_t DLL_VideoDecodeEx(void* handle, uint8_t** planes, const void* frame, unsigned flags,
                                       uint32_t reduction, void (*)()) {
    return DLL_VideoDecode(handle, planes, frame, flags, reduction);
}

// Refuses every call with error 1 and length 0; both output pointers may be null.
FAKE_EXPORT uint32_t DLL_VideoTruncate(void*, void*, unsigned, uint32_t* checksum, uint32_t* error) {
    if (checksum) *checksum = 0;
    if (error) *error = 1;
    return 0;
}

// A result of -1 means either an unknown name or a value that no call has set since the last
// reset.
FAKE_EXPORT int FakeKelp_Query(const char* what) {
    Record& r = Calls();
    std::lock_guard<std::mutex> lock(r.lock);
    const std::string name = what ? what : "";
    if (name == "opens") return r.opens;
    if (name == "closes") return r.closes;
    if (name == "encodes") return r.encodes;
    if (name == "last_quality") return r.lastQuality;
    if (name == "last_threshold") return r.lastThreshold;
    if (name == "last_flags") return r.lastFlags;
    if (name == "last_mode_word") return r.lastModeWord;
    if (name == "last_magic") return r.lastMagic;
    if (name == "last_luma0") return r.lastLuma0;
    if (name == "last_luma1") return r.lastLuma1;
    return -1;
}

// Only "reset" has an effect, and the number is ignored. It restores the starting values of the
// record, -1 markers included.
FAKE_EXPORT void FakeKelp_Set(const char* what, int) {
    Record& r = Calls();
    std::lock_guard<std::mutex> lock(r.lock);
    if (std::string(what ? what : "") == "reset") {
        r.opens = r.closes = r.encodes = 0;
        r.lastQuality = r.lastThreshold = r.lastFlags = r.lastModeWord = r.lastLuma0 = r.lastLuma1 = -1;
        r.lastMagic = 0;
    }
}
