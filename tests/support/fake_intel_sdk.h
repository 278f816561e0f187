/*
 * Fills the two function tables that the plug-in calls through with static functions, which answer
 * from the public script fields and record what they were asked. The table entries carry no
 * pointer to the object, so they find it through Current(); Install must therefore come before the
 * first call. A decoded picture is simply the work surface the caller passed in: its VA surface id
 * is fetched through the caller's own allocator, and deriving and mapping that id exposes the
 * bytes generated when the surface was created. The recorded state has no lock, so calls must not
 * overlap between threads.
 */
#pragma once
// A scripted Media SDK and VA-API device for the Intel plug-in's tests. The SDK reads a header
// of `headerBytes` and then takes `frameBytes` per picture; statuses can be queued ahead of the
// script. VA surfaces are NV12 in host memory with a pitch wider than the picture and chroma
// placed past a gap, so that code which guesses offsets is caught. Install with Install(); one
// instance at a time.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/intel/mfxapi.h"

namespace inteltest {

class FakeIntelSdk {
public:
    // --- script ---
    std::map<mfxIMPL, mfxStatus> initResults;  // missing: MFX_ERR_UNSUPPORTED
    // Compared with the number at the end of the render node's path; see VaOpen.
    int firstWorkingNode = 128;                 // render nodes below it do not open; > 135: none
    mfxStatus userLoadResult = MFX_ERR_NONE;
    uint32_t headerBytes = 8;
    mfxStatus headerWarning = MFX_ERR_NONE;
    // Pitch() and ChromaOffset() are computed from these on every call, so set them before
    // surfaces are created and leave them alone while any exist.
    uint16_t width = 64, height = 48;           // coded size
    uint16_t cropW = 62, cropH = 46;
    uint16_t ioMin = 3, ioSuggested = 4;
    uint32_t frameBytes = 100;
    mfxStatus decodeInitResult = MFX_ERR_NONE;
    bool holdEveryWorkSurface = false;          // the SDK keeps each surface it is given as a reference
    std::deque<mfxStatus> queued;               // returned ahead of the script by DecodeFrameAsync

    // --- what happened ---
    std::vector<mfxIMPL> initCalls;
    int closeCalls = 0, userLoadCalls = 0, decodeInitCalls = 0, decodeCloseCalls = 0, decodeCalls = 0;
    int syncCalls = 0, terminateCalls = 0, nodeCloses = 0, destroySurfaceCalls = 0;
    // Raised by derive and map, lowered by destroy and unmap. Both are 0 once the plug-in has
    // released everything, and negative if it released too often.
    int liveImages = 0, liveMaps = 0;
    mfxVideoParam initParams{};
    mfxFrameAllocRequest lastRequest{};
    // Borrowed from the plug-in and called during decoding, so it has to stay valid until the last
    // decode call.
    mfxFrameAllocator* allocator = nullptr;
    mfxHDL handle = nullptr;
    std::vector<std::string> openedNodes;

    static constexpr uint32_t kPitchExtra = 32;  // bytes past the width on every row
    static constexpr uint32_t kChromaGap = 16;   // rows between the luma and the chroma

    FakeIntelSdk() {
        // Filled by position, so the order must match the fields of MfxApi. The compiler would not
        // notice a swap of entries with the same signature, such as MfxClose and MfxDecodeClose.
        m_mfx = {MfxInit, MfxClose, MfxQueryImpl, MfxUserLoad, MfxSetHandle, MfxSetAllocator, MfxSync,
                 MfxQuery, MfxHeader, MfxQueryIOSurf, MfxDecodeInit, MfxDecode, MfxDecodeClose};
        m_va = {VaOpen, VaCloseNode, VaGetDisplay, VaInitialize, VaTerminate, VaCreateSurfaces,
                VaDestroySurfaces, VaDerive, VaMap, VaUnmap, VaDestroyImage};
    }
    // Withdraws the tables before they die with the object, so the plug-in is not left with
    // dangling pointers.
    ~FakeIntelSdk() { Uninstall(); }
    // The plug-in holds the addresses of m_mfx and m_va, and Current() that of the object, so a
    // copy would not be the installed one.
    FakeIntelSdk(const FakeIntelSdk&) = delete;
    FakeIntelSdk& operator=(const FakeIntelSdk&) = delete;

