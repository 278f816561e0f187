/*
 * Keeps a picture as bytes in memory and as up to three GL textures, and carries it from one to
 * the other. Lock or Update lays out the staging bytes, Unlock or Update notes the dirty
 * rectangles, and the next Bind on the render thread uploads those and clears the list.
 * PrepareDraw has to follow Bind, since it builds mipmaps from what Bind uploaded. m_allocSize
 * describes the staging bytes, m_textureSize the GL storage and m_pictureSize the part in use;
 * Layout sets all three together under m_mutex.
 */
#include "render/ogltexture.h"

#include <algorithm>
#include <cmath>

#include <QtDebug>

#include "render/nulldevice.h"
#include "render/oglfunctions.h"
#include "render/oglrendererdevice.h"

namespace render {

using ogl::Gl;

namespace {

// The smallest power of two that is at least value: 1920 gives 2048, 1024 stays as it is, and zero
// or less gives 1.
int PowerOfTwo(int value) {
    int p = 1;
    while (p < value) p *= 2;
    return p;
}

// round(value / f) with halves up, f being 1 or 2.
int Plane(int value, int f) { return f == 1 ? value : (value + 1) / 2; }

}  // namespace

// Makes no GL call: the names stay 0 until the first Bind. The owner is a plain pointer used by
// Bind for planar pictures and by ReadPixels, so the device must outlive those calls; the
// destructor needs only the shared state.
OGLTexture::OGLTexture(OGLRendererDevice* owner, std::shared_ptr<OGLShared> shared, const QSize& granularity,
                       bool filtered)
    : m_pOwner(owner), m_pShared(std::move(shared)), m_nTarget(GL_TEXTURE_2D), m_granularity(granularity),
      m_bFiltered(filtered) {}

OGLTexture::~OGLTexture() {
    // GL names belong to the render thread's context: that thread deletes them at its next frame.
    std::lock_guard<std::mutex> lock(m_pShared->m_mutex);
    if (m_nFramebuffer) m_pShared->m_framebuffersToDelete.push_back(m_nFramebuffer);
    for (unsigned name : m_names)
        if (name) m_pShared->m_texturesToDelete.push_back(name);
}

// Allocation and texture only grow, so a picture whose size goes up and down doesn't reallocate at
// every change. The sizes start at -1x-1, so the first picture counts as growth: 100x50 with a
// granularity of 64 allocates 128x64.
void OGLTexture::Layout(const QSize& size, bool planar, bool withStaging) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictureSize = size;
    QSize alloc = m_allocSize;
    if (size.width() > alloc.width() || size.height() > alloc.height()) alloc = GrowToCover(alloc, size, m_granularity);
    // Planes of half width and height need even sides, or odd pictures would lose their last chroma column.
    if (planar) alloc = QSize((alloc.width() + 1) & ~1, (alloc.height() + 1) & ~1);
    const bool planarChanged = planar != m_bPlanar;
    if (alloc != m_allocSize || planarChanged) {
        m_allocSize = alloc;
        const std::size_t area = static_cast<std::size_t>(alloc.width()) * static_cast<std::size_t>(alloc.height());
        // Planar pictures take one byte per pixel plus two quarter-size planes, 12288 bytes for
        // 128x64, where BGRA takes 32768. The resize can move the bytes, which ends the life of a
        // pointer from an earlier Lock.
        const std::size_t need = planar ? area * 3 / 2 : area * 4;
        if (withStaging && m_staging.size() < need) m_staging.resize(need);
        m_nPitch = planar ? alloc.width() : alloc.width() * 4;
        m_bPlanar = planar;
    }
    QSize wanted = m_allocSize;
    if (m_pShared->m_bPowerOfTwo) wanted = QSize(PowerOfTwo(wanted.width()), PowerOfTwo(wanted.height()));
    const QSize grown(std::max(m_textureSize.width(), wanted.width()), std::max(m_textureSize.height(), wanted.height()));
    // A change of planarity needs new storage even at equal size, because Bind uses another
    // internal format for it. Clearing m_bSpecified makes the next upload call glTexImage2D before
    // it sends pixels.
    if (grown != m_textureSize || planarChanged) {
        m_textureSize = grown;
        m_bSpecified = false;
    }
}

