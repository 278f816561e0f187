/*
 * Places a channel's picture in its tile and turns pointer movement into zoom rectangles. Tile and
 * zoom changes both go through FitZoomRect, which keeps the wanted rectangle on the picture,
 * updates the picture's pixel rectangle and publishes the target size in one atomic word.
 * ZoomRectAt only computes a rectangle; it takes effect, and is clamped, once it is passed to
 * SetZoomRect. Deliver runs apart from that path: it flags the sample, invalidates the renderer
 * and refreshes the time title.
 */
#include "render/rendererpin.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>

#include "log/halviklogger.h"
#include "render/basicrenderer.h"
#include "render/picturelayout.h"
#include "render/titlemanager.h"

namespace render {

namespace {

// The user's locale for the time title; glibc throws for a locale it does not have.
std::locale TitleLocale() {
    try {
        return std::locale("");
    } catch (const std::exception&) {
        // Each pin asks for the locale when it is built, so the flag keeps the message to one per
        // process.
        static std::once_flag logged;
        std::call_once(logged, [] { HALVIK_LOG_INFO("Time titles use the C locale: the user's locale is not installed"); });
        return std::locale::classic();
    }
}

}  // namespace

RendererPin::RendererPin(BasicRenderer* renderer, int channel)
    : m_pRenderer(renderer), m_nChannel(channel), m_titleManager(std::make_shared<TitleManager>(channel)) {
    // The atomic has no initial value of its own, so this store must come before any read.
    StoreTargetSize(QSize(-1, -1));
}

RendererPin::~RendererPin() = default;

void RendererPin::Deliver() { m_pRenderer->InvalidateAll(); }

void RendererPin::StoreTargetSize(const QSize& size) {
    // One word keeps a reader from pairing an old width with a new height. The uint32_t cast
    // matters for negative values: without it a height of -1 would sign-extend over the width. 640
    // by 360 is stored as 0x0000028000000168.
    m_targetSize.store((uint64_t(uint32_t(size.width())) << 32) | uint32_t(size.height()), std::memory_order_release);
}

QSize RendererPin::LoadTargetSize() const {
    const uint64_t packed = m_targetSize.load(std::memory_order_acquire);
    return QSize(int32_t(uint32_t(packed >> 32)), int32_t(uint32_t(packed)));
}

MediaSamplePin::MediaSamplePin(BasicRenderer* renderer, int channel, IRendererDevice& device, bool antialiasing)
    : RendererPin(renderer, channel) {
    // The locale survives the str() and clear() calls in FormatTime, so it is set once here.
    m_timeStream.imbue(TitleLocale());
    m_sample.m_texture = device.CreateTexture(QSize(16, 16), antialiasing);
}

MediaSamplePin::~MediaSamplePin() = default;

std::wstring MediaSamplePin::FormatTime(int64_t time, int zone) {
    // Rounds down for times before 1970 too: -1 ms gives -1 s and -1001 ms gives -2 s, where plain
    // division would give 0 and -1.
    const int64_t seconds = time >= 0 ? time / 1000 : -((-time + 999) / 1000);
    std::tm local{};
    if (zone == 0) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        localtime_r(&t, &local);
    } else {
        // The zone is added first, so that gmtime_r yields that zone's wall clock whatever the
        // host's zone: time 0 with zone 3600 reads 01:00:00.
        const std::time_t t = static_cast<std::time_t>(seconds + zone);
        gmtime_r(&t, &local);
    }
    // str() empties the buffer and clear() resets the error flags. The stream is a shared member,
    // so calls on one pin must not overlap.
    m_timeStream.str(std::wstring());
    m_timeStream.clear();
    m_timeStream << std::put_time(&local, L"%X\n %x");
    return m_timeStream.str();
}

void MediaSamplePin::Deliver() {
    // Set before the invalidation, so that a draw it causes already finds the sample.
    m_bHasSample.store(true, std::memory_order_release);
    m_pRenderer->InvalidateAll();
    const std::wstring text = FormatTime(m_sample.GetTime(), m_sample.GetTimeZone());
    if (std::shared_ptr<Title> title = m_titleManager->GetTitle("title_time"))
        m_titleManager->MarkChanged(title->SetText(text));
}

void MediaSamplePin::SetZoomRect(const QRectF& rect) { m_zoomRect = FitZoomRect(rect); }

void MediaSamplePin::SetTileRect(const QRect& rect) {
    // Must come first, because FitZoomRect reads the new tile.
    m_tileRect = rect;
    m_zoomRect = FitZoomRect(m_zoomRect);
}

QSizeF MediaSamplePin::GetContentSize() const {
    QSize aspect;
    const DewarpView* dew = ActiveDewarper();
    if (dew && m_nDewarpMode == 1) {
        if (dew->MountPosition() == 1)
            aspect = QSize(8, 3);
        else
            aspect = m_tileRect.width() * 3 >= m_tileRect.height() * 16 ? QSize(16, 3) : QSize(4, 3);
    } else {
        aspect = m_sample.m_texture ? m_sample.m_texture->GetPictureSize() : QSize(-1, -1);
    }
    return FitPictureSize(QSizeF(m_tileRect.size()), aspect, m_nRotation);
}