    void Install() {
        Current() = this;
        intelqs::SetApis(&m_mfx, &m_va);
    }
    void Uninstall() {
        // If another instance has been installed since, its tables stay in place; a second
        // Uninstall does nothing.
        if (Current() != this) return;
        // The tables go first, because their functions dereference Current().
        intelqs::SetApis(nullptr, nullptr);
        Current() = nullptr;
    }
    // A hardware session on a working node.
    void AllowHardware() { initResults[MFX_IMPL_HARDWARE_ANY] = MFX_ERR_NONE; }

    uint32_t Pitch() const { return width + kPitchExtra; }
    // With the default 64x48 the pitch is 96 and the chroma starts at 96 * (48 + 16) = 6144. Code
    // that assumes chroma right after the picture would read at 96 * 48 = 4608, inside the gap of
    // zeros.
    uint32_t ChromaOffset() const { return Pitch() * (height + kChromaGap); }
    // The NV12 bytes of a surface: luma and chroma follow a pattern of the surface and the position.
    static uint8_t Luma(VASurfaceID s, uint32_t x, uint32_t y) { return static_cast<uint8_t>(s * 31 + x * 3 + y * 7); }
    // x and y count chroma samples, half the luma resolution each way, and sums wrap at 256. The
    // three patterns use different factors so that mixed-up planes or surfaces show: for surface 1
    // at (2, 3), luma is 58, U is 61 and V is 39.
    static uint8_t ChromaU(VASurfaceID s, uint32_t x, uint32_t y) { return static_cast<uint8_t>(s * 17 + x * 5 + y * 11 + 1); }
    static uint8_t ChromaV(VASurfaceID s, uint32_t x, uint32_t y) { return static_cast<uint8_t>(s * 13 + x * 9 + y * 2 + 2); }
    size_t LiveSurfaces() const { return m_surfaces.size(); }
    // The VA surface behind the last picture handed out.
    VASurfaceID LastOutputSurface() const { return m_nLastOutput; }

private:
    // A static inside an inline function gives all translation units the same slot without a
    // separate definition; the reference lets Install and Uninstall assign it.
    static FakeIntelSdk*& Current() {
        static FakeIntelSdk* current = nullptr;
        return current;
    }
    static FakeIntelSdk& S() { return *Current(); }
    static mfxSession Session() { return reinterpret_cast<mfxSession>(Current()); }

