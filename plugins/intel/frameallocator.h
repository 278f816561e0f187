#pragma once
// The Media SDK's external frame allocator over VA-API surfaces. MFXFrameAllocator turns the
// SDK's table of plain callbacks into virtual calls; BaseFrameAllocator keeps the responses it
// handed out (decoder responses of one crop size are shared and counted); VaapiFrameAllocator
// makes, maps and frees the surfaces.
#include <list>
#include <memory>
#include <vector>

#include <mfx/mfxvideo.h>
#include <va/va.h>

namespace intelqs {

struct mfxAllocatorParams {
    virtual ~mfxAllocatorParams() = default;
};

struct VaapiAllocatorParams : mfxAllocatorParams {
    VADisplay display = nullptr;
};

class MFXFrameAllocator {
public:
    MFXFrameAllocator();
    virtual ~MFXFrameAllocator() = default;
    MFXFrameAllocator(const MFXFrameAllocator&) = delete;
    MFXFrameAllocator& operator=(const MFXFrameAllocator&) = delete;

    virtual mfxStatus Init(mfxAllocatorParams* params) = 0;
    virtual mfxStatus Close() = 0;
    virtual mfxStatus AllocateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
    virtual mfxStatus LockSurface(mfxMemId id, mfxFrameData* data) = 0;
    virtual mfxStatus UnlockSurface(mfxMemId id, mfxFrameData* data) = 0;
    virtual mfxStatus GetSurfaceHandle(mfxMemId id, mfxHDL* handle) = 0;
    virtual mfxStatus ReleaseFrames(mfxFrameAllocResponse* response) = 0;

    // The table handed to the session; its context is this object.
    mfxFrameAllocator& Table() { return m_table; }

private:
    mfxFrameAllocator m_table{};
};

class BaseFrameAllocator : public MFXFrameAllocator {
public:
    mfxStatus AllocateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
    mfxStatus ReleaseFrames(mfxFrameAllocResponse* response) override;

    struct ExternalEntry {
        mfxFrameAllocResponse response;
        mfxU16 cropWidth;
        mfxU16 cropHeight;
        mfxU16 sourceType;
        int refCount;
    };
    const std::list<ExternalEntry>& ExternalResponses() const { return m_external; }
    size_t InternalResponseCount() const { return m_internal.size(); }

protected:
    virtual mfxStatus CheckRequest(mfxFrameAllocRequest* request) = 0;
    virtual mfxStatus FreeResponse(mfxFrameAllocResponse* response) = 0;
    virtual mfxStatus CreateSurfaces(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
    // Frees every response still kept, both lists.
    void FreeAllResponses();

private:
    std::list<mfxFrameAllocResponse> m_internal;
    std::list<ExternalEntry> m_external;
};

// What a memory id of this allocator points at: the surface and, while locked, its image.
struct VaapiMemId {
    VASurfaceID surface = VA_INVALID_SURFACE;
    VAImage image{};
    bool mapped = false;
};

class VaapiFrameAllocator final : public BaseFrameAllocator {
public:
    VaapiFrameAllocator() = default;
    ~VaapiFrameAllocator() override { Close(); }

    mfxStatus Init(mfxAllocatorParams* params) override;
    mfxStatus Close() override;
    mfxStatus LockSurface(mfxMemId id, mfxFrameData* data) override;
    mfxStatus UnlockSurface(mfxMemId id, mfxFrameData* data) override;
    mfxStatus GetSurfaceHandle(mfxMemId id, mfxHDL* handle) override;

protected:
    mfxStatus CheckRequest(mfxFrameAllocRequest* request) override;
    mfxStatus FreeResponse(mfxFrameAllocResponse* response) override;
    mfxStatus CreateSurfaces(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

private:
    // The storage behind one response's identifier array.
    struct Block {
        std::unique_ptr<mfxMemId[]> ids;
        std::unique_ptr<VaapiMemId[]> records;
        std::vector<VASurfaceID> surfaces;
    };
    VADisplay m_display = nullptr;
    std::list<Block> m_blocks;
};

}  // namespace intelqs
