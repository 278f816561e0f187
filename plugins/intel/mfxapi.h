#pragma once
// The Media SDK and VA-API calls the decoder makes, as tables of plain functions, so that tests
// can play a scripted SDK and device in their place. The plug-in uses the real libraries unless
// a test has installed other tables.
#include <fcntl.h>

#include <mfx/mfxplugin.h>
#include <mfx/mfxvideo.h>
#include <va/va.h>

namespace intelqs {

struct MfxApi {
    mfxStatus (*Init)(mfxIMPL impl, mfxVersion* version, mfxSession* session);
    mfxStatus (*Close)(mfxSession session);
    mfxStatus (*QueryIMPL)(mfxSession session, mfxIMPL* impl);
    mfxStatus (*UserLoad)(mfxSession session, const mfxPluginUID* uid, mfxU32 version);
    mfxStatus (*SetHandle)(mfxSession session, mfxHandleType type, mfxHDL handle);
    mfxStatus (*SetFrameAllocator)(mfxSession session, mfxFrameAllocator* allocator);
    mfxStatus (*SyncOperation)(mfxSession session, mfxSyncPoint sync, mfxU32 waitMs);
    mfxStatus (*DecodeQuery)(mfxSession session, mfxVideoParam* in, mfxVideoParam* out);
    mfxStatus (*DecodeHeader)(mfxSession session, mfxBitstream* bitstream, mfxVideoParam* params);
    mfxStatus (*DecodeQueryIOSurf)(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request);
    mfxStatus (*DecodeInit)(mfxSession session, mfxVideoParam* params);
    mfxStatus (*DecodeFrameAsync)(mfxSession session, mfxBitstream* bitstream, mfxFrameSurface1* work,
                                  mfxFrameSurface1** out, mfxSyncPoint* sync);
    mfxStatus (*DecodeClose)(mfxSession session);
};

struct VaApi {
    int (*OpenNode)(const char* path);  // a read-write descriptor, or -1
    int (*CloseNode)(int fd);
    VADisplay (*GetDisplayDRM)(int fd);
    VAStatus (*Initialize)(VADisplay display, int* major, int* minor);
    VAStatus (*Terminate)(VADisplay display);
    VAStatus (*CreateSurfaces)(VADisplay display, unsigned int format, unsigned int width, unsigned int height,
                               VASurfaceID* surfaces, unsigned int count, VASurfaceAttrib* attributes,
                               unsigned int attributeCount);
    VAStatus (*DestroySurfaces)(VADisplay display, VASurfaceID* surfaces, int count);
    VAStatus (*DeriveImage)(VADisplay display, VASurfaceID surface, VAImage* image);
    VAStatus (*MapBuffer)(VADisplay display, VABufferID buffer, void** data);
    VAStatus (*UnmapBuffer)(VADisplay display, VABufferID buffer);
    VAStatus (*DestroyImage)(VADisplay display, VAImageID image);
};

// The tables in use: the real libraries, or what SetApis installed.
const MfxApi& Mfx();
const VaApi& Va();
// Installs other tables (null: the real ones again). Not for use while decoders live.
void SetApis(const MfxApi* mfx, const VaApi* va);

const MfxApi& RealMfx();
const VaApi& RealVa();

}  // namespace intelqs