uint8_t* OGLTexture::Lock(const QSize& size, int& pitch, bool planar) {
    // A largest of 0 switches the upper check off, and then only empty sizes are refused.
    const int largest = m_pShared->m_nMaxTextureSize;
    if (size.width() < 1 || size.height() < 1 || (largest > 0 && (size.width() > largest || size.height() > largest))) {
        qWarning().noquote() << QStringLiteral("OpenGL texture: picture of %1x%2 refused (largest %3)")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(largest);
        return nullptr;
    }
    // Layout takes m_mutex itself and the mutex isn't recursive, so the lock here comes after the
    // call.
    Layout(size, planar, true);
    std::lock_guard<std::mutex> lock(m_mutex);
    pitch = m_nPitch;
    return m_staging.data();
}

// Nothing tells which rows the caller wrote through the pointer from Lock, so the whole picture
// replaces the dirty list.
void OGLTexture::Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dirty.clear();
    m_dirty.append(QRect(QPoint(0, 0), m_pictureSize));
}

// For a picture without staging bytes this makes the next Bind create the storage, if there is
// none yet, without sending pixels. A render target needs that storage before it can be attached
// to a framebuffer.
void OGLTexture::MarkWhole() { Unlock(); }

void OGLTexture::SizeAsTarget(const QSize& size) {
    if (size.width() < 1 || size.height() < 1) return;
    Layout(size, false, false);
}

// Fills the staging bytes only; the upload waits for Bind. It doesn't end with Unlock, which would
// mark the whole picture dirty even when rects names a few small parts. A refused size or null
// pixels leaves the dirty list as it was.
void OGLTexture::Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) {
    int pitch = 0;
    uint8_t* staging = Lock(size, pitch, false);
    if (!staging || !pixels) return;
    const QRect picture(QPoint(0, 0), size);
    QList<QRect> copied;
    if (rects) {
        for (const QRect& rect : *rects) {
            // CopyRect32 checks no bounds, so the rectangle is cut to the picture first: 20x10 at
            // (-5, 0) becomes 15x10 at (0, 0).
            const QRect clipped = rect.intersected(picture);
            if (clipped.isEmpty()) continue;
            CopyRect32(pixels, stride, staging, pitch, clipped, clipped.topLeft());
            copied.append(clipped);
        }
    } else {
        CopyRect32(pixels, stride, staging, pitch, picture, QPoint(0, 0));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rects) {
        // Appended, because rectangles of earlier updates may still wait for their upload. A whole
        // picture covers them and replaces the list.
        m_dirty.append(copied);
    } else {
        m_dirty.clear();
        m_dirty.append(picture);
    }
}

