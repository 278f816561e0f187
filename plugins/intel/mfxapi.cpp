/*
 * Gives the decoder its Media SDK and VA-API calls through two tables of function pointers. Mfx()
 * and Va() look at an atomic pointer on each call and fall back to the real table while it is
 * null, so nothing has to be installed before first use.
 */
#include "plugins/intel/mfxapi.h"

#include <atomic>

#include <unistd.h>
#include <va/va_drm.h>

namespace intelqs {

namespace {

std::atomic<const MfxApi*> g_mfx{nullptr};
std::atomic<const VaApi*> g_va{nullptr};

int OpenNode(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }

}  // namespace

const MfxApi& RealMfx() {
    // Entries fill the struct by position. Close and DecodeClose share one signature, so swapping
    // them would still compile.
    static const MfxApi table = {MFXInit,
                                 MFXClose,
                                 MFXQueryIMPL,
                                 MFXVideoUSER_Load,
                                 MFXVideoCORE_SetHandle,
                                 MFXVideoCORE_SetFrameAllocator,
                                 MFXVideoCORE_SyncOperation,
                                 MFXVideoDECODE_Query,
                                 MFXVideoDECODE_DecodeHeader,
                                 MFXVideoDECODE_QueryIOSurf,
                                 MFXVideoDECODE_Init,
                                 MFXVideoDECODE_DecodeFrameAsync,
                                 MFXVideoDECODE_Close};
    return table;
}

const VaApi& RealVa() {
    static const VaApi table = {OpenNode,      ::close,        vaGetDisplayDRM, vaInitialize,
                                vaTerminate,   vaCreateSurfaces, vaDestroySurfaces, vaDeriveImage,
                                vaMapBuffer,   vaUnmapBuffer,  vaDestroyImage};
    return table;
}

const MfxApi& Mfx() {
    const MfxApi* table = g_mfx.load(std::memory_order_acquire);
    return table ? *table : RealMfx();
}

const VaApi& Va() {
    const VaApi* table = g_va.load(std::memory_order_acquire);
    return table ? *table : RealVa();
}

void SetApis(const MfxApi* mfx, const VaApi* va) {
    // These stores pair with the acquire loads in Mfx() and Va(). Only the pointer is kept, so an
    // installed table must outlive its use.
    g_mfx.store(mfx, std::memory_order_release);
    g_va.store(va, std::memory_order_release);
}

}  // namespace intelqs
