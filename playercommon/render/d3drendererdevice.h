#pragma once
// The device on Direct3D 9: each frame is drawn into an off-screen target of the back buffer's
// size; only the changed region is copied to the back buffer and presented. A lost device is
// reset in place, its textures releasing and restoring their device objects around the reset.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d9sw/d3d9.h"
#include "render/rendererdevice.h"

namespace render {

class D3DRendererDevice : public IRendererDevice {
public:
    D3DRendererDevice();
    ~D3DRendererDevice() override;
    D3DRendererDevice(const D3DRendererDevice&) = delete;
    D3DRendererDevice& operator=(const D3DRendererDevice&) = delete;

    bool IsReady() const override;
    void Init(QWidget* window, const QSize& clientSize, bool& created) override;
    void Resize(const QSize& clientSize) override;
    std::string GetDescription() const override;
    void BeginDraw() override;
    void EndDraw() override;
    void SetBlendMode(int mode) override;
    void SetViewport(const QRect& rect) override;
    void DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) override;
    void DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) override;
    void PrepareVertices(const std::vector<MeshVertex>& mesh, std::vector<uint8_t>& bytes) override;
    void CopyToScreen(const QRect& region) override;
    bool Present(const QRect& region) override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    std::shared_ptr<ITexture> CreateTexture(const QSize& granularity, bool filtered) override;
    void SetTexture(std::shared_ptr<ITexture> texture, bool filtered) override;
    void PushState() override;
    void PopState() override;
    void LoadMatrix(const Matrix4d& matrix, int kind) override;

    // For the textures of this device (render thread).
    d3d9sw::IDirect3DDevice9* GetDevice() const { return m_pDevice.Get(); }
    bool IsYuvSupported() const { return m_bYuvSupported; }

    // The window handle Init uses for a widget: its effective native window id.
    static d3d9sw::HWND WindowHandle(QWidget* window);

private:
    d3d9sw::D3DPRESENT_PARAMETERS BuildPresentParameters(d3d9sw::HWND window) const;
    QSize BackBufferSize() const;
    void CreateDevice(d3d9sw::HWND window);
    void ResetDevice(d3d9sw::HWND window, const QSize& clientSize);
    void SetSamplerFilters(bool filtered);

    d3d9sw::ComPtr<d3d9sw::IDirect3D9> m_pDirect3D;
    d3d9sw::ComPtr<d3d9sw::IDirect3DDevice9> m_pDevice;
    d3d9sw::ComPtr<d3d9sw::IDirect3DSurface9> m_pTarget;
    bool m_bReady = false;
    // Appended by the threads that build channel pins, walked by the render thread.
    std::vector<std::weak_ptr<IRestorableResource>> m_resources;
    std::mutex m_resourcesMutex;
    Matrix4d m_matrices[2];
    Matrix4d m_savedMatrices[2];
    QRect m_viewport;
    QRect m_savedViewport;
    bool m_bSamplerFiltered = true;
    bool m_bYuvSupported = false;
};

}  // namespace render