// Makes the picture current on one texture unit, or on three when it is planar, and uploads what
// is dirty on the way. With nothing dirty it only sets names, bindings and filters.
void OGLTexture::Bind(bool filtered) {
    m_bFiltered = filtered;
    const ogl::Functions& g = Gl();
    const bool mipmaps = filtered && g.GenerateMipmap;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool planar = m_bPlanar && g.ActiveTextureARB;
    const int units = planar ? 3 : 1;
    const bool upload = !m_dirty.isEmpty() && m_textureSize.width() > 0 && m_textureSize.height() > 0;
    const bool haveBytes = !m_staging.empty();
    for (int unit = 0; unit < units; ++unit) {
        if (!m_names[unit]) glGenTextures(1, &m_names[unit]);
        if (planar) g.ActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glEnable(m_nTarget);
        glBindTexture(m_nTarget, m_names[unit]);
        glTexParameteri(m_nTarget, GL_TEXTURE_MAG_FILTER, filtered ? GL_LINEAR : GL_NEAREST);
        // Until PrepareDraw has made the smaller levels, a mipmap filter would leave the texture
        // incomplete and GL wouldn't sample it, so plain filtering is chosen.
        glTexParameteri(m_nTarget, GL_TEXTURE_MIN_FILTER,
                        mipmaps && m_bHasMipmaps ? GL_LINEAR_MIPMAP_LINEAR : (filtered ? GL_LINEAR : GL_NEAREST));
        if (!upload) continue;
        if (!m_bPlanar) {
            if (!m_bSpecified)
                glTexImage2D(m_nTarget, 0, GL_RGBA8, m_textureSize.width(), m_textureSize.height(), 0, GL_BGRA,
                             GL_UNSIGNED_BYTE, nullptr);
            if (haveBytes) {
                // Only what lies inside both the staging copy and the texture is uploaded.
                const QRect inside = QRect(QPoint(0, 0), m_allocSize).intersected(QRect(QPoint(0, 0), m_textureSize));
                // Row length counts pixels, not bytes: a pitch of 512 is 128 pixels. It lets a
                // narrow rectangle be read out of wider staging rows, and goes back to 0
                // afterwards because it is context state that other uploads share.
                glPixelStorei(GL_UNPACK_ROW_LENGTH, m_nPitch / 4);
                for (const QRect& rect : m_dirty) {
                    const QRect r = rect.intersected(inside);
                    if (r.isEmpty()) continue;
                    glTexSubImage2D(m_nTarget, 0, r.left(), r.top(), r.width(), r.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                                    m_staging.data() + static_cast<std::ptrdiff_t>(r.top()) * m_nPitch + r.left() * 4);
                }
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            }
        } else if (planar) {
            const int f = unit == 0 ? 1 : 2;
            const QSize texture(Plane(m_textureSize.width(), f), Plane(m_textureSize.height(), f));
            const QSize picture(Plane(m_pictureSize.width(), f), Plane(m_pictureSize.height(), f));
            if (!m_bSpecified)
                glTexImage2D(m_nTarget, 0, GL_LUMINANCE, texture.width(), texture.height(), 0, GL_LUMINANCE,
                             GL_UNSIGNED_BYTE, nullptr);
            if (haveBytes) {
                // The planes are packed by the picture's height, not the allocated one, and
                // whoever writes through Lock must place them the same way. With a pitch of 640
                // and a height of 480 they start at 0, 307200 and 384000.
                const std::size_t luma = static_cast<std::size_t>(m_nPitch) * m_pictureSize.height();
                const std::size_t offsets[3] = {0, luma, luma * 5 / 4};
                glPixelStorei(GL_UNPACK_ROW_LENGTH, unit == 0 ? m_nPitch : m_nPitch / 2);
                // Half of an even pitch need not be a multiple of 4 (1026 gives 513), and the
                // default alignment would then skip padding bytes that don't exist.
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                glTexSubImage2D(m_nTarget, 0, 0, 0, picture.width(), picture.height(), GL_LUMINANCE, GL_UNSIGNED_BYTE,
                                m_staging.data() + offsets[unit]);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            }
        }
        if (mipmaps) m_bMipmapsStale = true;
    }
    // Set after the loop, so that each plane gets its storage and not just the first.
    if (upload) m_bSpecified = true;
    m_dirty.clear();
    if (planar) {
        // The BGRA path binds without choosing a unit, so unit 0 must be active again. The
        // fragment program is still enabled on return.
        g.ActiveTextureARB(GL_TEXTURE0_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        g.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, m_pOwner->m_nProgram);
    }
}