    static mfxStatus MfxInit(mfxIMPL impl, mfxVersion*, mfxSession* session) {
        S().initCalls.push_back(impl);
        auto it = S().initResults.find(impl);
        // An implementation that the test did not list counts as unsupported, so the plug-in's
        // fallback order can be read from initCalls.
        const mfxStatus status = it == S().initResults.end() ? MFX_ERR_UNSUPPORTED : it->second;
        *session = status >= MFX_ERR_NONE ? Session() : nullptr;  // a warning still opens one
        // Remembered even when the call fails; MfxQueryImpl returns the last value tried.
        S().m_impl = impl;
        return status;
    }
    static mfxStatus MfxClose(mfxSession) { return ++S().closeCalls, MFX_ERR_NONE; }
    static mfxStatus MfxQueryImpl(mfxSession, mfxIMPL* impl) { return *impl = S().m_impl, MFX_ERR_NONE; }
    static mfxStatus MfxUserLoad(mfxSession, const mfxPluginUID*, mfxU32) {
        return ++S().userLoadCalls, S().userLoadResult;
    }
    static mfxStatus MfxSetHandle(mfxSession, mfxHandleType type, mfxHDL handle) {
        // Other handle types are refused and leave the recorded handle unchanged.
        if (type != MFX_HANDLE_VA_DISPLAY) return MFX_ERR_UNSUPPORTED;
        S().handle = handle;
        return MFX_ERR_NONE;
    }
    static mfxStatus MfxSetAllocator(mfxSession, mfxFrameAllocator* allocator) {
        S().allocator = allocator;
        return MFX_ERR_NONE;
    }
    static mfxStatus MfxSync(mfxSession, mfxSyncPoint, mfxU32) { return ++S().syncCalls, MFX_ERR_NONE; }
    static mfxStatus MfxQuery(mfxSession, mfxVideoParam*, mfxVideoParam*) { return MFX_ERR_NONE; }
    // Looks at the amount of data alone, not its content: with the default of 8, 7 bytes ask for
    // more. Nothing is consumed, so the same bytes count again towards the first picture.
    static mfxStatus MfxHeader(mfxSession, mfxBitstream* bs, mfxVideoParam* par) {
        if (!bs || bs->DataLength < S().headerBytes) return MFX_ERR_MORE_DATA;
        mfxFrameInfo& info = par->mfx.FrameInfo;
        info.FourCC = MFX_FOURCC_NV12;
        info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        info.Width = S().width;
        info.Height = S().height;
        info.CropW = S().cropW;
        info.CropH = S().cropH;
        info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        // Returned after the picture info is filled in, so a scripted warning still comes with
        // usable parameters.
        return S().headerWarning;
    }
    static mfxStatus MfxQueryIOSurf(mfxSession, mfxVideoParam* par, mfxFrameAllocRequest* request) {
        request->Info = par->mfx.FrameInfo;
        request->NumFrameMin = S().ioMin;
        request->NumFrameSuggested = S().ioSuggested;
        request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
        // A copy, so a test can still inspect the request after the plug-in's own structure is
        // gone.
        S().lastRequest = *request;
        return MFX_ERR_NONE;
    }
    static mfxStatus MfxDecodeInit(mfxSession, mfxVideoParam* par) {
        ++S().decodeInitCalls;
        S().initParams = *par;
        return S().decodeInitResult;
    }
    static mfxStatus MfxDecodeClose(mfxSession) { return ++S().decodeCloseCalls, MFX_ERR_NONE; }
    // Three stages in fixed order: a queued status, then surface holding, then the normal script.
    // By default 250 bytes yield two pictures and leave 50, for which the third call asks for more
    // data. No picture is held back, so draining with a null bitstream gives MFX_ERR_MORE_DATA at
    // once.
    static mfxStatus MfxDecode(mfxSession, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
                               mfxSyncPoint* sync) {
        FakeIntelSdk& s = S();
        ++s.decodeCalls;
        // A queued status returns before any input is consumed and before out and sync are set, so
        // the caller can repeat the call with the same data.
        if (!s.queued.empty()) {
            const mfxStatus status = s.queued.front();
            s.queued.pop_front();
            return status;
        }
        if (s.holdEveryWorkSurface) {
            // Nothing here lowers the count again, so each call uses up one more surface and the
            // plug-in eventually runs out of free ones.
            ++work->Data.Locked;
            return MFX_ERR_MORE_SURFACE;
        }
        if (!bs || bs->DataLength < s.frameBytes) return MFX_ERR_MORE_DATA;
        bs->DataOffset += s.frameBytes;
        bs->DataLength -= s.frameBytes;
        *out = work;
        *sync = reinterpret_cast<mfxSyncPoint>(work);
        // The allocator's handle is used as a pointer to the surface id, not as the id itself.
        // MfxSetAllocator must have been called by now.
        s.m_nLastOutput = *static_cast<VASurfaceID*>(HandleOf(work));
        return MFX_ERR_NONE;
    }
    static mfxHDL HandleOf(mfxFrameSurface1* surface) {
        mfxHDL handle = nullptr;
        S().allocator->GetHDL(S().allocator->pthis, surface->Data.MemId, &handle);
        return handle;
    }

