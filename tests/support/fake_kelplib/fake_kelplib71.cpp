// Test stand-in for Kelplib3S140321 (the 7.1 generation): the nine DLL_WXW3* exports.
#include "compress_1/src/wavelet/kelplibapi.h"
#include "fake_common.h"

namespace {
// Here the length takes up all of word 1, so nothing of its old value is kept.
constexpr uint32_t kLengthMask = 0xFFFFFFFFu;
// Bits 4 to 6 are compared as a group: 0x10 means half-height chroma, 0x30 means grey, and 0x50
// means chroma at full height.
fake::Layout LayoutOf(const void* frame) {
    const uint32_t flags = fake::Word(frame, 24);
    return fake::Layout{(flags & 0x20u) != 0, (flags & 0x70u) == 0x10u};
}
// The handle for reductions. It is a different type from fake::Handle, so it must be closed with
// DLL_WXW3CodecCloseDS and not with DLL_WXW3CodecClose.
struct Downscaler {
    int scale;
};
}  // namespace

FAKE_EXPORT void* DLL_WXW3CodecOpenEx(const void* header, uint16_t width, int32_t* error) {
    return fake::Open(header, width, error);
}
FAKE_EXPORT void DLL_WXW3CodecClose(void* handle) { fake::Close(handle); }
FAKE_EXPORT void DLL_WXW3SetEncDefault(void* parameters) {
    if (parameters) std::memset(parameters, 0, 32);
}
FAKE_EXPORT int32_t DLL_WXW3CodecEncode(void* handle, const wavelet::Wxw3Picture* picture, void* frame,
                                        void* parameters) {
    if (!picture || !frame || !parameters) return 0;
    const uint8_t* planes[3] = {picture->planes[0], picture->planes[1], picture->planes[2]};
    // Word 1 of the header tells how much room the frame has.
    const uint32_t room = fake::Word(frame, 4);
    // Encode overwrites the word that held the room with the length. A caller that reuses the
    // frame must store the room there again, or the next encode is limited to the previous length.
    return fake::Encode(static_cast<fake::Handle*>(handle), planes, static_cast<uint8_t*>(frame), LayoutOf(frame),
                        room, kLengthMask, static_cast<int>(fake::Word(parameters, 16)),
                        static_cast<int>(fake::Word(parameters, 20)));
}
FAKE_EXPORT void DLL_WXW3SetDecDefault(void* parameters) {
    if (parameters) std::memset(parameters, 0, 32);
}
FAKE_EXPORT int32_t DLL_WXW3CodecDecode(void* handle, const wavelet::Wxw3Picture* picture, const void* frame,
                                        void* parameters) {
    if (!picture || !frame || !parameters) return 0;
    uint8_t* planes[3] = {picture->planes[0], picture->planes[1], picture->planes[2]};
    // Null planes are passed on: without luma, Decode only checks the frame.
    return fake::Decode(static_cast<fake::Handle*>(handle), planes, static_cast<const uint8_t*>(frame),
                        LayoutOf(frame), kLengthMask, static_cast<int>(fake::Word(parameters, 12)));
}
// The scope notes overlaps with other opens and closes, but the opens counter does not change.
FAKE_EXPORT void* DLL_WXW3CodecOpenDS(const void* frame, int32_t scale, int32_t* error) {
    fake::OpenScope scope;
    // Only the lower limit is tested here; a scale above 8 is refused later by fake::Downscale,
    // with error 7.
    if (!frame || scale <= 0) {
        if (error) *error = 3;
        return nullptr;
    }
    if (error) *error = 0;
    return new Downscaler{scale};
}
// The scale comes from the handle and the frame is rewritten in place, so a second call reduces
// the already reduced picture again.
FAKE_EXPORT uint32_t DLL_WXW3CodecDownscale(void* handle, void* frame, int32_t* error) {
    if (!handle || !frame) return 0;
    return fake::Downscale(static_cast<uint8_t*>(frame), LayoutOf(frame), kLengthMask,
                           static_cast<Downscaler*>(handle)->scale, error);
}
// Takes part in the overlap check like OpenDS and is not counted in closes.
FAKE_EXPORT void DLL_WXW3CodecCloseDS(void* handle) {
    fake::OpenScope scope;
    delete static_cast<Downscaler*>(handle);
}

FAKE_EXPORT int FakeKelp_Query(const char* what) { return fake::Query(what); }
FAKE_EXPORT void FakeKelp_Set(const char* what, int value) { fake::Set(what, value); }
