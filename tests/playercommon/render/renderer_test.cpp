// The renderer and its render thread on the recording device: what a pass draws, in which order,
// when it draws at all, and how grabs, resizes and a lost device end.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "render/titlemanager.h"
#include "renderer_fixture.h"

using recording::Call;

namespace {

// Keeps the recorded order. When the window is drawn in full, index 0 is the background and the
// tiles follow.
std::vector<Call> Draws(const std::vector<Call>& frame) {
    std::vector<Call> draws;
    for (const Call& call : frame)
        if (call.kind == Call::DrawRect) draws.push_back(call);
    return draws;
}

// Locking and unlocking gives the sample its picture size without writing a pixel, which is enough
// for a device that records calls. The sample is not delivered, so tests about new samples call
// Deliver themselves. Adding the pin and placing its tile is enough to make the next pass draw.
std::shared_ptr<render::MediaSamplePin> AddPin(render::Renderer& renderer, int index, const QRect& tile,
                                               const QSize& picture = QSize(704, 576)) {
    auto pin = std::static_pointer_cast<render::MediaSamplePin>(renderer.CreatePin(index));
    int pitch = 0;
    pin->Sample().LockBuffer(picture, pitch, false);
    pin->Sample().UnlockBuffer();
    renderer.AddPin(pin);
    renderer.SetTileRect(index, tile);
    return pin;
}

// Fails where the render thread sets the device up, so the error has to cross from that thread to
// the caller as text.
class ThrowingDevice : public recording::RecordingDevice {
public:
    void Init(QWidget*, const QSize&, bool&) override { throw std::runtime_error("no adapter"); }
};

}  // namespace

TEST(Renderer, InvalidateBeforeTheDeviceIsReadyLeavesNothingPending) {
    RendererRig rig;
    rig.renderer->Invalidate(QRect(0, 0, 100, 100));
    rig.Start();
    rig.Pass();
    // The early request was dropped, not kept for later, and starting up draws nothing by itself.
    EXPECT_EQ(rig.device->Count(Call::BeginDraw), 0u);
    rig.renderer->Invalidate(QRect(0, 0, 100, 100));
    rig.Pass();
    EXPECT_EQ(rig.device->Count(Call::BeginDraw), 1u);
    // Nothing asked for: a paused player costs no drawing.
    rig.Pass();
    EXPECT_EQ(rig.device->Count(Call::BeginDraw), 1u);
}

TEST(Renderer, ShadeIsClampedToAByte) {
    RendererRig rig;
    AddPin(*rig.renderer, 0, QRect(0, 0, 640, 360));
    // One value above the range, one below and one inside it. The loop need not be running, as the
    // shade is stored at once.
    for (auto [asked, stored] : {std::pair{300, 255}, {-5, 0}, {150, 150}}) {
        rig.renderer->SetShade(0, asked);
        EXPECT_EQ(rig.renderer->GetShade(0), stored) << asked;
    }
}

TEST(Renderer, GrabIsNullAtOnceWhileTheDeviceIsNotReady) {
    RendererRig rig;
    // Nothing was started, so no pass could ever serve the grab; waiting here would hang the test.
    EXPECT_TRUE(rig.renderer->Grab(QRect(0, 0, 10, 10)).isNull());
}

TEST(Renderer, GrabReturnsAfterTheNextPassWithTheWindowDrawnInFull) {
    RendererRig rig;
    rig.device->SetReadColour(0xFF112233u);
    rig.Start();
    QImage grabbed;
    std::thread grabber([&] { grabbed = rig.renderer->Grab(QRect(10, 20, 30, 40)); });
    while (!rig.renderer->GrabPending()) std::this_thread::yield();
    rig.Pass();
    grabber.join();
    ASSERT_FALSE(grabbed.isNull());
    EXPECT_EQ(grabbed.size(), QSize(30, 40));
    // The far corner of the 30 x 40 image, to show that the colour was copied right to the end.
    EXPECT_EQ(grabbed.pixel(29, 39), 0xFF112233u);
    const std::vector<Call> reads = rig.device->Calls(Call::ReadPixels);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].rect, QRect(10, 20, 30, 40));
    const std::vector<Call> viewports = rig.device->Calls(Call::SetViewport);
    ASSERT_FALSE(viewports.empty());
    // Only 30 x 40 pixels were asked for and nothing had been invalidated, yet the grab makes the
    // pass draw and show the whole window.
    EXPECT_EQ(viewports.front().rect, QRect(0, 0, 1280, 720));
    EXPECT_EQ(rig.device->Calls(Call::CopyToScreen).back().rect, QRect(0, 0, 1280, 720));
}