    static int VaOpen(const char* path) {
        // Recorded before the check, so failed attempts are listed as well.
        S().openedNodes.push_back(path);
        // Assumes that the path begins with this prefix. "/dev/dri/renderD128" gives 128 and, with
        // the default script, the descriptor 1128; the fake number is never passed to the system.
        const int node = std::atoi(path + std::strlen("/dev/dri/renderD"));
        return node >= S().firstWorkingNode ? 1000 + node : -1;
    }
    static int VaCloseNode(int) { return ++S().nodeCloses, 0; }
    // The object's own address serves as a non-null display, the same for every node.
    static VADisplay VaGetDisplay(int) { return static_cast<VADisplay>(Current()); }
    static VAStatus VaInitialize(VADisplay, int* major, int* minor) {
        *major = 1;
        *minor = 17;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus VaTerminate(VADisplay) { return ++S().terminateCalls, VA_STATUS_SUCCESS; }
    // The caller gives w and h, while the row layout comes from the script: w must not exceed
    // Pitch(), nor h the height plus the gap, or rows would overwrite each other.
    static VAStatus VaCreateSurfaces(VADisplay, unsigned int, unsigned int w, unsigned int h, VASurfaceID* ids,
                                     unsigned int count, VASurfaceAttrib*, unsigned int) {
        FakeIntelSdk& s = S();
        for (unsigned int i = 0; i < count; ++i) {
            // Numbers are not reused, so an id kept after its surface was destroyed is not found
            // again.
            const VASurfaceID id = s.m_nNextSurface++;
            // By default 6144 + 96 * 24 = 8448 bytes. Zero-filled first, so row padding and the
            // gap stay 0 and differ from most picture bytes.
            std::vector<uint8_t> bytes(s.ChromaOffset() + s.Pitch() * (h / 2), 0);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) bytes[y * s.Pitch() + x] = Luma(id, x, y);
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w / 2; ++x) {
                    // NV12 interleaves the chroma, U on even bytes and V on odd ones.
                    bytes[s.ChromaOffset() + y * s.Pitch() + 2 * x] = ChromaU(id, x, y);
                    bytes[s.ChromaOffset() + y * s.Pitch() + 2 * x + 1] = ChromaV(id, x, y);
                }
            s.m_surfaces[id] = std::move(bytes);
            ids[i] = id;
        }
        return VA_STATUS_SUCCESS;
    }
    static VAStatus VaDestroySurfaces(VADisplay, VASurfaceID* ids, int count) {
        // Counts calls, not surfaces; LiveSurfaces() tells how many are left.
        ++S().destroySurfaceCalls;
        for (int i = 0; i < count; ++i) S().m_surfaces.erase(ids[i]);
        return VA_STATUS_SUCCESS;
    }
    static VAStatus VaDerive(VADisplay, VASurfaceID surface, VAImage* image) {
        FakeIntelSdk& s = S();
        if (!s.m_surfaces.count(surface)) return VA_STATUS_ERROR_INVALID_SURFACE;
        *image = VAImage{};
        // Shifted away from the surface number, so that an image id passed where a buffer or
        // surface id belongs does not match by accident.
        image->image_id = surface + 5000;
        image->buf = surface;  // the buffer names the surface
        image->format.fourcc = VA_FOURCC_NV12;
        image->width = s.width;
        image->height = s.height;
        image->num_planes = 2;
        image->pitches[0] = image->pitches[1] = s.Pitch();
        image->offsets[0] = 0;
        image->offsets[1] = s.ChromaOffset();
        ++s.liveImages;
        return VA_STATUS_SUCCESS;
    }
    // Hands out the surface's own storage, not a copy. The pointer ends with the surface, and an
    // unknown buffer makes at() throw std::out_of_range.
    static VAStatus VaMap(VADisplay, VABufferID buffer, void** data) {
        ++S().liveMaps;
        *data = S().m_surfaces.at(buffer).data();
        return VA_STATUS_SUCCESS;
    }
    static VAStatus VaUnmap(VADisplay, VABufferID) { return --S().liveMaps, VA_STATUS_SUCCESS; }
    static VAStatus VaDestroyImage(VADisplay, VAImageID) { return --S().liveImages, VA_STATUS_SUCCESS; }

    intelqs::MfxApi m_mfx;
    intelqs::VaApi m_va;
    mfxIMPL m_impl = 0;
    // Starts at 1, so a zero-initialised id never names a surface.
    VASurfaceID m_nNextSurface = 1;
    VASurfaceID m_nLastOutput = VA_INVALID_SURFACE;
    std::map<VASurfaceID, std::vector<uint8_t>> m_surfaces;
};

}  // namespace inteltest
