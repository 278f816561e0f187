/*
 * Answers the Media SDK's frame requests with VA-API surfaces. A call through the callback table
 * lands in one of the free functions below, which casts the context back to the allocator and
 * calls the matching virtual method. AllocateFrames decides whether a decoder response can be
 * shared, CreateSurfaces builds surfaces and id array, and ReleaseFrames frees them when the last
 * user is gone. A memory id is a pointer to a VaapiMemId record, so it is good just as long as its
 * block. Init has to supply the display before surfaces are made.
 */
#include "plugins/intel/frameallocator.h"

#include "plugins/intel/mfxapi.h"

namespace intelqs {

namespace {

constexpr mfxU16 kSourceMask = 0xF00;
constexpr mfxU16 kExternalFromDecode = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;

MFXFrameAllocator* Self(mfxHDL context) { return static_cast<MFXFrameAllocator*>(context); }

mfxStatus Alloc(mfxHDL context, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    return context ? Self(context)->AllocateFrames(request, response) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus Lock(mfxHDL context, mfxMemId id, mfxFrameData* data) {
    return context ? Self(context)->LockSurface(id, data) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus Unlock(mfxHDL context, mfxMemId id, mfxFrameData* data) {
    return context ? Self(context)->UnlockSurface(id, data) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus GetHDL(mfxHDL context, mfxMemId id, mfxHDL* handle) {
    return context ? Self(context)->GetSurfaceHandle(id, handle) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus Free(mfxHDL context, mfxFrameAllocResponse* response) {
    return context ? Self(context)->ReleaseFrames(response) : MFX_ERR_MEMORY_ALLOC;
}

bool SameResponse(const mfxFrameAllocResponse& a, const mfxFrameAllocResponse& b) {
    return a.mids == b.mids && a.NumFrameActual == b.NumFrameActual;
}

}  // namespace

// The table keeps this object's raw address, so the allocator must outlive any session that was
// given the table.
MFXFrameAllocator::MFXFrameAllocator() {
    m_table.pthis = this;
    m_table.Alloc = intelqs::Alloc;
    m_table.Lock = intelqs::Lock;
    m_table.Unlock = intelqs::Unlock;
    m_table.GetHDL = intelqs::GetHDL;
    m_table.Free = intelqs::Free;
}

mfxStatus BaseFrameAllocator::AllocateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (!request || !response || request->NumFrameSuggested == 0) return MFX_ERR_MEMORY_ALLOC;
    if (CheckRequest(request) != MFX_ERR_NONE) return MFX_ERR_UNSUPPORTED;

    // Both bits must be set, hence the comparison with the whole mask; a request with just one of
    // them gets surfaces of its own from the internal path.
    if ((request->Type & kExternalFromDecode) == kExternalFromDecode) {
        for (auto& entry : m_external) {
            if (entry.cropWidth != request->Info.CropW || entry.cropHeight != request->Info.CropH) continue;
            // A shared pool cannot grow: with 8 surfaces in it, a request for at least 10 fails
            // and leaves the count alone, while one for at least 6 gets the same ids.
            if (entry.response.NumFrameActual < request->NumFrameMin) return MFX_ERR_MEMORY_ALLOC;
            ++entry.refCount;
            *response = entry.response;
            return MFX_ERR_NONE;
        }
        const mfxStatus status = CreateSurfaces(request, response);
        if (status == MFX_ERR_NONE)
            m_external.push_back({*response, request->Info.CropW, request->Info.CropH,
                                  static_cast<mfxU16>(request->Type & kSourceMask), 1});
        return status;
    }
    // The list node is made before the surfaces, so a failure to allocate it cannot leave surfaces
    // without an entry here.
    m_internal.emplace_back();
    const mfxStatus status = CreateSurfaces(request, response);
    if (status == MFX_ERR_NONE) m_internal.back() = *response;
    else m_internal.pop_back();
    return status;
}

// After two allocations shared for one crop size the count is 2: the first release lowers it to 1
// and keeps the surfaces, the second frees them. Internal responses have no count and go at once.
mfxStatus BaseFrameAllocator::ReleaseFrames(mfxFrameAllocResponse* response) {
    if (!response) return MFX_ERR_INVALID_HANDLE;
    for (auto it = m_external.begin(); it != m_external.end(); ++it) {
        if (!SameResponse(it->response, *response)) continue;
        if (--it->refCount == 0) {
            FreeResponse(&it->response);
            m_external.erase(it);
        }
        return MFX_ERR_NONE;
    }
    for (auto it = m_internal.begin(); it != m_internal.end(); ++it) {
        if (!SameResponse(*it, *response)) continue;
        FreeResponse(&*it);
        m_internal.erase(it);
        return MFX_ERR_NONE;
    }
    return MFX_ERR_INVALID_HANDLE;
}

// Disregards the reference counts, so ids still held elsewhere go stale. It calls the derived
// class's FreeResponse and must therefore run before that part of the object is destroyed, which
// is why the VA-API destructor calls Close.
void BaseFrameAllocator::FreeAllResponses() {
    for (auto& entry : m_external) FreeResponse(&entry.response);
    for (auto& response : m_internal) FreeResponse(&response);
    m_external.clear();
    m_internal.clear();
}

mfxStatus VaapiFrameAllocator::Init(mfxAllocatorParams* params) {
    auto* vaParams = dynamic_cast<VaapiAllocatorParams*>(params);
    if (!vaParams) return MFX_ERR_NOT_INITIALIZED;
    m_display = vaParams->display;
    return MFX_ERR_NONE;
}

mfxStatus VaapiFrameAllocator::Close() {
    // Surfaces go first, because destroying them needs the display. A second Close finds both
    // lists empty.
    FreeAllResponses();
    m_display = nullptr;
    return MFX_ERR_NONE;
}

mfxStatus VaapiFrameAllocator::CheckRequest(mfxFrameAllocRequest* request) {
    if (!request) return MFX_ERR_NULL_PTR;
    if ((request->Type & kSourceMask) == 0) return MFX_ERR_UNSUPPORTED;
    // These flags mark video memory; despite DXVA2 in their names, the SDK uses them on VA-API
    // too.
    if (!(request->Type & (MFX_MEMTYPE_DXVA2_DECODER_TARGET | MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET)))
        return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

// Everything is built in a local block that joins m_blocks at the end, so an early return frees
// the arrays and leaves the response untouched.
mfxStatus VaapiFrameAllocator::CreateSurfaces(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    unsigned int rtFormat = 0;
    switch (request->Info.FourCC) {
        case MFX_FOURCC_NV12: rtFormat = VA_RT_FORMAT_YUV420; break;
        case MFX_FOURCC_YUY2: rtFormat = VA_RT_FORMAT_YUV422; break;
        default: return MFX_ERR_UNSUPPORTED;
    }
    if (!(request->Type & (MFX_MEMTYPE_DXVA2_DECODER_TARGET | MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET)))
        return MFX_ERR_UNSUPPORTED;
    const mfxU16 count = request->NumFrameSuggested;
    Block block;
    // The trailing parentheses zero the array: with 4 frames, entries 0 to 3 are filled below and
    // 4 to 7 stay null.
    block.ids.reset(new (std::nothrow) mfxMemId[2u * count]());
    block.records.reset(new (std::nothrow) VaapiMemId[count]);
    if (!block.ids || !block.records) return MFX_ERR_MEMORY_ALLOC;
    block.surfaces.assign(count, VA_INVALID_SURFACE);

    // rtFormat gives just the chroma sampling; this attribute asks for the exact pixel layout.
    VASurfaceAttrib attribute{};
    attribute.type = VASurfaceAttribPixelFormat;
    attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
    attribute.value.type = VAGenericValueTypeInteger;
    attribute.value.value.i = static_cast<int>(request->Info.FourCC);
    if (Va().CreateSurfaces(m_display, rtFormat, request->Info.Width, request->Info.Height, block.surfaces.data(),
                            count, &attribute, 1) != VA_STATUS_SUCCESS)
        return MFX_ERR_MEMORY_ALLOC;
    // Entries N..2N-1 would hold share handles; VA surfaces have none.
    for (mfxU16 i = 0; i < count; ++i) {
        block.records[i].surface = block.surfaces[i];
        block.ids[i] = &block.records[i];
    }
    response->mids = block.ids.get();
    response->NumFrameActual = count;
    m_blocks.push_back(std::move(block));
    return MFX_ERR_NONE;
}

// Finds the block by the address of its id array. Surfaces still locked are unmapped before they
// are destroyed. Ids that match no block are no error, and mids is cleared either way.
mfxStatus VaapiFrameAllocator::FreeResponse(mfxFrameAllocResponse* response) {
    if (!response) return MFX_ERR_NULL_PTR;
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        if (it->ids.get() != response->mids) continue;
        for (size_t i = 0; i < it->surfaces.size(); ++i)
            if (it->records[i].mapped) UnlockSurface(&it->records[i], nullptr);
        Va().DestroySurfaces(m_display, it->surfaces.data(), static_cast<int>(it->surfaces.size()));
        m_blocks.erase(it);
        break;
    }
    response->mids = nullptr;
    return MFX_ERR_NONE;
}

mfxStatus VaapiFrameAllocator::LockSurface(mfxMemId id, mfxFrameData* data) {
    if (!id) return MFX_ERR_INVALID_HANDLE;
    if (!data) return MFX_ERR_LOCK_MEMORY;
    auto* record = static_cast<VaapiMemId*>(id);
    // Locks do not nest, since a record has room for one image.
    if (record->mapped) return MFX_ERR_LOCK_MEMORY;
    const VaApi& va = Va();
    if (va.DeriveImage(m_display, record->surface, &record->image) != VA_STATUS_SUCCESS) return MFX_ERR_LOCK_MEMORY;
    const uint32_t fourcc = record->image.format.fourcc;
    void* bits = nullptr;
    if ((fourcc != VA_FOURCC_NV12 && fourcc != VA_FOURCC_YUY2) ||
        va.MapBuffer(m_display, record->image.buf, &bits) != VA_STATUS_SUCCESS || !bits) {
        va.DestroyImage(m_display, record->image.image_id);
        return MFX_ERR_LOCK_MEMORY;
    }
    record->mapped = true;
    auto* base = static_cast<mfxU8*>(bits);
    data->Pitch = static_cast<mfxU16>(record->image.pitches[0]);
    data->Y = base + record->image.offsets[0];
    // NV12 interleaves U and V in a second plane, so V is one byte after U. YUY2 packs Y0 U Y1 V
    // in one plane: with Y at byte 0, U is byte 1 and V byte 3.
    if (fourcc == VA_FOURCC_NV12) {
        data->U = base + record->image.offsets[1];
        data->V = data->U + 1;
    } else {
        data->U = data->Y + 1;
        data->V = data->Y + 3;
    }
    return MFX_ERR_NONE;
}

// Unlocking a surface that is not locked succeeds. FreeResponse passes null data, as it has no
// caller's pointers to clear.
mfxStatus VaapiFrameAllocator::UnlockSurface(mfxMemId id, mfxFrameData* data) {
    if (!id) return MFX_ERR_INVALID_HANDLE;
    auto* record = static_cast<VaapiMemId*>(id);
    if (record->mapped) {
        Va().UnmapBuffer(m_display, record->image.buf);
        Va().DestroyImage(m_display, record->image.image_id);
        record->mapped = false;
    }
    if (data) {
        data->Pitch = 0;
        data->Y = data->U = data->V = nullptr;
    }
    return MFX_ERR_NONE;
}

// Hands out the address of the surface id, not its value, which is the form the SDK expects on
// VA-API. The address holds until FreeResponse drops the block.
mfxStatus VaapiFrameAllocator::GetSurfaceHandle(mfxMemId id, mfxHDL* handle) {
    if (!handle || !id) return MFX_ERR_INVALID_HANDLE;
    *handle = &static_cast<VaapiMemId*>(id)->surface;
    return MFX_ERR_NONE;
}

}  // namespace intelqs
