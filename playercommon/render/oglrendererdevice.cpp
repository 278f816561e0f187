/*
 * Draws rectangles and triangle strips with fixed-function OpenGL, and with an ARB fragment
 * program for planar YUV pictures. Init has to come first: it makes a context current on the
 * window and fills the table of entry points. A frame then runs from BeginDraw, which turns to an
 * offscreen target where framebuffers work, through SetTexture and the draw calls to EndDraw,
 * which copies the target to the window, and ends with Present. m_pCurrent and m_bCurrentPlanar
 * mirror the OpenGL binding and decide how the draw calls pass texture coordinates. Names waiting
 * in the shared lists are deleted by BeginDraw.
 */
#include "render/oglrendererdevice.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>
#include <QtDebug>

#include "render/matrices.h"
#include "render/oglfunctions.h"
#include "render/ogltexture.h"

namespace render {

namespace ogl {
// Built on first use with null pointers, so a feature tested before Init counts as absent.
Functions& Gl() {
    static Functions functions;
    return functions;
}
}  // namespace ogl

using ogl::Gl;

namespace {

// "4.5 (Compatibility Profile) Mesa 22.3.6" -> 45.
int ParseVersion(const char* text) {
    int major = 0, minor = 0;
    // Both numbers must parse. Otherwise the result is 0, which fails the tests for 13 and 30 in
    // Init and leaves the decision to the extension names.
    if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
    return major * 10 + minor;
}

std::string GlString(GLenum name) {
    const GLubyte* text = glGetString(name);
    // glGetString may return null, for instance without a current context, and a std::string must
    // not be built from null.
    return text ? reinterpret_cast<const char*>(text) : "";
}

void LogMissing(const char* name) { qDebug().noquote() << QStringLiteral("Cannot load extension: %1").arg(name); }

template <class Pointer>
void Load(QOpenGLContext& context, Pointer& pointer, const char* name, bool enabled, const char* alias = nullptr) {
    // The table outlives a device, so a pointer from an earlier context is wiped before the lookup
    // is even considered.
    pointer = nullptr;
    // The extension's name decides; an entry point that resolves never switches a feature on alone.
    if (enabled) pointer = reinterpret_cast<Pointer>(context.getProcAddress(alias ? alias : name));
    if (!pointer) LogMissing(name);
}

// Turns OpenGL's bottom-first rows into top-first ones by swapping from the outside in. With 5
// rows, 0 and 4 then 1 and 3 change places and row 2 stays; padding beyond rowBytes is not
// touched.
void MirrorRows(uint8_t* data, int rows, int rowBytes, int stride) {
    std::vector<uint8_t> row(static_cast<std::size_t>(rowBytes));
    for (int i = 0; i < rows / 2; ++i) {
        uint8_t* a = data + static_cast<std::ptrdiff_t>(i) * stride;
        uint8_t* b = data + static_cast<std::ptrdiff_t>(rows - 1 - i) * stride;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
}

}  // namespace

void CheckGLError() {
    // glGetError also clears the flag it returns, and the error may come from any call since the
    // last check. It must not be called between glBegin and glEnd.
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) return;
    const std::string text = "OpenGL error: " + std::to_string(code) + "\r\n";
    qDebug().noquote() << QString::fromStdString(text).trimmed();
    throw std::runtime_error(text);
}

const std::string& OGLRendererDevice::YuvProgramText() {
    // Unit 1 carries V and unit 2 carries U. A luma byte of 235 is sampled as about 0.922; less
    // 0.0625 and times 1.164 that is 1.0, so it gives white when both chroma samples are 0.5.
    // Alpha comes from the vertex colour, not from the picture.
    static const std::string text =
        "!!ARBfp1.0\n"
        "OUTPUT res = result.color;\n"
        "TEMP y;\n"
        "TEMP u;\n"
        "TEMP v;\n"
        "TEX y, fragment.texcoord[0], texture[0], 2D;\n"
        "TEX v, fragment.texcoord[1], texture[1], 2D;\n"
        "TEX u, fragment.texcoord[2], texture[2], 2D;\n"
        "ADD y, y, {-0.0625, -0.0625, -0.0625};\n"
        "MUL y, y, {1.164, 1.164, 1.164};\n"
        "ADD u, u, {-0.5, -0.5, -0.5};\n"
        "ADD v, v, {-0.5, -0.5, -0.5};\n"
        "MAD y, u, {0, -0.391, 2.018}, y;\n"
        "MAD y, v, {1.596, -0.813, 0}, y;\n"
        "MOV y.a, fragment.color.a;\n"
        "MOV res, y; \n"
        "END\n";
    return text;
}

OGLRendererDevice::OGLRendererDevice() : m_pShared(std::make_shared<OGLShared>()), m_sProgramText(YuvProgramText()) {}

OGLRendererDevice::~OGLRendererDevice() {
    // The textures go before the lists are cleared and outside the lock, since releasing one may
    // queue its names under that same mutex.
    m_pCurrent.reset();
    m_pTarget.reset();
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_mutex);
        m_pShared->m_texturesToDelete.clear();
        m_pShared->m_framebuffersToDelete.clear();
    }
    // The context takes its names with it.
    delete m_pContext;
}

