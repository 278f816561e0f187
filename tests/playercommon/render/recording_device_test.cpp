// The recording device keeps the contract's staging model and writes down the test card's drawing
// in the order the tile rules give: picture, two bars, badge over the picture, shade over all.
#include <gtest/gtest.h>

#include <vector>

#include "recording_device.h"
#include "tools/device-demo/test_card.h"

namespace {

using recording::Call;

// The staging buffer is sized in steps of the size given to CreateTexture: 704 and 576 are 11 and
// 9 times 64 and stay as they are, while 720 is rounded up to 12 x 64 = 768. A later, smaller lock
// changes the picture size but keeps the larger allocation.
TEST(RecordingDevice, StagingGrowsByGranularityAndNeverShrinks) {
    recording::RecordingDevice device;
    auto texture = std::static_pointer_cast<recording::RecordingTexture>(device.CreateTexture(QSize(64, 64), false));
    int pitch = 0;
    ASSERT_NE(texture->Lock(QSize(704, 576), pitch, false), nullptr);
    EXPECT_EQ(texture->AllocSize(), QSize(704, 576));
    // The pitch counts bytes: 704 pixels of four bytes are 2816.
    EXPECT_EQ(pitch, 2816);
    texture->Lock(QSize(720, 576), pitch, false);
    EXPECT_EQ(texture->AllocSize(), QSize(768, 576));
    texture->Lock(QSize(352, 288), pitch, false);
    EXPECT_EQ(texture->AllocSize(), QSize(768, 576));
    EXPECT_EQ(texture->GetPictureSize(), QSize(352, 288));
}

TEST(RecordingDevice, PlanarLockLaysThePlanesOut) {
    recording::RecordingDevice device;
    auto texture = std::static_pointer_cast<recording::RecordingTexture>(device.CreateTexture(QSize(1, 1), false));
    int pitch = 0;
    ASSERT_NE(texture->Lock(QSize(704, 576), pitch, true), nullptr);
    // With one byte per sample in the first plane, the pitch equals the width instead of four
    // times the width.
    EXPECT_EQ(pitch, 704);
    EXPECT_TRUE(texture->Planar());
    // One full plane and two quarter-size planes take 704 x 576 x 3 / 2 = 608256 bytes. This is a
    // lower bound, so a device may allocate more.
    EXPECT_GE(texture->StagingBytes(), 704u * 576u * 3 / 2);
}

TEST(RecordingDevice, UnlockAfterTwoUpdatesLeavesOneWholeRectangle) {
    recording::RecordingDevice device;
    auto texture = std::static_pointer_cast<recording::RecordingTexture>(device.CreateTexture(QSize(1, 1), false));
    std::vector<uint8_t> pixels(64 * 32 * 4, 0x7F);
    const QList<QRect> a = {QRect(0, 0, 8, 8)}, b = {QRect(60, 30, 10, 10)};
    texture->Update(pixels.data(), QSize(64, 32), 256, &a);
    texture->Update(pixels.data(), QSize(64, 32), 256, &b);
    // Updates add to the dirty list, each clipped to the picture: (60, 30) with size 10 x 10
    // leaves 4 x 2 inside 64 x 32.
    EXPECT_EQ(texture->Dirty(), (QList<QRect>{QRect(0, 0, 8, 8), QRect(60, 30, 4, 2)}));
    int pitch = 0;
    texture->Lock(QSize(64, 32), pitch, false);
    texture->Unlock();
    // Unlock can't know which pixels the caller wrote, so the whole picture replaces the smaller
    // rectangles.
    EXPECT_EQ(texture->Dirty(), QList<QRect>{QRect(0, 0, 64, 32)});
    device.SetTexture(texture, true);
    // Binding the texture is what uploads it. Both updates and the lock end in a single upload,
    // which empties the dirty list.
    EXPECT_EQ(texture->Uploads(), 1);
    EXPECT_TRUE(texture->Dirty().isEmpty());
    EXPECT_TRUE(texture->Filtered());
}

TEST(RecordingDevice, FailedPresentLeavesTheDeviceNotReadyUntilInit) {
    recording::RecordingDevice device;
    bool created = false;
    device.Init(nullptr, QSize(640, 480), created);
    EXPECT_TRUE(created);
    auto texture = device.CreateTexture(QSize(1, 1), false);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    texture->Update(pixels.data(), QSize(16, 16), 64, nullptr);
    // Binding empties the dirty list, so the rectangle found at the end of the test must come from
    // the second Init.
    device.SetTexture(texture, false);
    device.FailPresents(1);
    EXPECT_FALSE(device.Present(QRect(0, 0, 640, 480)));
    EXPECT_FALSE(device.IsReady());
    device.Init(nullptr, QSize(640, 480), created);
    // The flag tells a new device from a reset one: true after the first Init, false when Init
    // brings back a device that already existed.
    EXPECT_FALSE(created);
    EXPECT_TRUE(device.IsReady());
    // The reset brought the picture back into the dirty list.
    EXPECT_EQ(std::static_pointer_cast<recording::RecordingTexture>(texture)->Dirty(), QList<QRect>{QRect(0, 0, 16, 16)});
}

TEST(RecordingDevice, TestCardDrawsTilesBarsBadgeShadeAndOverlayInOrder) {
    recording::RecordingDevice device;
    bool created = false;
    const QSize window(1536, 768);
    device.Init(nullptr, window, created);
    devicecard::TestCard card(device, window);
    EXPECT_FALSE(card.YuvDrawnAsYuv());
    ASSERT_TRUE(card.Draw());
    const std::vector<Call> frame = device.LastFrame();
    ASSERT_FALSE(frame.empty()) << device.Transcript();
    std::vector<Call> rects;
    for (const Call& call : frame)
        if (call.kind == Call::DrawRect) rects.push_back(call);
    // Background, six tiles of picture and two bars, the badge, the shade, the overlay.
    ASSERT_EQ(rects.size(), 1u + 6 * 3 + 3) << device.Transcript();
    const std::vector<QRect> tiles = devicecard::Tiles(window);
    const int rotations[6] = {0, 90, 180, 270, 0, 0};
    for (int t = 0; t < 6; ++t) {
        // Rectangle 0 is the background and each tile takes three, so tile t has its picture at 1
        // + 3t and its bars at 2 + 3t and 3 + 3t. Tile 5 ends at 18, which puts badge, shade and
        // overlay at 19, 20 and 21.
        const Call& picture = rects[1 + 3 * t];
        EXPECT_EQ(picture.value, rotations[t]) << Describe(picture);
        EXPECT_EQ(picture.colour, 0xFFFFFFFFu);
        for (int bar = 1; bar <= 2; ++bar) {
            const Call& b = rects[1 + 3 * t + bar];
            EXPECT_EQ(b.colour, 0xFF000000u) << Describe(b);
            // An empty source rectangle goes with a plain colour instead of a texture.
            EXPECT_EQ(b.source, QRectF(0, 0, 0, 0));
        }
        // Picture and bars fill the tile.
        const QRectF tile(tiles[t].left(), tiles[t].top(), tiles[t].width(), tiles[t].height());
        const double area = picture.destination.width() * picture.destination.height() +
                            rects[2 + 3 * t].destination.width() * rects[2 + 3 * t].destination.height() +
                            rects[3 + 3 * t].destination.width() * rects[3 + 3 * t].destination.height();
        EXPECT_NEAR(area, tile.width() * tile.height(), 1e-6) << t;
    }
    const QRect badge = devicecard::BadgeRect(tiles[5]);
    const Call& badgeCall = rects[19];
    EXPECT_EQ(badgeCall.destination, QRectF(badge.left(), badge.top(), 64, 32));
    // QRect::right() is left + width - 1, so the margin of 10 is measured from the last pixel
    // column inside the tile.
    EXPECT_EQ(badge.left(), tiles[5].right() - 64 - 10);
    EXPECT_EQ(badge.top(), tiles[5].top() + 10);
    const Call& shade = rects[20];
    // Black with alpha 150: the shade value sits in the top byte and the colour bytes are zero.
    EXPECT_EQ(shade.colour, 150u << 24);
    EXPECT_EQ(shade.source, QRectF(0, 0, 0, 0));
    const Call& overlay = rects[21];
    EXPECT_EQ(overlay.destination, QRectF(0, 0, 1536, 768));
    // Blend modes: opaque pictures, premultiplied badge and overlay, vertex alpha for the shade.
    std::vector<int> modes;
    for (const Call& call : device.Calls(Call::SetBlendMode)) modes.push_back(call.value);
    // The check below steps back three entries from the end, which needs a list at least that
    // long.
    ASSERT_GE(modes.size(), 4u);
    EXPECT_EQ(std::vector<int>(modes.end() - 3, modes.end()), (std::vector<int>{2, 1, 2}));
    // The overlay covers the window, so the last viewport must be the whole window again and not
    // that of the last tile.
    EXPECT_EQ(device.Calls(Call::SetViewport).back().rect, QRect(0, 0, 1536, 768));
    EXPECT_EQ(device.Count(Call::Present), 1u);
}

}  // namespace
