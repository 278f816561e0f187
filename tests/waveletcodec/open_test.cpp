// Stream header parsing, handle states and the exported interface.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kelplib3.h"
#include "tcom0.h"
#include "tvideo.h"
#include "wavelet_test_util.h"

using kelp::TVideo;
using wavtest::MakeHeader;

namespace {

struct HeaderRow {
    uint16_t flags;
    uint8_t version;
    uint32_t magic;
    bool opens;
    bool coded;
    int splitLevels;
    int levels;
    int shiftX;
    int shiftY;
};

TEST(StreamHeader, TableOfHeaders)
{
    const HeaderRow rows[] = {
        // levels field: 0, 1, 2 give two levels; 3 to 7 as they stand; bit 3 adds one
        {0x0010, 0x20, 0xCAEC0D, true, true, 2, 2, 1, 1},
        {0x0011, 0x20, 0xCAEC0D, true, true, 2, 2, 1, 1},
        {0x0012, 0x20, 0xCAEC0D, true, true, 2, 2, 1, 1},
        {0x0013, 0x20, 0xCAEC0D, true, true, 3, 3, 1, 1},
        {0x0017, 0x20, 0xCAEC0D, true, true, 7, 7, 1, 1},
        {0x001C, 0x20, 0xCAEC0D, true, true, 4, 5, 1, 1},
        {0x0018, 0x20, 0xCAEC0D, true, true, 2, 3, 1, 1},
        // chroma modes
        {0x0004, 0x20, 0xCAEC0D, true, true, 4, 4, 1, 0},
        {0x0054, 0x20, 0xCAEC0D, true, true, 4, 4, 1, 1},
        {0x0024, 0x20, 0xCAEC0D, true, true, 4, 4, 0, 0},
        {0x0034, 0x20, 0xCAEC0D, true, true, 4, 4, 0, 0},
        {0x0044, 0x20, 0xCAEC0D, true, true, 4, 4, 0, 0},
        {0x0064, 0x20, 0xCAEC0D, true, true, 4, 4, 0, 0},
        {0x0074, 0x20, 0xCAEC0D, true, true, 4, 4, 0, 0},
        // bits 7, 9-13, 15 are not read
        {0xBE94, 0x20, 0xCAEC0D, true, true, 4, 4, 1, 1},
        // versions: the high nibble must be at least 2
        {0x0014, 0x1F, 0xCAEC0D, false, false, 0, 0, 0, 0},
        {0x0014, 0x00, 0xCAEC0D, false, false, 0, 0, 0, 0},
        {0x0014, 0xFF, 0xCAEC0D, true, true, 4, 4, 1, 1},
        // a wrong magic in any bit gives a bare handle when the version passes
        {0x0014, 0x20, 0xCAEC0C, true, false, 0, 0, 0, 0},
        {0x0014, 0x20, 0x4AEC0D, true, false, 0, 0, 0, 0},
        {0x0014, 0x1F, 0x4AEC0D, false, false, 0, 0, 0, 0},
        // raw: chroma set up, no chains
        {0x4014, 0x20, 0xCAEC0D, true, false, 0, 0, 1, 1},
    };
    for (const auto& r : rows) {
        const auto header = MakeHeader(64, 48, 64, r.flags, r.version, r.magic);
        TVideo* v = TVideo::Open(header.data());
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << r.flags << " version " << int(r.version)
                                        << " magic " << r.magic);
        ASSERT_EQ(v != nullptr, r.opens);
        if (!v)
            continue;
        EXPECT_EQ(v->IsCoded(), r.coded);
        EXPECT_EQ(v->version, r.version);
        if (r.coded) {
            EXPECT_EQ(v->splitLevels, r.splitLevels);
            EXPECT_EQ(v->levels, r.levels);
            EXPECT_NE(v->coder, nullptr);
            EXPECT_NE(v->scratch, nullptr);
            for (int p = 0; p < 3; ++p)
                ASSERT_NE(v->chains[p], nullptr);
        } else {
            EXPECT_EQ(v->chains[0], nullptr);
            EXPECT_EQ(v->storeBytes, 0u);
            EXPECT_EQ(v->stores[0], nullptr);
        }
        EXPECT_EQ(v->chromaShiftX, r.shiftX);
        EXPECT_EQ(v->chromaShiftY, r.shiftY);
        EXPECT_EQ(v->lastError, 0);
        TVideo::Close(v);
    }
}

TEST(StreamHeader, ChromaPlanesOf720p420)
{
    const auto header = MakeHeader(1280, 720, 1282, 0x10 | 5);
    TVideo* v = TVideo::Open(header.data());
    ASSERT_NE(v, nullptr);
    const kelp::TCom* luma = v->Level(0, 4);
    EXPECT_EQ(luma->inputWidth, 1280);
    EXPECT_EQ(luma->rowStride, 1284);
    for (int p = 1; p < 3; ++p) {
        const kelp::TCom* chroma = v->Level(p, 4);
        EXPECT_EQ(chroma->inputWidth, 640);
        EXPECT_EQ(chroma->inputHeight, 360);
        EXPECT_EQ(chroma->rowStride, 644);  // roundup4(1282 >> 1)
    }
    TVideo::Close(v);
}

