// Test stand-in for Kelplib7_64 (the 6.5 generation): the twelve DLL_WXWL* exports.
#include "fake_common.h"

namespace {
// The length fills the low 24 bits of word 1; Encode and Downscale preserve the top byte.
constexpr uint32_t kLengthMask = 0x00FFFFFFu;
// The format is read from each frame's flags, so the handle need not know it. When both bits are
// set, grey wins, because Layout::Bytes tests it first.
fake::Layout LayoutOf(const void* frame) {
    const uint32_t flags = fake::Word(frame, 24);
    return fake::Layout{(flags & 0x04000000u) != 0, (flags & 0x10u) != 0};
}
}  // namespace

// Passing the header's own width makes the width comparison in fake::Open succeed. Null must be
// caught here, since Half reads the header before that call, and such an open is not counted.
FAKE_EXPORT void* DLL_WXWLCodecOpen(const void* header) {
    return header ? fake::Open(header, fake::Half(header, 28), nullptr) : nullptr;
}
// A null header does reach fake::Open, so it is counted and reported as error 5.
FAKE_EXPORT void* DLL_WXWLCodecOpenEx(const void* header, uint16_t width, int32_t* error) {
    return fake::Open(header, width, error);
}
FAKE_EXPORT void DLL_WXWLCodecClose(void* handle) { fake::Close(handle); }
FAKE_EXPORT int32_t DLL_WXWLCodecLastError(void*) { return 0; }
FAKE_EXPORT uint32_t DLL_WXWLCodecGetVersion() { return 0x00060005u; }
FAKE_EXPORT int32_t DLL_WXWLCodecGetDiff(void*, const void*) { return 0; }
FAKE_EXPORT uint32_t DLL_WXWLCodecDownscale(void* frame, int32_t scale, int32_t* error) {
    // A null frame leaves the error value untouched.
    if (!frame) return 0;
    return fake::Downscale(static_cast<uint8_t*>(frame), LayoutOf(frame), kLengthMask, scale, error);
}
FAKE_EXPORT uint32_t DLL_WXWLCodecTruncate(void*, int32_t, int32_t* error) {
    if (error) *error = 1;
    return 0;
}
// The caller's block must hold at least 32 bytes.
FAKE_EXPORT void DLL_WXWLSetEncDefault(void* parameters) {
    if (parameters) std::memset(parameters, 0, 32);
}
FAKE_EXPORT int32_t DLL_WXWLCodecEncode(void* handle, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                        void* frame, void* parameters) {
    if (!frame || !parameters) return 0;
    const uint8_t* planes[3] = {y, u, v};
    // This call is given no size for the frame, so the largest 32-bit value makes the room check
    // pass.
    return fake::Encode(static_cast<fake::Handle*>(handle), planes, static_cast<uint8_t*>(frame), LayoutOf(frame),
                        0xFFFFFFFFu, kLengthMask, static_cast<int>(fake::Word(parameters, 16)),
                        static_cast<int>(fake::Word(parameters, 20)));
}
FAKE_EXPORT void DLL_WXWLSetDecDefault(void* parameters) {
    if (parameters) std::memset(parameters, 0, 32);
}
FAKE_EXPORT int32_t DLL_WXWLCodecDecode(void* handle, uint8_t* y, uint8_t* u, uint8_t* v, const void* frame,
                                        void* parameters) {
    if (!frame || !parameters) return 0;
    uint8_t* planes[3] = {y, u, v};
    // The word at offset 12 is the reduction; the zeroed defaults therefore decode at full size.
    return fake::Decode(static_cast<fake::Handle*>(handle), planes, static_cast<const uint8_t*>(frame),
                        LayoutOf(frame), kLengthMask, static_cast<int>(fake::Word(parameters, 12)));
}

FAKE_EXPORT int FakeKelp_Query(const char* what) { return fake::Query(what); }
FAKE_EXPORT void FakeKelp_Set(const char* what, int value) { fake::Set(what, value); }
