/*
 * Holds one decoded picture and makes a finished still image from it. The decoder writes through
 * LockBuffer, SetTitleManager then lays out the subtitles for that picture's display size, and
 * RenderImage works on a copy, so it can be called repeatedly with different rotations. The lookup
 * for showing titles is shared by all samples and guarded by a mutex.
 */
#include "gui/qtmediasample.h"

#include <mutex>

#include <QPainter>
#include <QTransform>

#include "render/title.h"
#include "render/titlemanager.h"

QSize DisplaySizeOf(const QSize& size) {
    int w = size.width(), h = size.height();
    // A half-height picture of a field-interlaced frame.
    if (w > 2.4 * h && h > 4) h *= 2;
    // Comes after the doubling, so that 704 x 288 becomes 704 x 576 and then 768 x 576.
    if (w == 704 && h == 576) w = 768;
    return QSize(w, h);
}

namespace {

std::mutex g_lookupMutex;
QtMediaSample::ShowTitlesLookup g_showTitles;

bool ShowTitles() {
    // The lock is held during the call, so a lookup must not call SetShowTitlesLookup: the mutex
    // is not recursive.
    std::lock_guard lock(g_lookupMutex);
    return !g_showTitles || g_showTitles();
}

}  // namespace

void QtMediaSample::SetShowTitlesLookup(ShowTitlesLookup lookup) {
    std::lock_guard lock(g_lookupMutex);
    g_showTitles = std::move(lookup);
}

// Keeps the image while the size stays the same. On an empty size or a failed allocation it
// returns null and leaves pitch unset.
uint8_t* QtMediaSample::LockBuffer(const QSize& size, int& pitch, bool) {
    if (size.isEmpty()) return nullptr;
    if (m_image.size() != size) m_image = QImage(size, QImage::Format_RGB32);
    if (m_image.isNull()) return nullptr;
    pitch = m_image.bytesPerLine();
    return m_image.bits();
}

void QtMediaSample::SetTitleManager(std::shared_ptr<render::TitleManager> manager) {
    if (!manager) return;
    // The layout depends on the image size, so the buffer must have been locked before. New
    // layouts are added to those already held.
    const QRectF rect(QPointF(0, 0), QSizeF(DisplaySizeOf(m_image.size())));
    for (const auto& title : manager->GetTitles(false, 0)) {
        render::TitleLayout layout;
        title->GetDrawData(layout, rect);
        m_titles.push_back(std::move(layout));
    }
}

QImage QtMediaSample::RenderImage(int rotation) const {
    QImage image = m_image.copy();
    if (image.isNull()) return image;
    {
        // Opaque black ORed in sets the alpha byte and keeps the colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 255));
    }
    const QSize display = DisplaySizeOf(image.size());
    // Scaled before the titles are drawn, so that the text is not stretched and the rectangle
    // matches the one used for the layout.
    if (display != image.size()) image = image.scaled(display, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (ShowTitles()) {
        QPainter painter(&image);
        const QRectF rect(image.rect());
        for (const render::TitleLayout& layout : m_titles) {
            if (layout.kind != render::kTitleSource || !layout.visible || layout.inactive) continue;
            if (layout.text.isEmpty() && layout.fragments.empty()) continue;
            render::Title::Draw(painter, layout, rect, layout.bounds, false);
        }
    }
    if (rotation != 0) {
        QTransform transform;
        transform.translate(image.width() / 2.0, image.height() / 2.0);
        // Qt turns clockwise for positive angles, hence the sign. The result takes the turned
        // size, 768 x 576 becoming 576 x 768 at 90 degrees, and the titles turn along.
        transform.rotate(-rotation);
        image = image.transformed(transform, Qt::FastTransformation);
    }
    return image;
}