void OGLRendererDevice::Close() {
    // Unlike the destructor, this leaves the device fit for another Init. A second call finds a
    // null context and changes nothing.
    m_pCurrent.reset();
    m_pTarget.reset();
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_mutex);
        m_pShared->m_texturesToDelete.clear();
        m_pShared->m_framebuffersToDelete.clear();
    }
    // The context is current on this thread: undone and destroyed here, or the driver keeps the
    // thread's state for good.
    if (m_pContext) m_pContext->doneCurrent();
    delete m_pContext;
    m_pContext = nullptr;
    m_bReady = false;
}

bool OGLRendererDevice::IsReady() const { return m_bReady && m_pContext && m_pContext->isValid(); }

// The table is shared by the whole process, so this answers for the latest Init of whichever
// device ran it.
bool OGLRendererDevice::HasGenerateMipmap() const { return Gl().GenerateMipmap != nullptr; }

void OGLRendererDevice::Init(QWidget* window, const QSize& clientSize, bool& created) {
    QWindow* surface = window ? window->windowHandle() : nullptr;
    // A child widget without a native window of its own has no handle; the top-level window's
    // surface is used then.
    if (!surface && window) surface = window->window()->windowHandle();
    if (!surface) throw std::runtime_error("Cannot create OpenGL device");

    // One buffer: glFlush alone shows the frame, as on the drawing surface of the window.
    QSurfaceFormat format = surface->requestedFormat();
    // This is only a request. Present and ReadPixels look at the context's actual format, because
    // the platform may grant two buffers all the same.
    format.setSwapBehavior(QSurfaceFormat::SingleBuffer);
    surface->setFormat(format);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);

    // The local owner destroys the new context if a step below throws; until release(), m_pContext
    // and m_bReady keep their earlier values.
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) throw std::runtime_error("Cannot create OpenGL device");
    if (!context->makeCurrent(surface)) throw std::runtime_error("OpenGL: can't make context current");
    // Names of the old context are gone with it.
    m_pCurrent.reset();
    m_pTarget.reset();
    {
        // Queued names are dropped, not deleted through OpenGL: in the new context the same
        // numbers could belong to new textures.
        std::lock_guard<std::mutex> lock(m_pShared->m_mutex);
        m_pShared->m_texturesToDelete.clear();
        m_pShared->m_framebuffersToDelete.clear();
    }
    delete m_pContext;
    m_pContext = context.release();
    m_pSurface = surface;
    // Stays false until the last lines of Init, so an exception on the way leaves IsReady false.
    m_bReady = false;
    m_sDescription.clear();
    m_nProgram = 0;

    m_nGlVersion = ParseVersion(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    QStringList names;
    for (const QByteArray& name : m_pContext->extensions()) names << QString::fromLatin1(name);
    names.sort();
    qDebug().noquote() << QString::fromStdString(GetDescription());
    qDebug().noquote() << "Extensions:\r\n" + names.join(' ');

    QOpenGLContext& c = *m_pContext;
    ogl::Functions& g = Gl();
    const bool framebuffers = c.hasExtension("GL_EXT_framebuffer_object");
    Load(c, g.BindFramebufferEXT, "glBindFramebufferEXT", framebuffers);
    Load(c, g.DeleteFramebuffersEXT, "glDeleteFramebuffersEXT", framebuffers);
    Load(c, g.GenFramebuffersEXT, "glGenFramebuffersEXT", framebuffers);
    Load(c, g.CheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT", framebuffers);
    Load(c, g.FramebufferTexture2DEXT, "glFramebufferTexture2DEXT", framebuffers);
    Load(c, g.AddSwapHintRectWIN, "glAddSwapHintRectWIN", c.hasExtension("GL_WIN_swap_hint"));
    const bool arbMultitexture = c.hasExtension("GL_ARB_multitexture");
    const bool multitexture = arbMultitexture || m_nGlVersion >= 13;
    // Programs are tied to multitexture because the YUV program samples three units at once.
    const bool programs = c.hasExtension("GL_ARB_fragment_program") && multitexture;
    Load(c, g.ProgramStringARB, "glProgramStringARB", programs);
    Load(c, g.BindProgramARB, "glBindProgramARB", programs);
    Load(c, g.GenProgramsARB, "glGenProgramsARB", programs);
    Load(c, g.DeleteProgramsARB, "glDeleteProgramsARB", programs);
    // Without the ARB name, GL 1.3 has the same calls in its core.
    Load(c, g.ActiveTextureARB, "glActiveTextureARB", multitexture, arbMultitexture ? nullptr : "glActiveTexture");
    Load(c, g.ClientActiveTextureARB, "glClientActiveTextureARB", multitexture,
         arbMultitexture ? nullptr : "glClientActiveTexture");
    Load(c, g.MultiTexCoord2dARB, "glMultiTexCoord2dARB", multitexture, arbMultitexture ? nullptr : "glMultiTexCoord2d");
    Load(c, g.GenerateMipmap, "glGenerateMipmap", m_nGlVersion >= 30 || c.hasExtension("GL_ARB_framebuffer_object"));
    // A feature is used whole or not at all.
    if (!g.BindFramebufferEXT || !g.DeleteFramebuffersEXT || !g.GenFramebuffersEXT || !g.CheckFramebufferStatusEXT ||
        !g.FramebufferTexture2DEXT)
        g.BindFramebufferEXT = nullptr;
    // From here on one pointer stands for each feature: BindFramebufferEXT for framebuffers,
    // GenProgramsARB for programs. Losing multitexture therefore clears GenProgramsARB as well.
    if (!g.ActiveTextureARB || !g.ClientActiveTextureARB || !g.MultiTexCoord2dARB) {
        g.ActiveTextureARB = nullptr;
        g.ClientActiveTextureARB = nullptr;
        g.MultiTexCoord2dARB = nullptr;
        g.GenProgramsARB = nullptr;
    }
    if (!g.ProgramStringARB || !g.BindProgramARB) g.GenProgramsARB = nullptr;

    Resize(clientSize);
    // Textures take these limits from m_pShared, so they are set before the first texture is
    // created below.
    m_pShared->m_bPowerOfTwo = !c.hasExtension("GL_ARB_texture_non_power_of_two");
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    m_pShared->m_nMaxTextureSize = maxSize;

    // GL_SOURCE0_ALPHA, which SetBlendMode switches, has an effect only in combine mode; with
    // replace, that source becomes the alpha unchanged. Colour keeps OpenGL's default of texture
    // times vertex colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    if (g.BindFramebufferEXT) {
        m_pTarget = std::static_pointer_cast<OGLTexture>(CreateTexture(QSize(1, 1), false));
    }
    // Raises earlier errors now, so that the glGetError after the program load speaks for the
    // program alone.
    CheckGLError();

    m_pShared->m_bYuvProgram = false;
    if (g.GenProgramsARB) {
        // A refused program is not fatal: m_bYuvProgram just stays false.
        bool accepted = true;
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        g.GenProgramsARB(1, &m_nProgram);
        g.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, m_nProgram);
        g.ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(m_sProgramText.size()),
                           m_sProgramText.data());
        GLint position = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        // -1 means the text was accepted; 0 is already a real error position, at the first
        // character.
        if (position != -1) {
            qDebug().noquote() << "YUV program refused at" << position << ":"
                               << QString::fromStdString(GlString(GL_PROGRAM_ERROR_STRING_ARB));
            accepted = false;
        }
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        // Reading the error also clears it, or a refused program would make a later CheckGLError
        // throw.
        if (glGetError() != GL_NO_ERROR) accepted = false;
        m_pShared->m_bYuvProgram = accepted;
    }
    m_bReady = true;
    created = true;
}

