#pragma once
// Kelplib3_64: wavelet video codec, eight plain exports. A handle is an opaque
// pointer made by DLL_VideoOpen and freed only by DLL_VideoClose.

#include <stdint.h>

#if defined(__GNUC__)
#define KELP_EXPORT __attribute__((visibility("default")))
#else
#define KELP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KelpCallback)(void);

// header: the 64-byte stream header. Returns the handle, or null.
KELP_EXPORT void* DLL_VideoOpen(const void* header);

// Null is ignored.
KELP_EXPORT void DLL_VideoClose(void* handle);

// planes: Y, U, V (only Y is read for a grey frame; chroma rows may be rewritten
// in chroma mode 0x50). frame: output starting with the caller's 24-byte frame
// header. The call carries no buffer size: frame must hold the worst case of the
// stream, 24 + 4 x (sum over the three planes of (plane width + 4) x (plane height + 4))
// + 65,536 bytes; a frame that would not fit gives 0.
// Returns the coded frame size in bytes, or 0.
KELP_EXPORT uint32_t DLL_VideoEncode(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                     uint32_t threshold);
KELP_EXPORT uint32_t DLL_VideoEncodeEx(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                       uint32_t threshold, KelpCallback callback);

// Returns (height << 16) | width of the picture produced, or 0.
KELP_EXPORT uint32_t DLL_VideoDecode(void* handle, uint8_t** planes, const void* frame, unsigned unused,
                                     uint32_t reduce);
KELP_EXPORT uint32_t DLL_VideoDecodeEx(void* handle, uint8_t** planes, const void* frame, unsigned unused,
                                       uint32_t reduce, KelpCallback callback);

// Cuts the frame in place down to 'keep' levels. Returns the new size in bytes, or 0.
KELP_EXPORT uint32_t DLL_VideoTruncate(void* handle, void* frame, unsigned keep, uint32_t* sum,
                                       uint32_t* errors);

// Last decoding error of the handle, -1 for a null handle. Set by decode only, kept until
// the next encode or decode: 0 none; -2 a chunk header fails its check nibble; -3 a
// side-table word fails its check nibble; -4 a side-table offset is not below its chunk's
// length; -5 a code declares more symbols than it may have; -6 the frame is corrupt in a
// way the checks above do not catch (a chunk past the frame's stated size, data past its
// chunk, a code or run value the format cannot hold).
KELP_EXPORT int32_t DLL_VideoLastError(void* handle);

#ifdef __cplusplus
}
#endif
