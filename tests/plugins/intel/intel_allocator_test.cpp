// The VA-API frame allocator through the Media SDK's callback table: shared decoder responses,
// refusals, and where the planes of a mapped NV12 surface are.
#include <gtest/gtest.h>

#include "fake_intel_sdk.h"
#include "plugins/intel/frameallocator.h"
#include "plugins/intel/vaapidevice.h"

namespace {

using inteltest::FakeIntelSdk;

class IntelAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sdk.Install();
        intelqs::VaapiAllocatorParams params;
        params.display = &m_sdk;
        ASSERT_EQ(m_allocator.Init(&params), MFX_ERR_NONE);
    }
    static mfxFrameAllocRequest Request(mfxU16 type, mfxU16 cropW = 62, mfxU16 count = 4, mfxU32 fourcc = MFX_FOURCC_NV12) {
        mfxFrameAllocRequest request{};
        request.Type = type;
        request.NumFrameMin = count;
        request.NumFrameSuggested = count;
        request.Info.FourCC = fourcc;
        request.Info.Width = 64;
        request.Info.Height = 48;
        request.Info.CropW = cropW;
        request.Info.CropH = 46;
        return request;
    }
    mfxStatus Alloc(mfxFrameAllocRequest request, mfxFrameAllocResponse& response) {
        return Table().Alloc(Table().pthis, &request, &response);
    }
    mfxStatus Free(mfxFrameAllocResponse& response) { return Table().Free(Table().pthis, &response); }
    mfxFrameAllocator& Table() { return m_allocator.Table(); }

    static constexpr mfxU16 kDecoderExternal =
        MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;

    FakeIntelSdk m_sdk;
    intelqs::VaapiFrameAllocator m_allocator;
};

TEST_F(IntelAllocatorTest, DecoderResponsesOfOneCropSizeAreSharedAndCounted) {
    mfxFrameAllocResponse first{}, second{}, other{};
    ASSERT_EQ(Alloc(Request(kDecoderExternal), first), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(kDecoderExternal), second), MFX_ERR_NONE);
    EXPECT_EQ(second.mids, first.mids);
    EXPECT_EQ(second.NumFrameActual, 4);
    ASSERT_EQ(m_allocator.ExternalResponses().size(), 1u);
    EXPECT_EQ(m_allocator.ExternalResponses().front().refCount, 2);
    EXPECT_EQ(m_allocator.ExternalResponses().front().sourceType, MFX_MEMTYPE_FROM_DECODE);
    ASSERT_EQ(Alloc(Request(kDecoderExternal, 30), other), MFX_ERR_NONE);  // another crop size: its own surfaces
    EXPECT_NE(other.mids, first.mids);
    EXPECT_EQ(m_sdk.LiveSurfaces(), 8u);

    // More frames than the shared response holds.
    mfxFrameAllocResponse more{};
    EXPECT_EQ(Alloc(Request(kDecoderExternal, 62, 5), more), MFX_ERR_MEMORY_ALLOC);

    EXPECT_EQ(Free(second), MFX_ERR_NONE);
    EXPECT_EQ(m_sdk.LiveSurfaces(), 8u);  // one holder left
    EXPECT_EQ(Free(first), MFX_ERR_NONE);
    EXPECT_EQ(m_sdk.LiveSurfaces(), 4u);
    mfxFrameAllocResponse unknown{};
    EXPECT_EQ(Free(unknown), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Table().Free(Table().pthis, nullptr), MFX_ERR_INVALID_HANDLE);
    m_allocator.Close();
    EXPECT_EQ(m_sdk.LiveSurfaces(), 0u);
}

TEST_F(IntelAllocatorTest, InternalResponsesAreKeptApart) {
    mfxFrameAllocResponse a{}, b{};
    const mfxU16 type = MFX_MEMTYPE_INTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
    ASSERT_EQ(Alloc(Request(type), a), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(type), b), MFX_ERR_NONE);
    EXPECT_NE(a.mids, b.mids);
    EXPECT_EQ(m_allocator.InternalResponseCount(), 2u);
    EXPECT_EQ(Free(a), MFX_ERR_NONE);
    EXPECT_EQ(Free(a), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(m_allocator.InternalResponseCount(), 1u);
}

struct Refusal {
    const char* name;
    mfxU16 type;
    mfxU32 fourcc;
    mfxU16 count;
    mfxStatus status;
};

