#pragma once
// A render device that draws nothing and writes down what it was asked: viewports, blend modes,
// bound textures, rectangles with their source, colour and rotation, triangle strips. Its textures
// keep the staging copy of the device contract (allocation, pitch, planar layout, dirty list), so
// tests of the renderer check order, bars, badge, shade and fades without pixels.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/rendererdevice.h"

namespace recording {

struct Call {
    enum Kind {
        Init,
        Resize,
        BeginDraw,
        EndDraw,
        SetBlendMode,
        SetViewport,
        DrawRect,
        DrawTriangleStrip,
        CopyToScreen,
        Present,
        ReadPixels,
        SetTexture,
        PushState,
        PopState,
        LoadMatrix,
    };
    explicit Call(Kind k = Init) : kind(k) {}
    Kind kind;
    int value = 0;          // blend mode, rotation, matrix kind, or the texture's number (0: none)
    bool filtered = false;  // SetTexture
    QRect rect;             // viewport, region, read rectangle; the size of Init and Resize
    QRectF destination;     // DrawRect
    QRectF source;          // DrawRect
    uint32_t colour = 0;    // DrawRect
    std::size_t vertices = 0;  // DrawTriangleStrip: whole vertices of the bytes given
    render::Matrix4d matrix;   // LoadMatrix
};

// Readable form of a call for failure messages: "DrawRect (100,0 800x600) <- (0,0 1x1) #ff000000 r0".
std::string Describe(const Call& call);

class RecordingDevice;

class RecordingTexture : public render::ITexture {
public:
    RecordingTexture(RecordingDevice& owner, int number, const QSize& granularity, bool filtered);

    void ReleaseDeviceObjects() override;
    void RestoreDeviceObjects() override;
    void Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) override;
    uint8_t* Lock(const QSize& size, int& pitch, bool planar) override;
    void Unlock() override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    QRectF GetTextureRect() const override;
    QSize GetPictureSize() const override;
    bool SupportsYuv() const override;

    int Number() const { return m_number; }
    QSize AllocSize() const;
    int Pitch() const;
    bool Planar() const;
    bool Filtered() const;
    std::size_t StagingBytes() const;
    QList<QRect> Dirty() const;
    // What the last bind took away from the dirty list, and how many binds uploaded anything.
    QList<QRect> LastUpload() const;
    int Uploads() const;
    // Render thread: the bind of SetTexture.
    void Bind(bool filtered);

private:
    RecordingDevice& m_owner;
    const int m_number;
    mutable std::mutex m_mutex;
    QSize m_granularity;
    QSize m_pictureSize{-1, -1};
    QSize m_allocSize{-1, -1};
    int m_nPitch = 0;
    std::vector<uint8_t> m_staging;
    QList<QRect> m_dirty;
    QList<QRect> m_lastUpload;
    int m_uploads = 0;
    bool m_bPlanar = false;
    bool m_bFiltered;
    bool m_bReleased = false;
};

class RecordingDevice : public render::IRendererDevice {
public:
    bool IsReady() const override;
    void Init(QWidget* window, const QSize& clientSize, bool& created) override;
    void Resize(const QSize& clientSize) override;
    std::string GetDescription() const override { return "Recording device."; }
    void BeginDraw() override;
    void EndDraw() override;
    void SetBlendMode(int mode) override;
    void SetViewport(const QRect& rect) override;
    void DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) override;
    void DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) override;
    void PrepareVertices(const std::vector<render::MeshVertex>& mesh, std::vector<uint8_t>& bytes) override;
    void CopyToScreen(const QRect& region) override;
    bool Present(const QRect& region) override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    std::shared_ptr<render::ITexture> CreateTexture(const QSize& granularity, bool filtered) override;
    void SetTexture(std::shared_ptr<render::ITexture> texture, bool filtered) override;
    void PushState() override;
    void PopState() override;
    void LoadMatrix(const render::Matrix4d& matrix, int kind) override;

    // What tests set up.
    void SetSupportsYuv(bool yes) { m_bYuv = yes; }
    // The next `count` presents fail and leave the device not ready, as a lost device does.
    void FailPresents(int count);
    // ReadPixels fills the rectangle with this B, G, R, A value.
    void SetReadColour(uint32_t colour) { m_readColour = colour; }

    // What tests read.
    std::vector<Call> Calls() const;
    std::vector<Call> Calls(Call::Kind kind) const;
    // The calls from the last BeginDraw to its EndDraw (empty when none).
    std::vector<Call> LastFrame() const;
    std::size_t Count(Call::Kind kind) const;
    void Clear();
    std::string Transcript() const;
    std::vector<std::shared_ptr<RecordingTexture>> Textures() const;
    bool YuvSupported() const { return m_bYuv; }
    int Inits() const { return m_inits; }

private:
    void Add(Call call);
    mutable std::mutex m_mutex;  // calls and textures: pins build textures on their own threads
    std::vector<Call> m_calls;
    std::vector<std::weak_ptr<RecordingTexture>> m_textures;
    std::shared_ptr<render::ITexture> m_pCurrent;
    bool m_bReady = false;
    bool m_bYuv = false;
    int m_failPresents = 0;
    int m_inits = 0;
    int m_nextNumber = 1;
    int m_depth = 0;
    uint32_t m_readColour = 0;
};

}  // namespace recording
