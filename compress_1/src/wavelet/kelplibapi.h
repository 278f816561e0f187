#pragma once
// Entry points of the outside wavelet libraries of the 6.5 generation (Kelplib7_64.so, names
// DLL_WXWL*) and the 7.1 generation (Kelplib3S140321.so, names DLL_WXW3*), as the player
// calls them. Handles are opaque; errors come back through a 32-bit output.
#include <cstdint>

namespace wavelet {

// 6.5
using WxwlCodecOpenFn = void* (*)(const void* header);
using WxwlCodecOpenExFn = void* (*)(const void* header, uint16_t width, int32_t* error);
using WxwlCodecCloseFn = void (*)(void* handle);
using WxwlCodecLastErrorFn = int32_t (*)(void* handle);
using WxwlCodecGetVersionFn = uint32_t (*)();
using WxwlCodecGetDiffFn = int32_t (*)(void* handle, const void* frame);
// Rewrites the frame in place for a picture 2^scale times smaller; its new length, or 0.
using WxwlCodecDownscaleFn = uint32_t (*)(void* frame, int32_t scale, int32_t* error);
using WxwlCodecTruncateFn = uint32_t (*)(void* frame, int32_t keep, int32_t* error);
using WxwlSetEncDefaultFn = void (*)(void* parameters);
// Above 0 on success; the frame's length is in bits 0-23 of its word at offset 4.
using WxwlCodecEncodeFn = int32_t (*)(void* handle, const uint8_t* y, const uint8_t* u, const uint8_t* v, void* frame,
                                      void* parameters);
using WxwlSetDecDefaultFn = void (*)(void* parameters);
// A null luma pointer decodes without writing a picture. Above 0 on success.
using WxwlCodecDecodeFn = int32_t (*)(void* handle, uint8_t* y, uint8_t* u, uint8_t* v, const void* frame,
                                      void* parameters);

// 7.1: planes and sizes travel in one descriptor.
struct Wxw3Picture {
    uint8_t* planes[3];
    uint16_t values[4];  // encoder: pitch, width, height, 0; decoder: 0
};
using Wxw3CodecOpenExFn = void* (*)(const void* header, uint16_t width, int32_t* error);
using Wxw3CodecCloseFn = void (*)(void* handle);
using Wxw3SetEncDefaultFn = void (*)(void* parameters);
using Wxw3CodecEncodeFn = int32_t (*)(void* handle, const Wxw3Picture* picture, void* frame, void* parameters);
using Wxw3SetDecDefaultFn = void (*)(void* parameters);
using Wxw3CodecDecodeFn = int32_t (*)(void* handle, const Wxw3Picture* picture, const void* frame, void* parameters);
using Wxw3CodecOpenDSFn = void* (*)(const void* frame, int32_t scale, int32_t* error);
using Wxw3CodecDownscaleFn = uint32_t (*)(void* handle, void* frame, int32_t* error);
using Wxw3CodecCloseDSFn = void (*)(void* handle);

// Header of 6.5 and 7.1 frames and streams.
inline constexpr uint32_t kWxHeaderSize = 36;
inline constexpr uint32_t kWxParameterBlockSize = 32;

}  // namespace wavelet