class IntelAllocatorRefusalTest : public IntelAllocatorTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(IntelAllocatorRefusalTest, RequestIsRefused) {
    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(Request(GetParam().type, 62, GetParam().count, GetParam().fourcc), response), GetParam().status);
    EXPECT_EQ(m_sdk.LiveSurfaces(), 0u);
    EXPECT_TRUE(m_allocator.ExternalResponses().empty());
    EXPECT_EQ(m_allocator.InternalResponseCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntelAllocatorRefusalTest,
    ::testing::Values(
        Refusal{"NoTarget", MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE, MFX_FOURCC_NV12, 4, MFX_ERR_UNSUPPORTED},
        Refusal{"NoSource", MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_DXVA2_DECODER_TARGET, MFX_FOURCC_NV12, 4,
                MFX_ERR_UNSUPPORTED},
        Refusal{"FourCC", MFX_MEMTYPE_INTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET,
                MFX_FOURCC_RGB4, 4, MFX_ERR_UNSUPPORTED},
        Refusal{"NoFrames", MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET,
                MFX_FOURCC_NV12, 0, MFX_ERR_MEMORY_ALLOC}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(IntelAllocatorTest, Nv12LockGivesChromaAtTheImageOffsetAndUnlockClearsThePlanes) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(kDecoderExternal), response), MFX_ERR_NONE);
    mfxFrameData data{};
    ASSERT_EQ(Table().Lock(Table().pthis, response.mids[1], &data), MFX_ERR_NONE);
    EXPECT_EQ(data.Pitch, m_sdk.Pitch());
    EXPECT_EQ(data.U, data.Y + m_sdk.ChromaOffset());  // not pitch x height: the image says where
    EXPECT_EQ(data.V, data.U + 1);
    mfxHDL handle = nullptr;
    ASSERT_EQ(Table().GetHDL(Table().pthis, response.mids[1], &handle), MFX_ERR_NONE);
    const VASurfaceID surface = *static_cast<VASurfaceID*>(handle);
    EXPECT_EQ(data.Y[3 * data.Pitch + 5], FakeIntelSdk::Luma(surface, 5, 3));
    EXPECT_EQ(data.V[2 * data.Pitch + 2 * 4], FakeIntelSdk::ChromaV(surface, 4, 2));
    EXPECT_EQ(m_sdk.liveMaps, 1);
    ASSERT_EQ(Table().Unlock(Table().pthis, response.mids[1], &data), MFX_ERR_NONE);
    EXPECT_EQ(data.Y, nullptr);
    EXPECT_EQ(data.U, nullptr);
    EXPECT_EQ(data.Pitch, 0);
    EXPECT_EQ(m_sdk.liveMaps, 0);
    EXPECT_EQ(m_sdk.liveImages, 0);

    EXPECT_EQ(Table().Lock(Table().pthis, nullptr, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Table().Lock(Table().pthis, response.mids[0], nullptr), MFX_ERR_LOCK_MEMORY);
    EXPECT_EQ(Table().Unlock(Table().pthis, nullptr, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Table().GetHDL(Table().pthis, response.mids[0], nullptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Table().Lock(nullptr, response.mids[0], &data), MFX_ERR_MEMORY_ALLOC);
}

TEST_F(IntelAllocatorTest, WrongParametersAreRefused) {
    intelqs::VaapiFrameAllocator allocator;
    intelqs::mfxAllocatorParams plain;
    EXPECT_EQ(allocator.Init(&plain), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(allocator.Init(nullptr), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(IntelAllocatorTest, DeviceHandsOutTheDisplayOnlyAsVaDisplay) {
    intelqs::CVaapiDevice device;
    EXPECT_EQ(device.Init(nullptr, 3, 0), MFX_ERR_UNSUPPORTED);
    ASSERT_EQ(device.Init(nullptr, 0, 0), MFX_ERR_NONE);
    mfxHDL handle = nullptr;
    EXPECT_EQ(device.GetHandle(MFX_HANDLE_VA_DISPLAY, &handle), MFX_ERR_NONE);
    EXPECT_EQ(handle, static_cast<mfxHDL>(&m_sdk));
    EXPECT_EQ(device.GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &handle), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device.GetHandle(MFX_HANDLE_VA_DISPLAY, nullptr), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(m_sdk.openedNodes, std::vector<std::string>{"/dev/dri/renderD128"});
}

}  // namespace