void OGLTexture::PrepareDraw(const QSizeF& destination, const QRectF& source, int rotation) {
    const ogl::Functions& g = Gl();
    if (!m_bFiltered || !g.GenerateMipmap) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bSpecified || !m_bMipmapsStale) return;
    const bool turned = ((rotation / 90) % 2) != 0;
    // Compares the texels read with the pixels filled: half of a 2048-wide texture is 1024 texels,
    // so 800 pixels shrink it and 1200 don't. A quarter turn swaps the sides, and shrinking along
    // one side is enough to need mipmaps.
    const double texelsWide = std::abs(source.width()) * m_textureSize.width();
    const double texelsHigh = std::abs(source.height()) * m_textureSize.height();
    const double wide = turned ? destination.height() : destination.width();
    const double high = turned ? destination.width() : destination.height();
    if (wide >= texelsWide && high >= texelsHigh) return;
    const bool planar = m_bPlanar && g.ActiveTextureARB;
    const int units = planar ? 3 : 1;
    for (int unit = 0; unit < units; ++unit) {
        if (!m_names[unit]) continue;
        if (planar) g.ActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glBindTexture(m_nTarget, m_names[unit]);
        g.GenerateMipmap(m_nTarget);
        // Bind may have chosen its filter before these levels existed, so it is switched here in
        // time for this draw.
        glTexParameteri(m_nTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    }
    if (planar) g.ActiveTextureARB(GL_TEXTURE0_ARB);
    m_bMipmapsStale = false;
    m_bHasMipmaps = true;
}

bool OGLTexture::BindFramebuffer() {
    const ogl::Functions& g = Gl();
    // The attachment needs a texture name, so Bind has to come first.
    if (!g.BindFramebufferEXT || !m_names[0]) return false;
    // A complete framebuffer is kept for good: the texture keeps its name when Bind makes its
    // storage anew, so the attachment still holds.
    if (m_nFramebuffer) {
        g.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_nFramebuffer);
        return true;
    }
    GLuint framebuffer = 0;
    g.GenFramebuffersEXT(1, &framebuffer);
    g.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    g.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, m_nTarget, m_names[0], 0);
    if (g.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
        // Tried again at the next use.
        g.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        g.DeleteFramebuffersEXT(1, &framebuffer);
        qDebug("Cannot create framebuffer");
        return false;
    }
    m_nFramebuffer = framebuffer;
    return true;
}

void OGLTexture::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    if (!destination || rect.width() <= 0 || rect.height() <= 0) return;
    // Uploads whatever is still dirty, so that the read sees the latest picture.
    Bind(m_bFiltered);
    const ogl::Functions& g = Gl();
    if (!m_bPlanar && BindFramebuffer()) {
        CheckGLError();
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
        glReadPixels(rect.left(), rect.top(), rect.width(), rect.height(), GL_BGRA, GL_UNSIGNED_BYTE, destination);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        CheckGLError();
        g.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        CheckGLError();
    } else if (m_textureSize.width() > 0 && m_bSpecified) {
        // Without a framebuffer the whole level comes back, and the rectangle is cut from it.
        std::vector<uint8_t> level(static_cast<std::size_t>(m_textureSize.width()) * m_textureSize.height() * 4);
        if (m_bPlanar && g.ActiveTextureARB) g.ActiveTextureARB(GL_TEXTURE0_ARB);
        glBindTexture(m_nTarget, m_names[0]);
        glGetTexImage(m_nTarget, 0, GL_BGRA, GL_UNSIGNED_BYTE, level.data());
        CheckGLError();
        // The offset keeps pixels in their place: for a rect starting at x = -10 the copy begins
        // at column 10 of the destination, and what lies outside the texture is left untouched
        // there.
        const QRect r = rect.intersected(QRect(QPoint(0, 0), m_textureSize));
        if (!r.isEmpty())
            CopyRect32(level.data(), m_textureSize.width() * 4, destination, stride, r, r.topLeft() - rect.topLeft());
    }
    m_pOwner->AfterTextureReadBack(this);
}

QRectF OGLTexture::GetTextureRect() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_textureSize.width() <= 0 || m_textureSize.height() <= 0) return QRectF(0, 0, 0, 0);
    // A 1920x1080 picture in a 2048x2048 texture gives 0.9375 by about 0.527; beyond that lie
    // texels that aren't part of the picture.
    return QRectF(0, 0, static_cast<double>(m_pictureSize.width()) / m_textureSize.width(),
                  static_cast<double>(m_pictureSize.height()) / m_textureSize.height());
}

QSize OGLTexture::GetPictureSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictureSize;
}

QSize OGLTexture::GetTextureSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_textureSize;
}

bool OGLTexture::SupportsYuv() const { return m_pShared->m_bYuvProgram; }

}  // namespace render
