/*
 * Checks the library's thread-local key calls and its private heap calls. A key is a number
 * written into the caller's variable; each thread holds its own value under it, and the key's
 * cleanup runs when a thread that set a value ends. Cleanup cases therefore start a short thread,
 * join it and look at what the cleanups recorded. Cases in the test process share one key table,
 * so they delete the keys they create and compare numbers with each other, not with fixed ones.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "processglobals/ordinals.h"

namespace {

// Guards g_seen, which cleanups fill on the ending thread while the test reads it on its own.
std::mutex g_seenMutex;
// Each entry is the tag of the cleanup, 1 for CleanupA and 2 for CleanupB, with the value it was
// given. The order of entries is the order of the calls.
std::vector<std::pair<int, void*>> g_seen;

void CleanupA(void* value)
{
    std::lock_guard lock(g_seenMutex);
    g_seen.emplace_back(1, value);
}

void CleanupB(void* value)
{
    std::lock_guard lock(g_seenMutex);
    g_seen.emplace_back(2, value);
}

// Copies out and empties the record under one lock. Cases call it before starting a thread to drop
// leftovers, and after the join to get that thread's entries.
std::vector<std::pair<int, void*>> TakeSeen()
{
    std::lock_guard lock(g_seenMutex);
    return std::exchange(g_seen, {});
}

// Only their addresses are used, as two values that can be told apart.
int g_a, g_b;

TEST(ThreadLocalKeysDeathTest, FirstKeysAreOneAndTwo)
{
    // The child starts the program anew, so no other case has taken a key and the first numbers
    // can be compared with 1 and 2.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            uint32_t first = 0, second = 0;
            const bool ok = HalvikPG_Ordinal1_CreateKey(&first, nullptr) == 1 &&
                            HalvikPG_Ordinal1_CreateKey(&second, nullptr) == 1 && first == 1 && second == 2;
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "");
}

// Freed numbers behave like a stack. If the keys are 1 and 2 and are deleted in that order, the
// next two creations give 2 and then 1.
TEST(ThreadLocalKeys, DeletedNumbersComeBackLastFreedFirst)
{
    uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&k1, nullptr), 1);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&k2, nullptr), 1);
    const uint32_t n1 = k1, n2 = k2;
    HalvikPG_Ordinal4_DeleteKey(&k1);
    HalvikPG_Ordinal4_DeleteKey(&k2);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&k3, nullptr), 1);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&k4, nullptr), 1);
    EXPECT_EQ(k3, n2);
    EXPECT_EQ(k4, n1);
    HalvikPG_Ordinal4_DeleteKey(&k3);
    HalvikPG_Ordinal4_DeleteKey(&k4);
}

TEST(ThreadLocalKeys, SameVariableKeepsNumberAndFirstCleanup)
{
    uint32_t key = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&key, CleanupA), 1);
    const uint32_t number = key;
    // The variable already holds a live key, so this succeeds but changes nothing: the number
    // stays and CleanupB is ignored. The tag 1 recorded below proves it.
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&key, CleanupB), 1);
    EXPECT_EQ(key, number);
    TakeSeen();
    std::thread([&] { HalvikPG_Ordinal3_SetValue(&key, &g_a); }).join();
    auto seen = TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(1, static_cast<void*>(&g_a)));
    HalvikPG_Ordinal4_DeleteKey(&key);
}

TEST(ThreadLocalKeys, CleanupsRunInKeyOrderWithTheirOwnValues)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&a, CleanupA), 1);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&b, CleanupB), 1);
    // Set the higher number first; the cleanups still run lowest number first.
    uint32_t* high = a > b ? &a : &b;
    // Either variable may hold the lower number, because numbers freed by earlier cases come back
    // in reverse order.
    uint32_t* low = a > b ? &b : &a;
    TakeSeen();
    std::thread([&] {
        HalvikPG_Ordinal3_SetValue(high, &g_b);
        // A null value that was set still counts: the cleanup runs and receives null, unlike
        // pthread keys, which skip null values.
        HalvikPG_Ordinal3_SetValue(low, nullptr);
    }).join();
    auto seen = TakeSeen();
    ASSERT_EQ(seen.size(), 2u);
    // With a = 1 and b = 2, low is a, so the record reads (1, null) and then (2, &g_b). With the
    // numbers swapped, the tags swap too.
    EXPECT_EQ(seen[0], std::make_pair(low == &a ? 1 : 2, static_cast<void*>(nullptr)));
    EXPECT_EQ(seen[1], std::make_pair(high == &a ? 1 : 2, static_cast<void*>(&g_b)));
    HalvikPG_Ordinal4_DeleteKey(&a);
    HalvikPG_Ordinal4_DeleteKey(&b);
}

TEST(ThreadLocalKeys, GetSetAndDeleteOnOneThread)
{
    uint32_t key = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&key, nullptr), 1);
    EXPECT_EQ(HalvikPG_Ordinal2_GetValue(&key), nullptr);
    EXPECT_EQ(HalvikPG_Ordinal3_SetValue(&key, &g_a), 1);
    EXPECT_EQ(HalvikPG_Ordinal2_GetValue(&key), &g_a);
    EXPECT_EQ(HalvikPG_Ordinal3_SetValue(&key, &g_b), 1);
    EXPECT_EQ(HalvikPG_Ordinal2_GetValue(&key), &g_b);
    // Starts as non-null, so the null expected below must come from the other thread's read.
    void* otherThread = &g_a;
    std::thread([&] { otherThread = HalvikPG_Ordinal2_GetValue(&key); }).join();
    EXPECT_EQ(otherThread, nullptr);
    EXPECT_EQ(HalvikPG_Ordinal4_DeleteKey(&key), 1);
    // This thread had stored &g_b, and the value is gone once the key is deleted.
    EXPECT_EQ(HalvikPG_Ordinal2_GetValue(&key), nullptr);
}

// A number handed out again must not expose the value, or run the cleanup, of the deleted key
// that another thread still holds under that number.
TEST(ThreadLocalKeys, ReusedNumberDoesNotExposeStaleValues)
{
    uint32_t oldKey = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&oldKey, CleanupA), 1);
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m: 1 means that the holder has stored its value, 2 that the number has been given
    // to newKey. The waits test it, so a notification sent before the wait is not lost.
    int stage = 0;
    uint32_t newKey = 0;
    void* seenUnderNewKey = &g_a;
    TakeSeen();
    std::thread holder([&] {
        HalvikPG_Ordinal3_SetValue(&oldKey, &g_a);
        {
            std::unique_lock lock(m);
            stage = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return stage == 2; });
        }
        seenUnderNewKey = HalvikPG_Ordinal2_GetValue(&newKey);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stage == 1; });
    }
    const uint32_t number = oldKey;
    HalvikPG_Ordinal4_DeleteKey(&oldKey);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&newKey, CleanupB), 1);
    // The case proves something only if the number is really reused, which follows from last
    // freed, first handed out.
    ASSERT_EQ(newKey, number);
    {
        std::lock_guard lock(m);
        stage = 2;
    }
    cv.notify_all();
    // The thread's cleanups have run once the join returns, and its write to seenUnderNewKey can
    // be read without a lock.
    holder.join();
    EXPECT_EQ(seenUnderNewKey, nullptr);
    // CleanupA belongs to a deleted key, and the holder never set a value under newKey, so neither
    // cleanup may run.
    EXPECT_TRUE(TakeSeen().empty());
    HalvikPG_Ordinal4_DeleteKey(&newKey);
}

// The counterpart to the stale value: a reused number must still store new values and run the new
// key's cleanup, here tag 2 and not 1.
TEST(ThreadLocalKeys, ValueSetAfterReuseBelongsToTheNewKey)
{
    uint32_t oldKey = 0, newKey = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&oldKey, CleanupA), 1);
    HalvikPG_Ordinal4_DeleteKey(&oldKey);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&newKey, CleanupB), 1);
    TakeSeen();
    std::thread([&] { HalvikPG_Ordinal3_SetValue(&newKey, &g_b); }).join();
    auto seen = TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(2, static_cast<void*>(&g_b)));
    HalvikPG_Ordinal4_DeleteKey(&newKey);
}

// A cleanup is a plain function that gets just its own value, so the other key and the result
// travel through these globals.
uint32_t* g_otherKey = nullptr;
void* g_seenByCleanup = nullptr;

void ReadOtherKey(void*)
{
    g_seenByCleanup = HalvikPG_Ordinal2_GetValue(g_otherKey);
}

// The cryptographic library's thread-stop cleanup reads its other keys' values.
TEST(ThreadLocalKeys, CleanupStillSeesHigherKeysOfItsThread)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&a, nullptr), 1);
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(&b, nullptr), 1);
    uint32_t* low = a < b ? &a : &b;
    uint32_t* high = a < b ? &b : &a;
    // Give the lower key its cleanup: delete and create it again with the same number.
    const uint32_t lowNumber = *low;
    HalvikPG_Ordinal4_DeleteKey(low);
    // Creating on a live variable would keep the missing cleanup, hence the delete first. The
    // number just freed is the next one handed out.
    ASSERT_EQ(HalvikPG_Ordinal1_CreateKey(low, ReadOtherKey), 1);
    ASSERT_EQ(*low, lowNumber);
    g_otherKey = high;
    g_seenByCleanup = nullptr;
    // The lower key's cleanup runs first, and at that moment the higher key's value must still be
    // readable.
    std::thread([&] {
        HalvikPG_Ordinal3_SetValue(high, &g_b);
        HalvikPG_Ordinal3_SetValue(low, &g_a);
    }).join();
    EXPECT_EQ(g_seenByCleanup, &g_b);
    HalvikPG_Ordinal4_DeleteKey(low);
    HalvikPG_Ordinal4_DeleteKey(high);
}

TEST(ThreadLocalKeys, NullVariableIsRefused)
{
    EXPECT_EQ(HalvikPG_Ordinal1_CreateKey(nullptr, nullptr), 0);
    EXPECT_EQ(HalvikPG_Ordinal2_GetValue(nullptr), nullptr);
}

TEST(PrivateHeap, AllocateResizeAndFree)
{
    auto* block = static_cast<unsigned char*>(HalvikPG_Ordinal5_Allocate(16, "crypto/mem.c", 1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(i);
    // Growing from 16 to 4096 bytes may move the block, so the returned pointer replaces the old
    // one, and the first 16 bytes must have come along.
    block = static_cast<unsigned char*>(HalvikPG_Ordinal7_Resize(block, 4096, "crypto/mem.c", 2));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], i);
    EXPECT_NE(HalvikPG_Ordinal6_Free(block, "crypto/mem.c", 3), 0);
    // Freeing null counts as success and returns non-zero, like freeing a real block.
    EXPECT_NE(HalvikPG_Ordinal6_Free(nullptr, nullptr, 0), 0);
}

TEST(PrivateHeap, ResizeOfNullAllocatesAndToZeroFrees)
{
    void* block = HalvikPG_Ordinal7_Resize(nullptr, 32, nullptr, 0);
    ASSERT_NE(block, nullptr);
    // Size 0 frees the block and returns null, so there is nothing left to free afterwards.
    EXPECT_EQ(HalvikPG_Ordinal7_Resize(block, 0, nullptr, 0), nullptr);
}

}  // namespace