TEST(Renderer, PendingGrabFailsWhenTheLoopEnds) {
    RendererRig rig;
    rig.Start();
    std::atomic<bool> done{false};
    // Starts as a real image, so that null at the end can only have come from Grab.
    QImage grabbed(1, 1, QImage::Format_RGB32);
    std::thread grabber([&] {
        grabbed = rig.renderer->Grab(QRect(0, 0, 8, 8));
        done = true;
    });
    while (!rig.renderer->GrabPending()) std::this_thread::yield();
    // No tick has moved since the request, so it is the stop that must release the waiting thread.
    rig.renderer->Stop();
    grabber.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(grabbed.isNull());
    // And one asked for after the loop ended fails at once.
    EXPECT_TRUE(rig.renderer->Grab(QRect(0, 0, 8, 8)).isNull());
}

TEST(Renderer, FailedPresentLeavesNothingPendingAndRecreatesTheDevice) {
    RendererRig rig;
    rig.Start();
    rig.device->FailPresents(1);
    rig.renderer->Invalidate(QRect(0, 0, 50, 50));
    rig.Pass();
    // The device counts the attempt although it failed.
    EXPECT_EQ(rig.device->Count(Call::Present), 1u);
    rig.device->Clear();
    rig.Pass();  // the device comes back
    EXPECT_EQ(rig.device->Count(Call::Init), 1u);
    rig.Pass();
    // The rectangle of the failed frame is not tried again, and setting the device up afresh asks
    // for no drawing of its own.
    EXPECT_EQ(rig.device->Count(Call::BeginDraw), 0u);
    EXPECT_EQ(rig.device->Count(Call::CopyToScreen), 0u);
}

TEST(Renderer, DeviceCreationThatThrowsStopsTheThreadAndReportsOnce) {
    RendererRig rig(std::make_shared<ThrowingDevice>());
    int errors = 0;
    // Connected before the start, because the failure can happen as soon as the render thread
    // runs.
    rig.renderer->m_createDeviceError.connect([&] { ++errors; });
    rig.renderer->Start(nullptr, QRect(0, 0, 100, 100));  // returns: the start does not block
    // The pass that fails must still be counted, or this wait would run into its 20 seconds.
    ASSERT_TRUE(rig.renderer->WaitForPasses(1, std::chrono::seconds(20)));
    rig.renderer->Stop();
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(rig.renderer->IsRunning());
    EXPECT_EQ(rig.renderer->DeviceError(), "no adapter");
}

TEST(Renderer, DrawOnTopMovesTheChannelToTheEndOfTheDrawingList) {
    RendererRig rig;
    rig.Start();
    // Pictures of 400 x 300 fill their 4:3 tiles, so each picture's x divided by 400 gives its
    // channel. The height of 300 leaves out the background and the colour leaves out the bars.
    for (int i = 0; i < 3; ++i) AddPin(*rig.renderer, i, QRect(i * 400, 0, 400, 300), QSize(400, 300));
    rig.renderer->DrawOnTop(0);
    rig.Pass();
    std::vector<int> tiles;
    for (const Call& call : Draws(rig.device->LastFrame()))
        if (call.colour == 0xFFFFFFFFu && call.destination.height() == 300) tiles.push_back(int(call.destination.x()) / 400);
    // Channel 0 is drawn last and so lies over the others. Note that the expected order is 2, 1, 0
    // and not 1, 2, 0.
    EXPECT_EQ(tiles, (std::vector<int>{2, 1, 0}));
    // The channel list keeps channel order.
    EXPECT_EQ(rig.renderer->GetPin(0)->GetChannel(), 0);
}

