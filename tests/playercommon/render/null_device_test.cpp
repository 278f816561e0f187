/*
 * Checks a renderer device that draws nothing: it reports success for set-up and presenting,
 * leaves the buffers and out-parameters it is handed unwritten, and holds on to no texture. Two
 * helpers for picture memory are checked beside it. One works out how large a texture must grow to
 * cover a wanted size, the other copies a rectangle of 32-bit pixels between buffers with strides
 * of their own. The copy tests compare against pixels computed from their position, so a pixel
 * that lands in the wrong place shows up.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render/nulldevice.h"

namespace {

TEST(NullRendererDevice, ReadyOnlyAfterInitAndInitAsksForNewTextures) {
    render::NullRendererDevice device;
    EXPECT_FALSE(device.IsReady());
    bool created = false;
    // No window and an empty size are enough for this device. The flag set to true tells the
    // caller that textures made earlier must be created again.
    device.Init(nullptr, QSize(0, 0), created);
    EXPECT_TRUE(device.IsReady());
    EXPECT_TRUE(created);
    EXPECT_EQ(device.GetDescription(), "");
    EXPECT_TRUE(device.Present(QRect(0, 0, 10, 10)));
}

TEST(NullRendererDevice, ReadPixelsLeavesTheDestinationAlone) {
    render::NullRendererDevice device;
    std::array<uint8_t, 16> pixels;
    pixels.fill(0x5A);
    // 2x2 pixels with a stride of 8 bytes are exactly the 16 bytes of the array, so a write to any
    // of them would replace the pattern.
    device.ReadPixels(QRect(0, 0, 2, 2), pixels.data(), 8);
    for (uint8_t b : pixels) EXPECT_EQ(b, 0x5A);
}

TEST(NullRendererDevice, TexturesKeepNoPicture) {
    render::NullRendererDevice device;
    std::shared_ptr<render::ITexture> texture = device.CreateTexture(QSize(16, 16), true);
    ASSERT_TRUE(texture);
    int pitch = 1234;
    // A null pointer tells the caller that there is no memory to write a picture to, so the caller
    // has to check it before copying.
    EXPECT_EQ(texture->Lock(QSize(64, 32), pitch, false), nullptr);
    EXPECT_EQ(pitch, 1234);  // not written
    EXPECT_EQ(texture->GetTextureRect(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(texture->GetPictureSize(), QSize(-1, -1));
    EXPECT_FALSE(texture->SupportsYuv());
    EXPECT_NE(device.CreateTexture(QSize(1, 1), false), texture);
    // Binding releases the pointer the device was given.
    std::weak_ptr<render::ITexture> watch = texture;
    // The test's own reference is moved into the call. If the device kept one for later, the weak
    // pointer would still be alive afterwards.
    device.SetTexture(std::move(texture), false);
    EXPECT_TRUE(watch.expired());
}

struct GrowCase {
    QSize current, wanted, step, expected;
};

TEST(GrowToCover, Table) {
    // When either side is too small, both sides take the larger of current and wanted and are
    // rounded up to the step: {100, 100} against {120, 50} in steps of 16 gives 128 and 112. A
    // current size of -1 means that there is nothing yet.
    const GrowCase cases[] = {
        {{100, 100}, {50, 60}, {16, 16}, {100, 100}},   // fits: unchanged
        {{100, 100}, {100, 100}, {16, 16}, {100, 100}},  // equal fits
        {{100, 100}, {120, 50}, {16, 16}, {128, 112}},  // both rounded, also the one that fitted
        {{-1, -1}, {33, 17}, {1, 1}, {33, 17}},         // step 1: no rounding
        {{-1, -1}, {33, 17}, {32, 8}, {64, 24}},
    };
    for (const GrowCase& c : cases)
        EXPECT_EQ(render::GrowToCover(c.current, c.wanted, c.step), c.expected) << c.wanted.width();
}

TEST(CopyRect32, CopiesTheInclusiveRectangleToThePoint) {
    // Source 4x3 pixels, pixel (x, y) = bytes {x, y, 0xAA, 0xBB}.
    std::vector<uint8_t> source(4 * 3 * 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = &source[(y * 4 + x) * 4];
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 0xAA, p[3] = 0xBB;
        }
    std::vector<uint8_t> destination(5 * 4 * 4, 0);  // 5x4, stride 20
    // Source pixels (1, 1) to (2, 2) go to (3, 2) to (4, 3), the last corner of the 5x4
    // destination, so a copy one pixel too wide or too high would leave the picture. Source rows
    // are 16 bytes apart, destination rows 20.
    render::CopyRect32(source.data(), 16, destination.data(), 20, QRect(QPoint(1, 1), QPoint(2, 2)), QPoint(3, 2));
    const uint8_t expected00[4] = {1, 1, 0xAA, 0xBB};
    const uint8_t expected11[4] = {2, 2, 0xAA, 0xBB};
    EXPECT_EQ(0, memcmp(&destination[2 * 20 + 3 * 4], expected00, 4));
    EXPECT_EQ(0, memcmp(&destination[3 * 20 + 4 * 4], expected11, 4));
    int nonZero = 0;
    for (uint8_t b : destination) nonZero += b != 0;
    EXPECT_EQ(nonZero, 4 * 4);  // four pixels, none of whose bytes is zero; nothing else written
}

// Pictures large enough to be copied past the caches: every pixel lands, on odd strides and
// corners, and nothing around the rectangle is written; a copy within one buffer that moves each
// row along itself keeps memmove's result.
TEST(CopyRect32, LargePicturesCopyExactly) {
    constexpr int kW = 703, kH = 577;
    // The set bit keeps each value different from 0, the background of the destination, so a
    // missing pixel can't pass for a copied one.
    auto pixel = [](int x, int y) { return static_cast<uint32_t>(x * 7919 + y * 104729) | 0x01000000u; };
    std::vector<uint32_t> source(std::size_t(kW + 3) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW + 3; ++x) source[std::size_t(y) * (kW + 3) + x] = pixel(x, y);
    struct Case {
        QRect rect;
        QPoint point;
    };
    for (const Case& c : {Case{QRect(0, 0, kW, kH), QPoint(0, 0)}, Case{QRect(3, 1, kW - 3, kH - 2), QPoint(5, 2)},
                          Case{QRect(1, 0, kW, kH), QPoint(1, 1)}}) {
        const int stride = kW + 9;
        std::vector<uint32_t> destination(std::size_t(stride) * (kH + 2), 0);
        render::CopyRect32(reinterpret_cast<const uint8_t*>(source.data()), (kW + 3) * 4,
                           reinterpret_cast<uint8_t*>(destination.data()), stride * 4, c.rect, c.point);
        std::size_t wrong = 0;
        for (int y = 0; y < kH + 2; ++y)
            for (int x = 0; x < stride; ++x) {
                // Maps a destination pixel back to the source pixel it should hold. Outside the
                // rectangle the result is not used and 0 is expected.
                const int sx = x - c.point.x() + c.rect.left(), sy = y - c.point.y() + c.rect.top();
                const bool inside = x >= c.point.x() && x < c.point.x() + c.rect.width() && y >= c.point.y() &&
                                    y < c.point.y() + c.rect.height();
                wrong += destination[std::size_t(y) * stride + x] != (inside ? pixel(sx, sy) : 0u);
            }
        EXPECT_EQ(wrong, 0u) << c.rect.x() << "," << c.rect.y() << " to " << c.point.x() << "," << c.point.y();
    }
    // Source and destination overlap, two pixels apart in the same row. A plain forward copy would
    // overwrite pixels before reading them and repeat the first two along the row.
    std::vector<uint32_t> shifted = source;
    render::CopyRect32(reinterpret_cast<const uint8_t*>(shifted.data()), (kW + 3) * 4,
                       reinterpret_cast<uint8_t*>(shifted.data()), (kW + 3) * 4, QRect(0, 0, kW, kH), QPoint(2, 0));
    for (int y = 0; y < kH; y += 97)
        for (int x = 0; x < kW + 3; ++x)
            ASSERT_EQ(shifted[std::size_t(y) * (kW + 3) + x], x < 2 || x >= kW + 2 ? pixel(x, y) : pixel(x - 2, y))
                << x << "," << y;
}

}  // namespace
