/*
 * Stands in for a wavelet codec by storing planes uncompressed. Encode copies them behind a header
 * the caller has already filled in and writes the total length into word 1; Decode and Downscale
 * trust a frame only if its marker, size and that length agree. Open remembers the picture size in
 * a handle, which later calls compare with the frame. Every entry point also updates the one
 * Record behind Calls(), which Query reads and Set steers or clears.
 */
#pragma once
// What both fake wavelet libraries share: raw planes behind the 36-byte header, sampling for
// reduced pictures, and a record of calls that tests read through FakeKelp_Query.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Unmangled names with default visibility stay findable by name, even in a build that hides its
// symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

// memcpy allows any alignment of the buffer; the value is in the byte order of the host.
inline uint32_t Word(const void* p, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
    return v;
}
inline uint16_t Half(const void* p, size_t at) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 2);
    return v;
}
inline void PutWord(void* p, size_t at, uint32_t v) { std::memcpy(static_cast<uint8_t*>(p) + at, &v, 4); }
inline void PutHalf(void* p, size_t at, uint16_t v) { std::memcpy(static_cast<uint8_t*>(p) + at, &v, 2); }

// Planes start here, and the length in word 1 includes these bytes.
constexpr uint32_t kHeader = 36;

struct Layout {
    bool grey;
    bool half;  // 4:2:0 chroma
    // Plane bytes without the header. A 8x6 picture takes 48 when grey, 48 + 2 * 4 * 3 = 96 - 24 =
    // 72 with half chroma, and 48 + 2 * 4 * 6 = 96 otherwise.
    uint32_t Bytes(uint32_t w, uint32_t h) const {
        const uint64_t luma = uint64_t{w} * h;
        if (grey) return static_cast<uint32_t>(luma);
        return static_cast<uint32_t>(luma + 2 * uint64_t{w / 2} * (half ? h / 2 : h));
    }
};

// The lock guards the plain integers. inOpen is atomic because OpenScope changes it before it
// takes the lock.
struct Record {
    std::mutex lock;
    int opens = 0, closes = 0, encodes = 0, decodes = 0, downscales = 0, overlaps = 0;
    // failDecode and openDelayMs are inputs that Set writes; the rest are results for Query.
    int lastRate = 0, lastCounter = 0, lastKeyBits = 0, lastScale = 0, lastExtra = 0, failDecode = 0, openDelayMs = 0;
    std::atomic<int> inOpen{0};
};

inline Record& Calls() {
    static Record record;
    return record;
}