TEST(Renderer, ResizeWhileTheLayerReadsPinGeometryDoesNotDeadlock) {
    // Calls back into the renderer from inside a resize. If Resize held a lock that GetPictureRect
    // needs while it told the layer its size, this test would hang.
    struct ReadingLayer : BareLayer {
        using BareLayer::BareLayer;
        void SetSize(const QSize& size) override {
            // The layer may be given a size before there is a pin to ask about.
            if (renderer->GetCount() > 0) seen = renderer->GetPictureRect(0);
            BareLayer::SetSize(size);
        }
        QRectF seen;
    };
    RendererRig rig(std::make_shared<recording::RecordingDevice>(), [](render::Renderer& r) {
        auto layer = std::make_unique<ReadingLayer>(&r);
        // Taken before the move below, which leaves the unique_ptr empty. Both parts point to the
        // same object, and the renderer owns it through the first.
        render::ITitlesProcessor* titles = layer.get();
        return render::Renderer::GuiLayerParts{std::move(layer), titles};
    });
    rig.Start();
    AddPin(*rig.renderer, 0, QRect(0, 0, 768, 576));
    rig.renderer->Resize(QRect(0, 0, 800, 600));
    // The tile is 4:3, so the picture fills it, and the window's new size does not change it.
    EXPECT_EQ(static_cast<ReadingLayer&>(rig.renderer->GuiLayer()).seen, QRectF(0, 0, 768, 576));
    EXPECT_EQ(rig.Layer().sceneRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(rig.device->Calls(Call::Resize).back().rect.size(), QSize(800, 600));
}

TEST(Renderer, MissingPicturesGiveABlackBackgroundAndNoBadge) {
    RendererRig rig;
    rig.Start(QRect(0, 0, 800, 600));
    auto pin = AddPin(*rig.renderer, 0, QRect(0, 0, 800, 600), QSize(800, 600));
    pin->Sample().SetWatermarked(true);
    rig.Pass();
    const std::vector<Call> draws = Draws(rig.device->LastFrame());
    ASSERT_FALSE(draws.empty());
    // The background is one black pixel repeated over the window.
    EXPECT_EQ(draws.front().destination, QRectF(0, 0, 800, 600));
    // The source counts repeats of the texture: 800 / 1 across and 600 / 1 down for a single
    // pixel.
    EXPECT_EQ(draws.front().source, QRectF(0, 0, 800, 600));
    // Picture and two bars: no badge (and no overlay before the layer's first render).
    EXPECT_EQ(draws.size(), 4u);
    auto textures = rig.device->Textures();
    std::size_t onePixel = 0;
    for (const auto& texture : textures)
        if (texture->GetPictureSize() == QSize(1, 1)) ++onePixel;
    // Just the background's pixel: a missing badge picture does not get a texture of one pixel as
    // well.
    EXPECT_EQ(onePixel, 1u);
}

TEST(Renderer, BadgeAndShadeOfASignedTile) {
    RendererRig rig;
    rig.WriteResources(true, true);
    rig.Start();
    // The two points are inclusive, so the tile is 739 - 100 + 1 = 640 wide and 529 - 50 + 1 = 480
    // high.
    auto pin = AddPin(*rig.renderer, 0, QRect(QPoint(100, 50), QPoint(739, 529)), QSize(640, 480));
    pin->Sample().SetWatermarked(true);
    rig.renderer->SetShade(0, 150);
    rig.Pass();
    const std::vector<Call> frame = rig.device->LastFrame();
    const std::vector<Call> draws = Draws(frame);
    // The background tiles its 32 x 16 picture.
    EXPECT_EQ(draws.front().source, QRectF(0, 0, 1280.0 / 32, 720.0 / 16));
    ASSERT_EQ(draws.size(), 6u);
    // The badge keeps 10 from the tile's top and right edges: 739 - 64 - 10 = 665 and 50 + 10 =
    // 60.
    EXPECT_EQ(draws[4].destination, QRectF(665, 60, 64, 32));  // (665, 60)-(728, 91)
    EXPECT_EQ(draws[5].destination, QRectF(100, 50, 640, 480));
    EXPECT_EQ(draws[5].colour, 150u << 24);
    // Blend modes: background 0, picture 0, badge 2, shade 1, controls 2.
    std::vector<int> blends;
    for (const Call& call : frame)
        if (call.kind == Call::SetBlendMode) blends.push_back(call.value);
    // The last 2 is set for the controls even though they have not been rendered yet and add no
    // rectangle, which is why there are five modes but no seventh draw.
    EXPECT_EQ(blends, (std::vector<int>{0, 0, 2, 1, 2}));
}

TEST(Renderer, UnsignedTileShowsNoBadge) {
    RendererRig rig;
    rig.WriteResources(true, true);
    rig.Start();
    AddPin(*rig.renderer, 0, QRect(0, 0, 640, 480), QSize(640, 480));
    rig.Pass();
    // Background, picture and two bars. The badge picture exists here, so it is the missing mark
    // on the sample that keeps it away.
    EXPECT_EQ(Draws(rig.device->LastFrame()).size(), 4u);
}

TEST(Renderer, BarsBesideANarrowerPicture) {
    RendererRig rig;
    rig.Start();
    AddPin(*rig.renderer, 0, QRect(0, 0, 1000, 600));
    rig.Pass();
    const std::vector<Call> draws = Draws(rig.device->LastFrame());
    ASSERT_EQ(draws.size(), 4u);
    // 600 high at 4:3 is 800 wide, and (1000 - 800) / 2 = 100 is left on each side.
    EXPECT_EQ(draws[1].destination, QRectF(100, 0, 800, 600));
    EXPECT_EQ(draws[1].colour, 0xFFFFFFFFu);
    EXPECT_EQ(draws[2].destination, QRectF(0, 0, 100, 600));
    EXPECT_EQ(draws[3].destination, QRectF(900, 0, 100, 600));
    EXPECT_EQ(draws[2].colour, 0xFF000000u);
}

// During a fade the previous picture is drawn opaque and the new one is blended over it with alpha
// 255 - n, where n is the value set for the previous frame. For 100 that is 155, or 0x9B; for 255
// it is 0, so the new picture starts out invisible. With n = 0, or with no new sample, one opaque
// picture is enough.
TEST(Renderer, FadeDrawsThePictureOnceUntilANewSampleThenTwice) {
    struct Case {
        int alpha;
        bool delivered;
        std::vector<uint32_t> pictures;
        std::vector<int> blends;
    };
    const Case cases[] = {
        {0, true, {0xFFFFFFFFu}, {0, 0, 2}},
        {255, false, {0xFFFFFFFFu}, {0, 0, 2}},
        {255, true, {0xFFFFFFFFu, 0x00FFFFFFu}, {0, 0, 1, 2}},
        {100, true, {0xFFFFFFFFu, 0x9BFFFFFFu}, {0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so that no sample or fade carries over from the one before.
        RendererRig rig;
        rig.Start();
        auto pin = AddPin(*rig.renderer, 0, QRect(0, 0, 768, 576));
        // Clears the mark for a new sample, so that Deliver alone decides whether there is one.
        pin->SetHasSample(false);
        rig.renderer->SetPrevFrameAlpha(c.alpha);
        if (c.delivered) pin->Deliver();
        rig.Pass();
        std::vector<uint32_t> pictures;
        std::vector<int> blends;
        for (const Call& call : rig.device->LastFrame()) {
            // The size leaves out the background, which covers 1280 x 720, and the colour test
            // leaves out the black bars.
            if (call.kind == Call::DrawRect && call.destination == QRectF(0, 0, 768, 576) && (call.colour & 0xFFFFFF))
                pictures.push_back(call.colour);
            if (call.kind == Call::SetBlendMode) blends.push_back(call.value);
        }
        EXPECT_EQ(pictures, c.pictures) << c.alpha << " " << c.delivered;
        EXPECT_EQ(blends, c.blends) << c.alpha << " " << c.delivered;
    }
}

TEST(Renderer, ChangedTitlesAreReportedAfterThePass) {
    RendererRig rig;
    rig.Start();
    AddPin(*rig.renderer, 0, QRect(0, 0, 640, 360));
    auto second = AddPin(*rig.renderer, 1, QRect(640, 0, 640, 360));
    second->Sample().SetTime(1000);
    second->Deliver();
    rig.Pass();
    // Channel 0 was drawn in the same pass but had nothing delivered, so it is not reported.
    EXPECT_EQ(rig.Layer().Processed(), std::vector<int>{1});
    rig.Pass();
    // The list is unchanged after another pass: one delivery is reported once.
    EXPECT_EQ(rig.Layer().Processed(), std::vector<int>{1});
}

namespace {

// A view with a mesh of chosen size and no geometry behind it. It never asks for an update, so the
// meshes stay as the constructor made them: mode 0 is empty and mode 1 holds the given number of
// zero bytes. VertexBytes indexes the array directly, so the mode must be 0 or 1.
class FakeDewarp : public render::DewarpView {
public:
    FakeDewarp(int mount, std::size_t panoramaBytes) : m_nMount(mount) { m_meshes[1].resize(panoramaBytes, 0); }
    int Lens() const override { return 1; }
    bool NeedsUpdate() const override { return false; }
    int MountPosition() const override { return m_nMount; }
    const std::vector<uint8_t>& VertexBytes(int mode) const override { return m_meshes[mode]; }
    void Update(const render::RendererLockHeld&, const QImage&, render::IRendererDevice&, const QRectF&) override {}
    QRectF BytesTextureRect() const override { return {}; }
    render::Matrix4d ViewMatrix(const QRect&, const QRectF&) const override { return {}; }
    QRectF ClampView(const QRect&, const QRectF& wanted) const override { return wanted; }
    QPointF ViewAnglesAt(const QPointF&, const QRect&, const QRectF&, double) const override { return {}; }

private:
    int m_nMount;
    std::vector<uint8_t> m_meshes[2];
};

}  // namespace

TEST(Renderer, DewarpedTileWithoutAMeshShowsBlack) {
    RendererRig rig;
    rig.Start();
    AddPin(*rig.renderer, 0, QRect(100, 0, 400, 300));
    rig.renderer->SetDewarper(0, std::make_unique<FakeDewarp>(1, 0));
    rig.renderer->SetDewarping(0, true, 0);
    rig.Pass();
    const std::vector<Call> frame = rig.device->LastFrame();
    EXPECT_EQ(rig.device->Count(Call::DrawTriangleStrip), 0u);
    // The state is saved and restored even when there is no mesh to draw, so the next tile starts
    // from a clean setup.
    EXPECT_EQ(rig.device->Count(Call::PushState), 1u);
    EXPECT_EQ(rig.device->Count(Call::PopState), 1u);
    const std::vector<Call> draws = Draws(frame);
    ASSERT_EQ(draws.size(), 2u);  // background and the black tile
    // Coordinates are relative to the tile here: it stands at x = 100 in the window, yet the
    // rectangle begins at 0. The black rectangle replaces the picture and both bars.
    EXPECT_EQ(draws[1].destination, QRectF(0, 0, 400, 300));
    EXPECT_EQ(draws[1].colour, 0xFF000000u);
    EXPECT_EQ(rig.renderer->GetPictureRect(0), QRectF(0, 0, 400, 300));
}

TEST(Renderer, WidePanoramaIsOneRowOfAlternatingHalves) {
    RendererRig rig;
    rig.Start(QRect(0, 0, 1600, 300));
    AddPin(*rig.renderer, 0, QRect(0, 0, 1600, 300));
    // Two vertices are the least that can be split into halves, so each strip has one vertex.
    rig.renderer->SetDewarper(0, std::make_unique<FakeDewarp>(2, 2 * sizeof(render::MeshVertex)));
    rig.renderer->SetDewarping(0, true, 1);
    rig.Pass();
    const std::vector<Call> strips = rig.device->Calls(Call::DrawTriangleStrip);
    ASSERT_EQ(strips.size(), 3u);
    for (const Call& strip : strips) EXPECT_EQ(strip.vertices, 1u);  // half the mesh each
    std::vector<double> columns;
    for (const Call& call : rig.device->Calls(Call::LoadMatrix))
        if (call.value == 0 && call.matrix.m[0][0] != 1) columns.push_back(call.matrix.m[0][3]);
    // Neighbouring halves are 800 apart, half the width of the tile.
    EXPECT_EQ(columns, (std::vector<double>{800, 1600, 2400}));
}

TEST(Renderer, LayerFlushUploadsOnlyItsDirtyRectanglesAndRedraws) {
    RendererRig rig;
    rig.Start(QRect(0, 0, 320, 240));
    BareLayer& layer = rig.Layer();
    EXPECT_TRUE(layer.FlushDirty());  // the first flush renders the whole scene
    rig.Pass();
    // From now on the controls' picture is blended over the window.
    const std::vector<Call> draws = Draws(rig.device->LastFrame());
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.back().destination, QRectF(0, 0, 320, 240));
    // There are no pins, so only the background and the controls are drawn.
    EXPECT_EQ(draws.size(), 2u);
    // Remembered because the pass above has already drawn; what counts is one more drawing.
    const std::size_t drawn = rig.device->Count(Call::BeginDraw);
    layer.AddDirtyRect(QRectF(10, 10, 20, 20));
    EXPECT_TRUE(layer.FlushDirty());
    rig.Pass();
    EXPECT_EQ(rig.device->Count(Call::BeginDraw), drawn + 1);
    bool uploaded = false;
    for (const auto& texture : rig.device->Textures())
        uploaded = uploaded || texture->LastUpload() == QList<QRect>{QRect(10, 10, 20, 20)};
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(layer.Sizes().front(), QSize(320, 240));
}

TEST(Renderer, GrabThatNoPassServesFailsAfterTwoSeconds) {
    // A device that stops being ready on its own, without a resize or a failed present.
    struct StallingDevice : recording::RecordingDevice {
        bool IsReady() const override { return !stalled && RecordingDevice::IsReady(); }
        // Atomic because the test sets it while the render thread may be asking.
        std::atomic<bool> stalled{false};
    };
    auto device = std::make_shared<StallingDevice>();
    RendererRig rig(device);
    rig.Start();
    std::atomic<bool> done{false};
    QImage grabbed(1, 1, QImage::Format_RGB32);
    std::thread grabber([&] {
        grabbed = rig.renderer->Grab(QRect(0, 0, 8, 8));
        done = true;
    });
    while (!rig.renderer->GrabPending()) std::this_thread::yield();
    device->stalled = true;
    // 124 passes of 16 ms make 1984 ms, just short of the limit. They are counted although none of
    // them can serve the grab.
    for (int ms = 0; ms < 1984; ms += 16) rig.Pass();
    EXPECT_FALSE(done);
    EXPECT_TRUE(rig.renderer->GrabPending());
    // This brings the time to 2000 ms and the request expires. Joining the grabber then waits for
    // the outcome, so there is no need to wait for a pass.
    rig.ticks->Advance(16);
    grabber.join();
    EXPECT_TRUE(grabbed.isNull());
    EXPECT_FALSE(rig.renderer->GrabPending());
}
