#pragma once
// The device on OpenGL 1.x with extensions looked up by name; every optional feature switches off
// when the driver does not name its extension.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/rendererdevice.h"

class QOpenGLContext;
class QWindow;

namespace render {

class OGLTexture;

// What the textures need from their device, kept alive by the textures themselves so that a
// texture released after the device (or on another thread) never reaches a dead object.
struct OGLShared {
    std::mutex m_mutex;  // guards the two delete lists
    std::vector<unsigned> m_texturesToDelete;
    std::vector<unsigned> m_framebuffersToDelete;
    std::atomic<bool> m_bPowerOfTwo{false};
    std::atomic<int> m_nMaxTextureSize{0};  // 0 until Init asked the driver
    std::atomic<bool> m_bYuvProgram{false};
};

class OGLRendererDevice : public IRendererDevice {
public:
    OGLRendererDevice();
    ~OGLRendererDevice() override;
    OGLRendererDevice(const OGLRendererDevice&) = delete;
    OGLRendererDevice& operator=(const OGLRendererDevice&) = delete;

    bool IsReady() const override;
    void Init(QWidget* window, const QSize& clientSize, bool& created) override;
    void Resize(const QSize& clientSize) override;
    void Close() override;
    std::string GetDescription() const override;
    void BeginDraw() override;
    void EndDraw() override;
    void SetBlendMode(int mode) override;
    void SetViewport(const QRect& rect) override;
    void DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) override;
    void DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) override;
    void PrepareVertices(const std::vector<MeshVertex>& mesh, std::vector<uint8_t>& bytes) override;
    void CopyToScreen(const QRect&) override {}
    bool Present(const QRect& region) override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    std::shared_ptr<ITexture> CreateTexture(const QSize& granularity, bool filtered) override;
    void SetTexture(std::shared_ptr<ITexture> texture, bool filtered) override;
    void PushState() override;
    void PopState() override;
    void LoadMatrix(const Matrix4d& matrix, int kind) override;

    // The YUV fragment program handed to the driver.
    static const std::string& YuvProgramText();
    // Tests hand the driver another program text (one it rejects) before Init.
    void SetYuvProgramTextForTests(const std::string& text) { m_sProgramText = text; }

    // What Init found, for logs and tests.
    bool HasFramebuffers() const { return m_pTarget != nullptr; }
    bool HasGenerateMipmap() const;
    bool PowerOfTwoTextures() const { return m_pShared->m_bPowerOfTwo; }
    int GlVersion() const { return m_nGlVersion; }

private:
    friend class OGLTexture;
    void SetViewportAndProjection(const QRect& rect, bool yDown);
    void SwitchOff(ITexture* texture);
    void AfterTextureReadBack(OGLTexture* reader);
    QOpenGLContext* m_pContext = nullptr;  // owned
    QWindow* m_pSurface = nullptr;
    bool m_bReady = false;
    QSize m_windowSize{-1, -1};
    unsigned m_nProgram = 0;  // read by the planar textures' bind
    std::shared_ptr<OGLTexture> m_pTarget;
    mutable std::string m_sDescription;
    std::shared_ptr<ITexture> m_pCurrent;
    std::shared_ptr<OGLShared> m_pShared;
    std::string m_sProgramText;
    int m_nGlVersion = 0;  // major * 10 + minor
    bool m_bInFrame = false;
    bool m_bDrawingToTarget = false;
    bool m_bCurrentPlanar = false;
};

// Throws "OpenGL error: <code>\r\n" when the driver reports one.
void CheckGLError();

}  // namespace render