// Only notes the size; the offscreen target follows at the next BeginDraw.
void OGLRendererDevice::Resize(const QSize& clientSize) { m_windowSize = clientSize; }

std::string OGLRendererDevice::GetDescription() const {
    // The strings can be read only while the context is current. Init makes the first call after
    // creating it, and later calls return the kept text.
    if (m_sDescription.empty() && m_pContext) {
        m_sDescription = "OpenGL renderer.\r\nVendor:" + GlString(GL_VENDOR) + "\r\nRenderer:" + GlString(GL_RENDERER) +
                         "\r\nVersion:" + GlString(GL_VERSION);
    }
    return m_sDescription;
}

void OGLRendererDevice::BeginDraw() {
    m_bInFrame = true;
    m_bDrawingToTarget = false;
    // EndDraw leaves the target bound as the current texture, and a texture must not be sampled
    // while it is being drawn into.
    if (m_pCurrent) SwitchOff(m_pCurrent.get());
    m_pCurrent.reset();
    if (m_pTarget) {
        m_pTarget->SizeAsTarget(m_windowSize);
        // This bind bypasses SetTexture and m_pCurrent stays null, so texturing is switched off by
        // hand afterwards.
        if (!m_pTarget->IsSpecified()) {
            m_pTarget->MarkWhole();
            m_pTarget->Bind(false);
            glDisable(GL_TEXTURE_2D);
        }
        // When this fails, drawing goes straight to the window and EndDraw has nothing to copy.
        m_bDrawingToTarget = m_pTarget->BindFramebuffer();
    }
    std::vector<unsigned> framebuffers, textures;
    {
        // Swapping keeps the lock short: a thread that queues names does not wait for the driver's
        // deletions below.
        std::lock_guard<std::mutex> lock(m_pShared->m_mutex);
        framebuffers.swap(m_pShared->m_framebuffersToDelete);
        textures.swap(m_pShared->m_texturesToDelete);
    }
    if (!framebuffers.empty() && Gl().DeleteFramebuffersEXT)
        Gl().DeleteFramebuffersEXT(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    CheckGLError();
}

void OGLRendererDevice::EndDraw() {
    m_bInFrame = false;
    if (!m_pTarget || !m_bDrawingToTarget) return;
    // Framebuffer 0 is the window itself.
    Gl().BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    SetBlendMode(0);
    // The target already holds its rows in OpenGL's bottom-first order, so the copy is made with y
    // pointing up; a second flip would turn the frame over.
    SetViewportAndProjection(QRect(QPoint(0, 0), m_windowSize), false);
    SetTexture(m_pTarget, false);
    DrawRect(QRectF(0, 0, m_windowSize.width(), m_windowSize.height()), m_pTarget->GetTextureRect(), 0xFFFFFFFFu, 0);
}

void OGLRendererDevice::SetBlendMode(int mode) {
    if (mode == 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // Mode 2 takes alpha from the texture and adds its colour in full, which suits colours already
    // multiplied by alpha. Other nonzero modes use the vertex alpha: 0x80 mixes about half
    // picture, half background.
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, mode == 2 ? GL_TEXTURE : GL_PRIMARY_COLOR);
    glBlendFunc(mode == 2 ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void OGLRendererDevice::SetViewportAndProjection(const QRect& rect, bool yDown) {
    // OpenGL counts rows from the bottom, and QRect::bottom() is inclusive. In a window 600 high,
    // a rectangle with top 100 and height 50 has bottom 149, so y is 600 - 149 - 1 = 450.
    const int y = yDown ? m_windowSize.height() - rect.bottom() - 1 : rect.top();
    glViewport(rect.left(), y, rect.width(), rect.height());
    // Coordinates start at the rectangle's own corner, so a drawing at (0, 0) lands there and not
    // at the window's corner.
    LoadMatrix(MakeOrtho(Vector4d{0, 0, -2000, 0}, Vector4d{double(rect.width()), double(rect.height()), 2000, 0}, yDown),
               1);
}

void OGLRendererDevice::SetViewport(const QRect& rect) { SetViewportAndProjection(rect, true); }

void OGLRendererDevice::DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) {
    // The colour is packed as alpha, red, green, blue from the top byte: 0xFF204080 is opaque with
    // red 0x20, green 0x40 and blue 0x80.
    glColor4ub(static_cast<GLubyte>(colour >> 16), static_cast<GLubyte>(colour >> 8), static_cast<GLubyte>(colour),
               static_cast<GLubyte>(colour >> 24));
    CheckGLError();
    // Corners in the order top-left, top-right, bottom-right, bottom-left.
    const QPointF d[4] = {destination.topLeft(), QPointF(destination.right(), destination.top()),
                          QPointF(destination.right(), destination.bottom()),
                          QPointF(destination.left(), destination.bottom())};
    const QPointF s[4] = {source.topLeft(), QPointF(source.right(), source.top()),
                          QPointF(source.right(), source.bottom()), QPointF(source.left(), source.bottom())};
    // Adding 4 brings negative angles into 0..3: -90 gives -1, then 3, the same as 270. Angles
    // between quarter turns are cut towards zero, so 135 counts as 90.
    const int turns = ((rotation / 90) % 4 + 4) % 4;
    const bool textured = m_pCurrent != nullptr;
    const bool planar = textured && m_bCurrentPlanar && Gl().MultiTexCoord2dARB;
    // Has to come before glBegin, since OpenGL refuses state changes between glBegin and glEnd.
    if (textured) static_cast<OGLTexture*>(m_pCurrent.get())->PrepareDraw(destination.size(), source, rotation);
    glBegin(GL_TRIANGLE_FAN);
    for (int corner : {2, 1, 0, 3}) {
        // Only the texture corners shift. With one turn the top-left corner shows the source's
        // top-right, a quarter turn anticlockwise.
        const QPointF& t = s[(corner + turns) % 4];
        if (planar) {
            for (int unit = 0; unit < 3; ++unit) Gl().MultiTexCoord2dARB(GL_TEXTURE0_ARB + unit, t.x(), t.y());
        } else if (textured) {
            glTexCoord2d(t.x(), t.y());
        }
        glVertex2d(d[corner].x(), d[corner].y());
    }
    glEnd();
    CheckGLError();
}

void OGLRendererDevice::DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) {
    // Bytes of an incomplete last vertex are ignored.
    const std::size_t count = bytes / sizeof(MeshVertex);
    if (count == 0 || !vertices) return;
    glColor4ub(255, 255, 255, 255);
    glEnableClientState(GL_VERTEX_ARRAY);
    // OpenGL reads the caller's memory directly, so the vertices must stay in place until
    // glDrawArrays returns.
    glVertexPointer(3, GL_DOUBLE, sizeof(MeshVertex), vertices);
    if (m_pCurrent) {
        const int units = m_bCurrentPlanar && Gl().ClientActiveTextureARB ? 3 : 1;
        for (int unit = 0; unit < units; ++unit) {
            if (Gl().ClientActiveTextureARB) Gl().ClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_DOUBLE, sizeof(MeshVertex), vertices + offsetof(MeshVertex, u));
        }
        // Back to unit 0, where a later draw with a single texture sets its coordinates.
        if (Gl().ClientActiveTextureARB) Gl().ClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(count));
    CheckGLError();
}

