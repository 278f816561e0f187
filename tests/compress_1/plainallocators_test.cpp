/*
 * Checks the plain allocators and the constants of the buffer contracts. Eight threads race for
 * the first SimpleAllocator instance; all must get one pointer, the same that GetAllocator(0,
 * false) returns. Separate checks cover zero lengths, 16-byte alignment, and the fixed kind
 * numbers and names.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "misc/memory/allocatorselection.h"
#include "compress_1/src/contract/mff.h"
#include "misc/memory/simpleallocator.h"

namespace {

TEST(SimpleAllocator, OneInstanceAlsoUnderRacingFirstCalls) {
    std::vector<SimpleAllocator*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, so no lock is needed; the slots are read after the
        // joins.
        threads.emplace_back([&, i] { seen[i] = SimpleAllocator::Instance(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<SimpleAllocator*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(static_cast<MFF::IAllocator*>(seen[0]), GetAllocator(0, false));
}

TEST(SimpleAllocator, ZeroLengthGivesABlockAlignedAllocatorNull) {
    void* block = SimpleAllocator::Instance()->Allocate(0);
    EXPECT_NE(block, nullptr);
    SimpleAllocator::Instance()->Free(block);
    AlignedAllocator aligned;
    EXPECT_EQ(aligned.Allocate(0), nullptr);
    for (uint32_t length : {1u, 15u, 16u, 1000u}) {
        void* alignedBlock = aligned.Allocate(length);
        ASSERT_NE(alignedBlock, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(alignedBlock) % 16, 0u);
        // For a length of 1 this writes index 16, the last of 17 bytes; a memory checker would
        // report a shorter block.
        static_cast<uint8_t*>(alignedBlock)[length + 15] = 0;  // the 16 spare bytes are usable
        aligned.Free(alignedBlock);
    }
}

TEST(BufferContracts, KindNumbersAndNames) {
    EXPECT_EQ(MFF::kKindCompressed, 0);
    EXPECT_EQ(MFF::kKindPlanar, 2);
    EXPECT_EQ(MFF::kKindPlanarFirstPlane, 5);
    EXPECT_EQ(MFF::kKindPlanarAllPlanes, 6);
    EXPECT_EQ(MFF::kKindTextureNv12, 7);
    EXPECT_STREQ(MFF::kContractPlanar, "MFF::IPlanarBuffer");
    EXPECT_STREQ(MFF::kContractTextureNv12, "TextureNv12SplitBuffer");
}

}  // namespace
