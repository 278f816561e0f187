// The eight plain exports; everything behind them lives in kelplib3_core.
#include "kelplib3.h"
#include "tvideo.h"

using kelp::TVideo;

namespace {
// Turns the opaque handle of the C interface back into a TVideo and forwards each call to it.
// DLL_VideoOpen makes the handle, the coding calls work on it, and DLL_VideoClose ends it.
// static_cast does no type check, so a handle must be one that DLL_VideoOpen returned and that has
// not been closed yet.
TVideo* AsVideo(void* handle) { return static_cast<TVideo*>(handle); }
}  // namespace

extern "C" {

KELP_EXPORT void* DLL_VideoOpen(const void* header) { return TVideo::Open(header); }

KELP_EXPORT void DLL_VideoClose(void* handle) { TVideo::Close(AsVideo(handle)); }

KELP_EXPORT uint32_t DLL_VideoEncode(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                     uint32_t threshold)
{
    // The null test on the handle is left to the Ex form, which gets a null callback here.
    return DLL_VideoEncodeEx(handle, planes, frame, quality, threshold, nullptr);
}

KELP_EXPORT uint32_t DLL_VideoEncodeEx(void* handle, uint8_t** planes, void* frame, unsigned quality,
                                       uint32_t threshold, KelpCallback callback)
{
    // Encode runs on the object, so a null handle has to stop here; the caller gets 0.
    if (handle == nullptr)
        return 0;
    return AsVideo(handle)->Encode(planes, static_cast<uint8_t*>(frame), quality, threshold, callback);
}

KELP_EXPORT uint32_t DLL_VideoDecode(void* handle, uint8_t** planes, const void* frame, unsigned unused,
                                     uint32_t reduce)
{
    return DLL_VideoDecodeEx(handle, planes, frame, unused, reduce, nullptr);
}

KELP_EXPORT uint32_t DLL_VideoDecodeEx(void* handle, uint8_t** planes, const void* frame, unsigned unused,
                                       uint32_t reduce, KelpCallback callback)
{
    if (handle == nullptr)
        return 0;
    return AsVideo(handle)->Decode(planes, static_cast<const uint8_t*>(frame), unused, reduce, callback);
}

KELP_EXPORT uint32_t DLL_VideoTruncate(void* handle, void* frame, unsigned keep, uint32_t* sum, uint32_t* errors)
{
    if (handle == nullptr)
        return 0;
    return AsVideo(handle)->Truncate(static_cast<uint8_t*>(frame), keep, sum, errors);
}

KELP_EXPORT int32_t DLL_VideoLastError(void* handle)
{
    // Without an object there is no lastError to read, so a null handle gives -1, not the 0 of the
    // coding calls.
    if (handle == nullptr)
        return -1;
    return AsVideo(handle)->lastError;
}

}  // extern "C"