void OGLRendererDevice::PrepareVertices(const std::vector<MeshVertex>& mesh, std::vector<uint8_t>& bytes) {
    // The raw layout of MeshVertex is what DrawTriangleStrip reads back; an empty mesh gives no
    // bytes, and nothing is drawn.
    bytes.resize(mesh.size() * sizeof(MeshVertex));
    if (!mesh.empty()) std::memcpy(bytes.data(), mesh.data(), bytes.size());
}

bool OGLRendererDevice::Present(const QRect&) {
    if (!m_pContext) return true;
    // The region is ignored and the whole frame is shown.
    if (m_pContext->format().swapBehavior() == QSurfaceFormat::SingleBuffer || !m_pSurface)
        glFlush();
    else
        m_pContext->swapBuffers(m_pSurface);
    return true;
}

void OGLRendererDevice::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    if (!m_bReady || !destination || rect.width() <= 0 || rect.height() <= 0) return;
    const QRect gl(rect.left(), m_windowSize.height() - rect.bottom() - 1, rect.width(), rect.height());
    if (m_pTarget && m_pTarget->IsSpecified() && m_pTarget->BindFramebuffer()) {
        m_pTarget->ReadPixels(gl, destination, stride);
    } else {
        // A single-buffered window has only its front buffer.
        const bool single = m_pContext->format().swapBehavior() == QSurfaceFormat::SingleBuffer;
        glReadBuffer(single ? GL_FRONT : GL_BACK);
        // The row length is counted in pixels, hence stride / 4. It is lasting state, so it goes
        // back to 0 after the read.
        glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
        glReadPixels(gl.left(), gl.top(), gl.width(), gl.height(), GL_BGRA, GL_UNSIGNED_BYTE, destination);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        CheckGLError();
    }
    MirrorRows(destination, rect.height(), rect.width() * 4, stride);
}

