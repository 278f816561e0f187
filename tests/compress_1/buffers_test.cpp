/*
 * Checks the buffers that MultimediaFrameFactory builds and the memory they use. The factory draws
 * on an IAllocator, a caller reaches a concrete interface by asking QueryContract for its name,
 * and Release hands the memory back. Most tests put a recording allocator underneath, whose
 * request list shows what was asked for and in which order, and whose map of live blocks must be
 * empty at the end. The allocator has to outlive the factory and its buffers, hence it is declared
 * first.
 */
#include <cstring>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "compress_1/src/fakeallocator.h"
#include "compress_1/src/multimediabuffers.h"
#include "misc/memory/simpleallocator.h"

namespace {

// Counts every block it hands out and takes back, and remembers sizes.
class CountingAllocator final : public MFF::IAllocator {
public:
    void* Allocate(uint32_t length) override {
        void* block = SimpleAllocator::Instance()->Allocate(length);
        m_live[block] = length;
        m_sizes.push_back(length);
        return block;
    }
    // A null block is let through without a check, as it was never counted. Any other block must
    // still be in the map, so a double free or a foreign pointer fails the test.
    void Free(void* block) override {
        if (!block) return;
        EXPECT_EQ(m_live.erase(block), 1u) << "freed a block this allocator never gave";
        SimpleAllocator::Instance()->Free(block);
    }
    // Blocks not yet given back, whereas m_sizes below keeps every request in order, even after
    // the free.
    std::map<void*, uint32_t> m_live;
    std::vector<uint32_t> m_sizes;
};

TEST(MultimediaBuffers, EachKindAnswersItsOwnNamesAndTheOldPrefixForTheBaseOnly) {
    CountingAllocator allocator;
    MFF::MultimediaFrameFactory factory(&allocator);
    struct Row {
        MFF::IMultimediaBuffer* buffer;
        int kind;
        std::set<std::string> names;
    };
    // All five buffers exist at the same time before the loop releases them one by one.
    const std::vector<Row> rows = {
        {factory.CreateCompressedBuffer("H264", 10, 5, 1), 0,
         {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::ICompressedBuffer"}},
        {factory.CreateCompressedGeoCSBuffer("VNDR.0.7", 10, 5, 1, 64, 32, 1), 0,
         {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::ICompressedBuffer", "MFF::ICompressedGeometryColorSpaceBuffer"}},
        {factory.CreateCompositeBuffer("ARGB", 16, 7, 5, 2, 2), 1,
         {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::ICompositeBuffer"}},
        {factory.CreatePlanarBuffer("YUV420", 16, 4, 4, 4, 2, 2, 5, 4, 4), 2,
         {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::IPlanarBuffer"}},
        {factory.CreateAudioBuffer("PCM", 8, 5, 0), 3, {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::IAudioBuffer"}},
    };
    // Holds every name from the rows plus two that no row lists, so each buffer is also asked for
    // contracts it must refuse.
    const char* all[] = {"QUARN2::IContract", "MFF::IMultimediaBuffer", "MFF::ICompressedBuffer",
                         "MFF::ICompressedGeometryColorSpaceBuffer", "MFF::ICompositeBuffer", "MFF::IPlanarBuffer",
                         "MFF::IAudioBuffer", "MFF::ISurfaceBuffer", "MFF::IMultimediaFrameFactory"};
    for (const auto& row : rows) {
        ASSERT_NE(row.buffer, nullptr);
        EXPECT_EQ(row.buffer->GetKind(), row.kind);
        EXPECT_EQ(row.buffer->GetTimestamp(), 5u);
        for (const char* name : all)
            EXPECT_EQ(row.buffer->QueryContract(name) != nullptr, row.names.count(name) == 1) << name;
        // The old prefix is answered for the base contract alone; even the planar buffer refuses
        // its own interface name under it.
        EXPECT_NE(row.buffer->QueryContract("Halvik8::IContract"), nullptr);
        EXPECT_EQ(row.buffer->QueryContract("Halvik8::IPlanarBuffer"), nullptr);
        EXPECT_EQ(row.buffer->QueryContract("Halvik8::IMultimediaBuffer"), nullptr);
        EXPECT_EQ(row.buffer->QueryContract(nullptr), nullptr);
        row.buffer->Release();
    }
    EXPECT_TRUE(allocator.m_live.empty());
    EXPECT_NE(factory.QueryContract("MFF::IMultimediaFrameFactory"), nullptr);
    EXPECT_NE(factory.QueryContract("Halvik8::IContract"), nullptr);
    EXPECT_EQ(factory.QueryContract("MFF::IPlanarBuffer"), nullptr);
}

TEST(MultimediaBuffers, PlanarPlanesFollowEachOtherInOneBlockWithSpare) {
    CountingAllocator allocator;
    MFF::MultimediaFrameFactory factory(&allocator);
    // The three sizes fit an 8 x 8 picture: 8 x 8 = 64 bytes at pitch 8, then twice 4 x 4 = 16 at
    // pitch 4.
    auto* buffer = factory.CreatePlanarBuffer("YUV420", 64, 16, 16, 8, 4, 4, 0, 8, 8);
    auto* planar = static_cast<MFF::IPlanarBuffer*>(buffer->QueryContract("MFF::IPlanarBuffer"));
    ASSERT_NE(planar, nullptr);
    EXPECT_EQ(planar->GetPlane1(), planar->GetPlane0() + 64);
    EXPECT_EQ(planar->GetPlane2(), planar->GetPlane1() + 16);
    EXPECT_EQ(planar->GetPitch0(), 8u);
    EXPECT_EQ(planar->GetPitch1(), 4u);
    EXPECT_EQ(planar->GetWidth(), 8);
    EXPECT_STREQ(planar->GetTypeName(), "YUV420");
    // Two requests: the object, then one block of all planes + 4096.
    ASSERT_EQ(allocator.m_sizes.size(), 2u);
    EXPECT_EQ(allocator.m_sizes[1], 64u + 16 + 16 + 4096);
    // Writes over the planes and the spare alike, 4192 bytes in all, since the whole block must be
    // usable from plane 0 on.
    std::memset(planar->GetPlane0(), 1, 64 + 16 + 16 + 4096);
    buffer->Release();

    // A plane of size zero must read as null, not as an address just behind the first plane.
    auto* gray = static_cast<MFF::IPlanarBuffer*>(
        factory.CreatePlanarBuffer("GRAY", 64, 0, 0, 8, 0, 0, 0, 8, 8)->QueryContract("MFF::IPlanarBuffer"));
    EXPECT_EQ(gray->GetPlane1(), nullptr);
    EXPECT_EQ(gray->GetPlane2(), nullptr);
    gray->Release();
    EXPECT_TRUE(allocator.m_live.empty());
}

TEST(MultimediaBuffers, ZeroSizesAndRefusingAllocators) {
    CountingAllocator counting;
    MFF::MultimediaFrameFactory factory(&counting);
    auto* empty = static_cast<MFF::ICompressedBuffer*>(
        factory.CreateCompressedBuffer("H264", 0, 0, 0)->QueryContract("MFF::ICompressedBuffer"));
    EXPECT_EQ(empty->GetData(), nullptr);
    EXPECT_EQ(counting.m_sizes.size(), 1u);  // the object alone
    empty->Release();

    AlignedAllocator aligned;
    MFF::MultimediaFrameFactory alignedFactory(&aligned);
    // The same zero size that gives a compressed buffer without data above ends in no buffer at
    // all here.
    EXPECT_EQ(alignedFactory.CreateCompositeBuffer("ARGB", 0, 0, 0, 0, 0), nullptr);
    auto* composite = alignedFactory.CreateCompositeBuffer("ARGB", 64, 3, 0, 4, 4);
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(static_cast<MFF::ICompositeBuffer*>(composite->QueryContract("MFF::ICompositeBuffer"))->GetValue(), 3);
    composite->Release();

    // A factory without an allocator can be built; creating a buffer from it then yields null.
    MFF::MultimediaFrameFactory none(nullptr);
    EXPECT_EQ(none.CreatePlanarBuffer("YUV420", 16, 4, 4, 4, 2, 2, 0, 4, 4), nullptr);
    // A planar block that cannot be counted in 32 bits is refused, not wrapped.
    EXPECT_EQ(factory.CreatePlanarBuffer("YUV420", 0xFFFFF000u, 0x1000, 0x1000, 1, 1, 1, 0, 1, 1), nullptr);
    // Also covers the refused planar buffer: whatever was allocated before the refusal must have
    // been given back.
    EXPECT_TRUE(counting.m_live.empty());
}

TEST(FakeAllocator, TheObjectComesFirstEvenWhenItsSizeEqualsTheWrappedLength) {
    CountingAllocator inner;
    // The wrapped length equals the buffer object's own size: the first request is still the object.
    std::vector<uint8_t> bytes(sizeof(MFF::CompressedBuffer), 0x5A);
    const auto length = static_cast<uint32_t>(bytes.size());
    // Serves the data request from `bytes` and passes the others on to `inner`.
    FakeAllocator allocator(bytes.data(), length, &inner);
    MFF::MultimediaFrameFactory factory(&allocator);
    auto* buffer = static_cast<MFF::ICompressedBuffer*>(
        factory.CreateCompressedBuffer("H264", length, 0, 1)->QueryContract("MFF::ICompressedBuffer"));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetData(), bytes.data());
    EXPECT_EQ(buffer->GetSize(), length);
    // One request reached the inner allocator, the object's; the data came from the wrapped bytes
    // without a copy.
    EXPECT_EQ(inner.m_sizes.size(), 1u);
    EXPECT_EQ(bytes[0], 0x5A);  // the object was not built over the frame's bytes
    // A second buffer of the same length gets memory of its own.
    auto* second = factory.CreateCompressedBuffer("H264", length, 0, 1);
    // The wrapped bytes are lent once, and the first buffer still holds them at this point.
    EXPECT_NE(static_cast<MFF::ICompressedBuffer*>(second->QueryContract("MFF::ICompressedBuffer"))->GetData(),
              bytes.data());
    second->Release();
    buffer->Release();
    // The wrapped bytes never went to the inner allocator's Free, which would have reported them
    // as a foreign block.
    EXPECT_TRUE(inner.m_live.empty());
    // The vector still owns its bytes, and they are unchanged after both buffers are gone.
    EXPECT_EQ(bytes[5], 0x5A);
}

}  // namespace