TEST(StreamHeader, RefusesPicturesThatCannotBeCoded)
{
    struct Row {
        uint16_t w, h, pitch, flags;
    };
    const Row rows[] = {
        {0, 48, 64, 0x14},    // no width
        {64, 0, 64, 0x14},    // no height
        {64, 48, 60, 0x14},   // rows longer than the pitch
        {1, 48, 4, 0x14},     // chroma of width 0
        {64, 1, 64, 0x14},    // 4:2:0 chroma of height 0
        {65535, 65535, 65535, 0x14},  // far more than the store offsets can address
    };
    for (const auto& r : rows) {
        const auto header = MakeHeader(r.w, r.h, r.pitch, r.flags);
        EXPECT_EQ(TVideo::Open(header.data()), nullptr) << r.w << "x" << r.h << " pitch " << r.pitch;
    }
    // The same sizes as raw streams need no chains and open.
    const auto raw = MakeHeader(0, 0, 0, 0x4014);
    TVideo* v = TVideo::Open(raw.data());
    EXPECT_NE(v, nullptr);
    TVideo::Close(v);
    EXPECT_EQ(TVideo::Open(nullptr), nullptr);
}

TEST(StreamHeader, ReducedSizesReportedAndWritten)
{
    // 1280 x 720, L = 5: r = 0 full, r = 5 half, r = 1 the coarsest low band; r = 6 is r = 0.
    const auto header = MakeHeader(1280, 720, 1280, 0x10 | 5);
    TVideo* v = TVideo::Open(header.data());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ReportedSize(0), (720u << 16) | 1280u);
    EXPECT_EQ(v->ReportedSize(5), (360u << 16) | 640u);
    EXPECT_EQ(v->ReportedSize(1), (22u << 16) | 40u);
    EXPECT_EQ(v->ReportedSize(6), (720u << 16) | 1280u);
    // The low band is ceil-sized: 80 x 45 head input gives 40 x 23, written at half the
    // head's row stride (80 / 2), one row more than reported.
    const auto g1 = v->OutputGeometry(0, 1);
    EXPECT_EQ(g1.width, 40u);
    EXPECT_EQ(g1.height, 23u);
    EXPECT_EQ(g1.stride, 40u);
    const auto g5 = v->OutputGeometry(0, 5);
    EXPECT_EQ(g5.width, 640u);
    EXPECT_EQ(g5.height, 360u);
    EXPECT_EQ(g5.stride, 640u);
    const auto g0 = v->OutputGeometry(0, 0);
    EXPECT_EQ(g0.width, 1280u);
    EXPECT_EQ(g0.height, 720u);
    EXPECT_EQ(g0.stride, 1280u);
    TVideo::Close(v);

    // 720 x 576, N = 5: reported 22 x 18, written 23 x 18 at stride 24.
    const auto pal = MakeHeader(720, 576, 720, 0x10 | 5);
    v = TVideo::Open(pal.data());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ReportedSize(1), (18u << 16) | 22u);
    const auto gp = v->OutputGeometry(0, 1);
    EXPECT_EQ(gp.width, 23u);
    EXPECT_EQ(gp.height, 18u);
    EXPECT_EQ(gp.stride, 24u);
    TVideo::Close(v);

    // With the extra level, r = L halves the width only.
    const auto wide = MakeHeader(1440, 576, 1440, 0x10 | 0x08 | 4);
    v = TVideo::Open(wide.data());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ReportedSize(5), (576u << 16) | 720u);
    const auto gw = v->OutputGeometry(0, 5);
    EXPECT_EQ(gw.width, 720u);
    EXPECT_EQ(gw.height, 576u);
    EXPECT_EQ(gw.stride, 720u);
    const auto gf = v->OutputGeometry(0, 0);
    EXPECT_EQ(gf.width, 1440u);
    EXPECT_EQ(gf.stride, 1440u);
    TVideo::Close(v);
}

// The shared library shows the eight plain exports and nothing else of ours.
TEST(Exports, EightPlainNamesAreVisible)
{
    // The library lands beside the test program.
    std::string dir;
    if (const char* bin = std::getenv("HALVIK_BIN_DIR"))
        dir = bin;
    else
        dir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string path = dir + "/libKelplib3_64.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"DLL_VideoOpen", "DLL_VideoEncode", "DLL_VideoEncodeEx", "DLL_VideoDecode",
                             "DLL_VideoDecodeEx", "DLL_VideoTruncate", "DLL_VideoClose", "DLL_VideoLastError"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "_ZN4kelp6TVideo4OpenEPKv"), nullptr);

    auto open = reinterpret_cast<void* (*)(const void*)>(dlsym(lib, "DLL_VideoOpen"));
    auto close = reinterpret_cast<void (*)(void*)>(dlsym(lib, "DLL_VideoClose"));
    auto lastError = reinterpret_cast<int32_t (*)(void*)>(dlsym(lib, "DLL_VideoLastError"));
    ASSERT_TRUE(open && close && lastError);
    EXPECT_EQ(lastError(nullptr), -1);
    close(nullptr);
    const auto header = MakeHeader(64, 48, 64, 0x0114);
    void* h = open(header.data());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lastError(h), 0);
    close(h);
    const auto old = MakeHeader(64, 48, 64, 0x0114, 0x1F);
    EXPECT_EQ(open(old.data()), nullptr);
    dlclose(lib);
}

}  // namespace