std::shared_ptr<ITexture> OGLRendererDevice::CreateTexture(const QSize& granularity, bool filtered) {
    return std::make_shared<OGLTexture>(this, m_pShared, granularity, filtered);
}

void OGLRendererDevice::SwitchOff(ITexture* texture) {
    (void)texture;
    if (m_bCurrentPlanar && Gl().ActiveTextureARB) {
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        // Counting down leaves unit 0 active, the one that single-texture calls work on.
        for (int unit = 2; unit >= 0; --unit) {
            Gl().ActiveTextureARB(GL_TEXTURE0_ARB + unit);
            glDisable(GL_TEXTURE_2D);
        }
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    m_bCurrentPlanar = false;
}

void OGLRendererDevice::SetTexture(std::shared_ptr<ITexture> texture, bool filtered) {
    // The same texture again keeps its filter and pending rectangles for the next real bind.
    if (texture == m_pCurrent) return;
    OGLTexture* next = nullptr;
    if (texture) {
        // Checked before anything changes, so a foreign texture leaves the old binding intact.
        next = dynamic_cast<OGLTexture*>(texture.get());
        if (!next) throw std::invalid_argument("OpenGL device: texture of another device");
    }
    // A planar texture leaves three units and the fragment program enabled; the next bind must not
    // inherit them.
    if (m_pCurrent) SwitchOff(m_pCurrent.get());
    m_pCurrent = std::move(texture);
    if (next) {
        next->Bind(filtered);
        m_bCurrentPlanar = next->IsPlanar();
    }
    CheckGLError();
}

void OGLRendererDevice::AfterTextureReadBack(OGLTexture* reader) {
    // The read-back bound the reader and its framebuffer: put the device's own bindings back.
    if (m_bInFrame && m_bDrawingToTarget && m_pTarget) m_pTarget->BindFramebuffer();
    if (m_pCurrent.get() == reader) return;
    if (auto* current = dynamic_cast<OGLTexture*>(m_pCurrent.get())) {
        // Bound directly, because SetTexture would return at once for the texture that is already
        // current.
        current->Bind(current->IsFiltered());
    } else {
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        glDisable(GL_TEXTURE_2D);
    }
}

void OGLRendererDevice::PushState() {
    // Covers enables, viewport and both matrices, but not the texture binding. Each push needs its
    // PopState, since OpenGL's stacks are small.
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

void OGLRendererDevice::PopState() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    // The restored enables need not match the texture bound since the push: bind afresh next time.
    if (m_pCurrent) SwitchOff(m_pCurrent.get());
    // With no current texture, SetTexture cannot take its early return and skip the bind.
    m_pCurrent.reset();
}

void OGLRendererDevice::LoadMatrix(const Matrix4d& matrix, int kind) {
    const std::array<float, 16> columns = ToFloatTransposed(matrix);
    // Kind 0 is the modelview matrix; any other value loads the projection.
    glMatrixMode(kind == 0 ? GL_MODELVIEW : GL_PROJECTION);
    glLoadMatrixf(columns.data());
}

}  // namespace render