// Opens and closes are meant to be serialised by the caller: note any overlap.
class OpenScope {
public:
    OpenScope() {
        // fetch_add returns the count before this scope, so anything but 0 means that another open
        // or close is still running.
        if (Calls().inOpen.fetch_add(1) != 0) {
            std::lock_guard<std::mutex> lock(Calls().lock);
            ++Calls().overlaps;
        }
        int delay;
        {
            std::lock_guard<std::mutex> lock(Calls().lock);
            delay = Calls().openDelayMs;
        }
        // The sleep happens without the lock, so other threads can enter and be noted while this
        // scope still counts as open.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    ~OpenScope() { Calls().inOpen.fetch_sub(1); }
};

struct Handle {
    uint16_t width;
    uint16_t height;
};

// Only the width must be a multiple of 4: 720x486 passes, 722x486 does not.
inline bool Valid(uint16_t w, uint16_t h) { return w >= 4 && h >= 4 && w <= 12288 && h <= 12288 && w % 4 == 0; }

inline Handle* Open(const void* header, uint16_t width, int32_t* error) {
    // Declared first so that it is destroyed last and covers the whole call, refusals included.
    OpenScope scope;
    {
        std::lock_guard<std::mutex> lock(Calls().lock);
        // Counted before the checks, so a refused open shows up too.
        ++Calls().opens;
    }
    // The null test must come first, since the others read the header. The width is given twice,
    // as argument and in the header, and both must agree.
    if (!header || Word(header, 0) != 0xFFFFFFFFu || Half(header, 28) != width || !Valid(width, Half(header, 30))) {
        if (error) *error = 5;
        return nullptr;
    }
    if (error) *error = 0;
    return new Handle{width, Half(header, 30)};
}

inline void Close(void* handle) {
    OpenScope scope;
    {
        std::lock_guard<std::mutex> lock(Calls().lock);
        // Closing null is counted as well; deleting a null pointer does nothing.
        ++Calls().closes;
    }
    delete static_cast<Handle*>(handle);
}

// Copies the planes behind the header; the frame length goes into `lengthMask` bits of word 1.
inline int32_t Encode(Handle* h, const uint8_t* const planes[3], uint8_t* frame, const Layout& layout, uint32_t room,
                      uint32_t lengthMask, int rate, int extra) {
    if (!h || !planes[0] || !frame) return 0;
    const uint32_t w = h->width, hh = h->height;
    // The size comes from the handle, not from the frame header.
    const uint32_t n = kHeader + layout.Bytes(w, hh);
    // Refused before any byte is written, so a frame that is too small stays as it was.
    if (n > room) return 0;
    if (!layout.grey && (!planes[1] || !planes[2])) return 0;
    uint8_t* out = frame + kHeader;
    std::memcpy(out, planes[0], size_t{w} * hh);
    out += size_t{w} * hh;
    if (!layout.grey) {
        const size_t c = size_t{w / 2} * (layout.half ? hh / 2 : hh);
        std::memcpy(out, planes[1], c);
        std::memcpy(out + c, planes[2], c);
    }
    // Bits outside the mask survive: with mask 0x00FFFFFF, word 0x12000000 and length 108 become
    // 0x1200006C.
    PutWord(frame, 4, (Word(frame, 4) & ~lengthMask) | n);
    std::lock_guard<std::mutex> lock(Calls().lock);
    // Only successful encodes reach this point, whereas Decode counts each call on entry.
    ++Calls().encodes;
    Calls().lastRate = rate;
    Calls().lastExtra = extra;
    Calls().lastCounter = static_cast<int>(Word(frame, 20));
    Calls().lastKeyBits = static_cast<int>((Word(frame, 24) >> 24) & 3);
    return 1;
}

// Writes the picture reduced 2^scale times by sampling, rows at the full-size pitches.
inline int32_t Decode(Handle* h, uint8_t* const planes[3], const uint8_t* frame, const Layout& layout,
                      uint32_t lengthMask, int scale) {
    {
        std::lock_guard<std::mutex> lock(Calls().lock);
        ++Calls().decodes;
        Calls().lastScale = scale;
        if (Calls().failDecode) return 0;
    }
    if (!h || !frame || Word(frame, 0) != 0xFFFFFFFFu) return 0;
    const uint32_t w = Half(frame, 28), hh = Half(frame, 30);
    // The bound on scale also keeps the shifts below the width of a 32-bit integer.
    if (w != h->width || hh != h->height || scale < 0 || scale > 8) return 0;
    if ((Word(frame, 4) & lengthMask) != kHeader + layout.Bytes(w, hh)) return 0;
    // Without a luma plane the call only checks the frame, and success means that the header fits.
    if (!planes[0]) return 1;
    const uint32_t rw = w >> scale, rh = hh >> scale;
    const uint8_t* luma = frame + kHeader;
    // Takes every 2^scale-th sample. At width 16 and scale 1, output row 2, column 3 is written at
    // 2 * 16 + 3 = 35 and read from row 4, column 6, at 70.
    for (uint32_t y = 0; y < rh; ++y)
        for (uint32_t x = 0; x < rw; ++x) planes[0][size_t{y} * w + x] = luma[size_t{y << scale} * w + (x << scale)];
    if (layout.grey || !planes[1] || !planes[2]) return 1;
    const uint32_t cw = w / 2, ch = layout.half ? hh / 2 : hh;
    // Derived from the reduced luma size, rounding down: 6 rows at scale 1 leave 3 luma rows and 1
    // half-height chroma row.
    const uint32_t rcw = rw / 2, rch = layout.half ? rh / 2 : rh;
    for (size_t c = 0; c < 2; ++c) {
        const uint8_t* src = luma + size_t{w} * hh + c * cw * ch;
        for (uint32_t y = 0; y < rch; ++y)
            for (uint32_t x = 0; x < rcw; ++x)
                planes[1 + c][size_t{y} * cw + x] = src[size_t{y << scale} * cw + (x << scale)];
    }
    return 1;
}

// Rewrites the frame in place for the reduced picture; its new length, or 0.
inline uint32_t Downscale(uint8_t* frame, const Layout& layout, uint32_t lengthMask, int scale, int32_t* error) {
    {
        std::lock_guard<std::mutex> lock(Calls().lock);
        ++Calls().downscales;
    }
    if (error) *error = 0;
    const uint32_t w = Half(frame, 28), hh = Half(frame, 30);
    if (Word(frame, 0) != 0xFFFFFFFFu || scale <= 0 || scale > 8 || (Word(frame, 4) & lengthMask) != kHeader + layout.Bytes(w, hh)) {
        if (error) *error = 7;
        return 0;
    }
    // The output goes over the same buffer, so the source planes are copied out first.
    const std::vector<uint8_t> old(frame + kHeader, frame + kHeader + layout.Bytes(w, hh));
    const uint32_t rw = w >> scale, rh = hh >> scale;
    uint8_t* out = frame + kHeader;
    // Rows are packed at the reduced width here, unlike in Decode, which keeps the full pitch.
    for (uint32_t y = 0; y < rh; ++y)
        for (uint32_t x = 0; x < rw; ++x) *out++ = old[size_t{y << scale} * w + (x << scale)];
    if (!layout.grey) {
        const uint32_t cw = w / 2, ch = layout.half ? hh / 2 : hh;
        const uint32_t rcw = rw / 2, rch = layout.half ? rh / 2 : rh;
        for (size_t c = 0; c < 2; ++c) {
            const uint8_t* src = old.data() + size_t{w} * hh + c * cw * ch;
            for (uint32_t y = 0; y < rch; ++y)
                for (uint32_t x = 0; x < rcw; ++x) *out++ = src[size_t{y << scale} * cw + (x << scale)];
        }
    }
    // A 16x8 picture with half chroma at scale 1 gives 32 + 2 * 4 * 2 + 36 = 84.
    const uint32_t n = static_cast<uint32_t>(out - frame);
    // Size and length change together, so the result passes the checks of Decode again, but only
    // through a handle opened for the reduced size.
    PutHalf(frame, 28, static_cast<uint16_t>(rw));
    PutHalf(frame, 30, static_cast<uint16_t>(rh));
    PutWord(frame, 4, (Word(frame, 4) & ~lengthMask) | n);
    return n;
}

// A null or unknown name gives -1.
inline int Query(const char* what) {
    Record& r = Calls();
    std::lock_guard<std::mutex> lock(r.lock);
    const std::string name = what ? what : "";
    if (name == "opens") return r.opens;
    if (name == "closes") return r.closes;
    if (name == "encodes") return r.encodes;
    if (name == "decodes") return r.decodes;
    if (name == "downscales") return r.downscales;
    if (name == "overlaps") return r.overlaps;
    if (name == "last_rate") return r.lastRate;
    if (name == "last_counter") return r.lastCounter;
    if (name == "last_key_bits") return r.lastKeyBits;
    if (name == "last_scale") return r.lastScale;
    if (name == "last_extra") return r.lastExtra;
    return -1;
}

// Unknown names are ignored.
inline void Set(const char* what, int value) {
    Record& r = Calls();
    std::lock_guard<std::mutex> lock(r.lock);
    const std::string name = what ? what : "";
    if (name == "fail_decode") r.failDecode = value;
    if (name == "open_delay_ms") r.openDelayMs = value;
    // inOpen is left alone because scopes still alive will lower it when they end.
    if (name == "reset") {
        r.opens = r.closes = r.encodes = r.decodes = r.downscales = r.overlaps = 0;
        r.lastRate = r.lastCounter = r.lastKeyBits = r.lastScale = r.lastExtra = r.failDecode = r.openDelayMs = 0;
    }
}

}  // namespace fake
