// Channel pins: zoom and pan geometry, the target size for the decoder, the time title.
#include <gtest/gtest.h>

#include "render/titlemanager.h"
#include "renderer_fixture.h"
#include "scoped_tz.h"

// Checks how tile, zoom and rotation together place the picture and set the size asked of the
// decoder, and how a delivered sample changes the time title. The tests build a PinRig of their
// own, so no zoom or tile carries over between them. Zoom rectangles are relative, with (0, 0, 1,
// 1) as the plain view; picture rectangles are pixels from the tile's corner.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

struct PinRig {
    RendererRig rig;
    std::shared_ptr<render::MediaSamplePin> pin;
    explicit PinRig(const QSize& picture = QSize(704, 576)) {
        pin = std::static_pointer_cast<render::MediaSamplePin>(rig.renderer->CreatePin(0));
        if (picture.isValid()) {
            int pitch = 0;
            pin->Sample().LockBuffer(picture, pitch, false);
            pin->Sample().UnlockBuffer();
        }
        rig.renderer->AddPin(pin);
    }
    render::Renderer& R() { return *rig.renderer; }
};

void ExpectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

}  // namespace

TEST(RendererPin, NewPinAndZoomBeforeAnyTile) {
    PinRig p;
    EXPECT_EQ(p.R().GetZoomRect(0), QRectF(0, 0, 1, 1));
    EXPECT_EQ(p.pin->GetTargetSize(), QSize(-1, -1));
    EXPECT_EQ(p.R().GetPictureRect(0), QRectF(0, 0, 0, 0));
    p.R().SetZoomRect(0, QRectF(0.3, -0.7, 2, 2));
    EXPECT_EQ(p.R().GetZoomRect(0), QRectF(0.3, -0.7, 2, 2));
}

// 704x576 is 11:9 in pixels, yet it counts as 4:3 and leaves no bars. The tile's offset (10, 20)
// does not enter the picture rectangle.
TEST(RendererPin, FourThreeFormatFillsAFourThreeTile) {
    PinRig p;
    p.R().SetTileRect(0, QRect(10, 20, 768, 576));
    EXPECT_EQ(p.pin->GetTargetSize(), QSize(768, 576));
    EXPECT_EQ(p.R().GetPictureRect(0), QRectF(0, 0, 768, 576));
}

// At size 2 an axis may start anywhere from 1 - 2 = -1 to 0, so 0.2 goes back to 0 and -1.5 to -1.
// The picture then starts at -1 * 768 = -768 and is 2 * 768 = 1536 wide.
TEST(RendererPin, ZoomIsPannedSoThatNoGapOpens) {
    struct Case {
        QRectF wanted, result, picture;
    };
    const Case cases[] = {
        {{-0.5, -0.5, 2, 2}, {-0.5, -0.5, 2, 2}, {-384, -288, 1536, 1152}},
        {{0.2, -0.5, 2, 2}, {0, -0.5, 2, 2}, {0, -288, 1536, 1152}},
        {{-1.5, 0.4, 2, 2}, {-1, 0, 2, 2}, {-768, 0, 1536, 1152}},
    };
    for (const Case& c : cases) {
        PinRig p;
        p.R().SetTileRect(0, QRect(0, 0, 768, 576));
        p.R().SetZoomRect(0, c.wanted);
        ExpectRect(p.R().GetZoomRect(0), c.result);
        ExpectRect(p.R().GetPictureRect(0), c.picture);
        EXPECT_EQ(p.pin->GetTargetSize(), QSize(1536, 1152));
    }
}

TEST(RendererPin, NarrowerPictureStaysCentredWhateverXIsAsked) {
    for (double x : {-0.4, 0.0, 0.35}) {
        PinRig p;
        // A 4:3 picture 600 high is 800 wide, which leaves (1000 - 800) / 2 = 100 on either side.
        p.R().SetTileRect(0, QRect(0, 0, 1000, 600));
        p.R().SetZoomRect(0, QRectF(x, 0, 1, 1));
        ExpectRect(p.R().GetPictureRect(0), QRectF(100, 0, 800, 600));
        ExpectRect(p.R().GetZoomRect(0), QRectF(0, 0, 1, 1));
    }
}

TEST(RendererPin, ZoomRectAtTheSamePointAndSizeIsTheCurrentOne) {
    PinRig p;
    p.R().SetTileRect(0, QRect(0, 0, 768, 576));
    for (QRectF zoom : {QRectF(0, 0, 1, 1), QRectF(-0.5, -0.25, 2, 2)}) {
        p.R().SetZoomRect(0, zoom);
        // For the doubled zoom the left edge is at -384, so x = 300 lies 684 / 1536 of the way
        // across; keeping that point at 300 gives -384 again.
        ExpectRect(p.R().ZoomRectAt(0, QPointF(300, 200), QPointF(300, 200), zoom.size()), p.R().GetZoomRect(0));
    }
    // Doubling about the centre keeps the centre.
    p.R().SetZoomRect(0, QRectF(0, 0, 1, 1));
    ExpectRect(p.R().ZoomRectAt(0, QPointF(384, 288), QPointF(384, 288), QSizeF(2, 2)), QRectF(-0.5, -0.5, 2, 2));
}

TEST(RendererPin, RotationTurnsTheAspect) {
    PinRig p(QSize(1280, 720));
    p.R().SetTileRect(0, QRect(0, 0, 1000, 1000));
    p.R().SetRotation(0, 90);
    // The turned picture is 720x1280: at 1000 high it is 1000 * 720 / 1280 = 562.5 wide, and (1000
    // - 562.5) / 2 = 218.75 centres it.
    ExpectRect(p.R().GetPictureRect(0), QRectF(218.75, 0, 562.5, 1000));
}

TEST(RendererPin, TimeTitleIsLocalForZoneZeroAndUtcPlusTheOffsetOtherwise) {
    // EST5 is five hours behind UTC without summer time, so second 0 reads 19:00 on the day
    // before.
    ScopedTz tz("EST5");
    PinRig p;
    auto title = p.pin->GetTitleManager()->GetTitle("title_time");
    ASSERT_TRUE(title);
    struct Case {
        int zone;
        std::wstring text;
    };
    for (const Case& c : {Case{0, L"19:00:00\n 12/31/69"}, Case{3600, L"01:00:00\n 01/01/70"}}) {
        p.pin->Sample().SetTime(0);
        p.pin->Sample().SetTimeZone(c.zone);
        // Clears the flag before the delivery, so the check after the loop sees a change made in
        // the last round.
        p.pin->GetTitleManager()->TakeChanged();
        p.pin->Deliver();
        EXPECT_EQ(p.pin->FormatTime(0, c.zone), c.text);
        EXPECT_TRUE(p.pin->HasSample());
    }
    EXPECT_TRUE(p.pin->GetTitleManager()->IsChanged());
}