QRectF MediaSamplePin::FitZoomRect(const QRectF& wanted) {
    if (!m_sample.m_texture || m_tileRect.isEmpty()) return wanted;
    const DewarpView* dew = ActiveDewarper();
    const QRectF tile(m_tileRect);
    if (dew) m_pictureRect = QRectF(0, 0, tile.width(), tile.height());
    const QSizeF c = GetContentSize();
    // Zoom fractions refer to the centred content box with a dewarper, and to the whole tile
    // without one.
    const QRectF view = dew ? QRectF(tile.center() - QPointF(c.width() / 2, c.height() / 2), c) : tile;
    const QSizeF shown(c.width() * wanted.width(), c.height() * wanted.height());
    StoreTargetSize(QSize(qRound(shown.width()), qRound(shown.height())));
    if (dew && m_nDewarpMode == 0) return dew->ClampView(m_tileRect, wanted);

    const QRectF r(QPointF(view.left() + view.width() * wanted.x(), view.top() + view.height() * wanted.y()),
                   QPointF(view.left() + view.width() * (wanted.x() + wanted.width()),
                           view.top() + view.height() * (wanted.y() + wanted.height())));
    const QRectF p(r.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    const QSizeF bounded(std::min(tile.width(), p.width()), std::min(tile.height(), p.height()));
    const QRectF t(tile.center() - QPointF(bounded.width() / 2, bounded.height() / 2), bounded);
    const QPointF d1 = t.topLeft() - p.topLeft();
    const QPointF d2 = t.bottomRight() - p.bottomRight();
    // Moves the picture just enough to leave no avoidable gap. In a tile 100 wide, a picture from
    // -150 to 50 has d1 = 150 and d2 = 50, so it shifts by 50 and ends at the tile's edge. A
    // picture narrower than the tile has d1 equal to d2 and is centred.
    QPointF shift(std::max(std::min(0.0, d1.x()), d2.x()), std::max(std::min(0.0, d1.y()), d2.y()));
    // A full-turn panorama may turn freely sideways.
    if (dew && dew->MountPosition() != 1) shift.setX(0);
    if (!dew) m_pictureRect = p.translated(shift - tile.topLeft());
    if (view.width() <= 0 || view.height() <= 0) return wanted;
    return wanted.translated(shift.x() / view.width(), shift.y() / view.height());
}

// The point is relative to the tile's corner. The result is in fractions of the tile or of the
// content box, or in view angles in mode 0, so only results from the same mode compare.
QPointF MediaSamplePin::MapToPicture(const QPointF& point, const QRectF& rect, int k) const {
    const DewarpView* dew = ActiveDewarper();
    const QRectF tile(m_tileRect);
    if (!dew) return QPointF(point.x() / tile.width(), point.y() / tile.height());
    if (m_nDewarpMode != 0) {
        const QSizeF c = GetContentSize();
        const QRectF r(tile.center() - QPointF(c.width() / 2, c.height() / 2), c);
        return QPointF((tile.left() + point.x() - r.left()) / r.width(), (tile.top() + point.y() - r.top()) / r.height());
    }
    double weight = k == 0 ? 0.0 : 1.0;
    // The weight climbs from 0 at width 1 to 1 at width 1.5; a width of 1.25 gives 0.5.
    if (k == 2) weight = std::clamp((rect.width() - 1) * 2, 0.0, 1.0);
    return dew->ViewAnglesAt(point, m_tileRect, rect, weight);
}

QRectF MediaSamplePin::ZoomRectAt(const QPointF& before, const QPointF& after, const QSizeF& newSize) const {
    const QRectF zoom = m_zoomRect;
    int k;
    if (newSize.width() == zoom.width())
        k = zoom.width() >= 1.5 ? 1 : 0;
    else
        k = (newSize.width() < 1.5 || zoom.width() < 1.5) ? 2 : 0;
    const QPointF a = MapToPicture(before, zoom, k);
    const DewarpView* dew = ActiveDewarper();
    if (dew && m_nDewarpMode == 0) {
        QRectF d(QPointF(0, 0), newSize);
        QPointF delta = zoom.center() - d.center();
        // The first step centres newSize on the current zoom. Each later step is the remaining
        // difference between the two mapped points, and ten rounds bound the search.
        for (int i = 0; i < 10 && std::abs(delta.x()) + std::abs(delta.y()) > 0.0001; ++i) {
            const QRectF clamped = dew->ClampView(m_tileRect, d.translated(delta));
            const QPointF b = MapToPicture(after, clamped, k);
            d.translate(delta);
            delta = b - a;
        }
        return d;
    }
    const QPointF b = MapToPicture(after, zoom, k);
    // Keeps the point's share of the rectangle. Zooming from 0..1 to size 2 around 0.25 puts the
    // left edge at 0.25 - 0.25 * 2 = -0.25, where the same point is again at 0.25.
    return QRectF(QPointF(b.x() - (a.x() - zoom.left()) / zoom.width() * newSize.width(),
                          b.y() - (a.y() - zoom.top()) / zoom.height() * newSize.height()),
                  newSize);
}

}  // namespace render
