/*
 * Checks that memory OpenSSL asks for goes through the installed hooks and shows up in a counter
 * of live blocks. A static initialiser installs the hooks before the tests run, and the tests then
 * compare the counter around allocations, resizes and frees. Digest and big-number work follows,
 * since those allocate inside the library.
 */
#include "misc/memory/openssl_mem.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {
// The hooks go in before anything in this program asks OpenSSL for memory.
const bool g_installedAtStart = halvikmisc::InstallOpenSslMemoryHooks();
}  // namespace

TEST(OpenSslMemory, HooksAreInstalledAndStay) {
    EXPECT_TRUE(g_installedAtStart);
    EXPECT_TRUE(halvikmisc::OpenSslMemoryHooksInstalled());
    // Installing again also reports success, so a caller need not know whether it was done before.
    EXPECT_TRUE(halvikmisc::InstallOpenSslMemoryHooks());
}

TEST(OpenSslMemory, AllocationsComeFromTheHeapAndGoBack) {
    const int64_t before = halvikmisc::OpenSslLiveBlocks();
    auto* block = static_cast<char*>(OPENSSL_zalloc(100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(halvikmisc::OpenSslLiveBlocks(), before + 1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0);
    // A resized block still counts as one: with the string below, the total is before + 2, not
    // before + 3.
    block = static_cast<char*>(OPENSSL_realloc(block, 5000));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', 5000);
    char* text = OPENSSL_strdup("copy");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "copy");
    EXPECT_EQ(halvikmisc::OpenSslLiveBlocks(), before + 2);
    OPENSSL_free(text);
    OPENSSL_free(block);
    EXPECT_EQ(halvikmisc::OpenSslLiveBlocks(), before);
    EXPECT_EQ(OPENSSL_memdup(nullptr, 4), nullptr);
}

TEST(OpenSslMemory, DigestsAndNumbersWorkOverTheHeap) {
    auto digestOnThread = [] {
        unsigned char out[32];
        unsigned int length = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, "abc", 3);
        EVP_DigestFinal_ex(ctx, out, &length);
        EVP_MD_CTX_free(ctx);
        return length == 32 && out[0] == 0xBA && out[1] == 0x78 && out[31] == 0xAD;
    };
    EXPECT_TRUE(digestOnThread());
    bool onOtherThread = false;
    // The join makes the new thread's write to the plain bool visible before it is read.
    std::thread([&] { onOtherThread = digestOnThread(); }).join();
    EXPECT_TRUE(onOtherThread);

    // BN_dec2bn allocates the number only when the pointer is null, so it has to start as null.
    BIGNUM* n = nullptr;
    ASSERT_GT(BN_dec2bn(&n, "123456789012345678901234567890"), 0);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* square = BN_new();
    ASSERT_EQ(BN_sqr(square, n, ctx), 1);
    char* text = BN_bn2dec(square);
    EXPECT_STREQ(text, "15241578753238836750495351562536198787501905199875019052100");
    // BN_bn2dec returns memory from OpenSSL's allocator, so it goes back through OPENSSL_free and
    // not through free.
    OPENSSL_free(text);
    BN_free(square);
    BN_CTX_free(ctx);
    BN_free(n);
    EXPECT_GT(halvikmisc::OpenSslLiveBlocks(), -1);
}
