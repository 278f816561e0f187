/*
 * Draws one channel's dewarped view into its tile. DrawDewarpedView first brings the dewarper up
 * to date from the texture's pixels, then paints the tile black and draws either the PTZ mesh with
 * a perspective matrix or the panorama through DrawPanorama. Device changes sit between PushState
 * and PopState, so an early return belongs before the push.
 */
#include "render/dewarpview.h"

#include <cmath>
#include <vector>

#include <QImage>

#include "render/dewarper.h"
#include "render/matrices.h"

namespace render {

namespace {

void DrawPanorama(IRendererDevice& device, const DewarpView& dewarper, const DewarpedTile& t,
                  const std::vector<uint8_t>& mesh) {
    const double z = t.zoom.width(), zx = t.zoom.x(), zy = t.zoom.y();
    const double W = t.content.width(), H = t.content.height();
    const double tw = t.tile.width(), th = t.tile.height();
    int rows = 2;
    double cs = 1, rs = 1;
    // A very wide content shows the full turn in one row, otherwise its halves are stacked in two.
    // At zoom 1, 2000 x 400 gives two halves of 1000 side by side, each 400 high; 800 x 400 gives
    // two rows of 800 x 200.
    if (W > 4 * H) {
        rows = 1;
        cs = 0.5;
        rs = 2;
    }
    const double sx = z * W * cs;
    const double sy = -(z * H * rs);
    Matrix4d m = MakeMatrixFromRows(Vector4d{sx, 0, 0, 0}, Vector4d{0, sy, 0, 0}, Vector4d{0, 0, 1, 0},
                                    Vector4d{0, 0, 0, 1});
    // The extra z is there because the meshes reach from x = -1 to 0, left of their origin.
    const double tx = (tw - W) * 0.5 + W * (zx + z);
    const double ty = (th - H) * 0.5 + zy * H;
    if (dewarper.MountPosition() == Dewarper::kWall) {
        m.m[0][3] = tx;
        m.m[1][3] = ty;
        device.LoadMatrix(m, 0);
        device.DrawTriangleStrip(mesh.data(), mesh.size());
        return;
    }
    // No content size, no panorama: the copies could not be counted.
    if (!(sx > 0)) return;
    const std::size_t half = mesh.size() / 2;
    // Copy i covers (i - 1) * sx + tx to i * sx + tx. With a 1000 wide tile, sx = 800 and tx =
    // 900, copies -1 to 1 are drawn, from -700 to 1700.
    const long i0 = long(std::floor(-tx / sx)) + 1;
    const long i1 = long(std::floor(tw / sx - tx / sx)) + 1;
    for (long i = i0; i <= i1; ++i) {
        for (int j = 0; j < rows; ++j) {
            // Neighbours and stacked rows alternate between the halves. Comparing with 0 also
            // works for negative i, where the remainder is -1.
            const bool second = ((i + rows + j) % 2) != 0;
            m.m[0][3] = double(i) * sx + tx;
            m.m[1][3] = j * (H * 0.5 * z) + ty;
            device.LoadMatrix(m, 0);
            device.DrawTriangleStrip(mesh.data() + (second ? half : 0), half);
        }
    }
}

}  // namespace

void DrawDewarpedView(const RendererLockHeld& held, IRendererDevice& device, const std::shared_ptr<ITexture>& texture,
                      DewarpView& dewarper, const DewarpedTile& t) {
    if (!texture) return;
    const QSize pictureSize = texture->GetPictureSize();
    const QRectF textureRect = texture->GetTextureRect();
    // A texture that grew since the meshes were made needs its coordinates scaled anew.
    const bool stale = dewarper.NeedsUpdate() || dewarper.BytesTextureRect() != textureRect;
    // A negative size means there is no picture yet; the update is then left for a later draw.
    if (dewarper.Lens() != 0 && stale && pictureSize.width() >= 0 && pictureSize.height() >= 0) {
        QImage image(pictureSize, QImage::Format_RGB32);
        if (!image.isNull()) texture->ReadPixels(image.rect(), image.bits(), int(image.bytesPerLine()));
        dewarper.Update(held, image, device, textureRect);
    }
    device.PushState();
    device.SetViewport(t.tile);
    device.LoadMatrix(MakeFrameMatrix(Vector4d{0, 0, 0, 0}, Vector4d{1, 0, 0, 0}, Vector4d{0, 1, 0, 0}), 0);
    device.SetTexture(nullptr, false);
    device.DrawRect(QRectF(0, 0, t.tile.width(), t.tile.height()), QRectF(0, 0, 0, 0), 0xFF000000u, 0);
    const int view = t.mode == 1 ? Dewarper::kPerimeterView : Dewarper::kPtzView;
    // Taken after the update, which rewrites these bytes.
    const std::vector<uint8_t>& mesh = dewarper.VertexBytes(view);
    if (!mesh.empty()) {
        device.SetBlendMode(0);
        device.SetTexture(texture, t.filtered);
        if (view == Dewarper::kPerimeterView) {
            DrawPanorama(device, dewarper, t, mesh);
        } else {
            device.LoadMatrix(dewarper.ViewMatrix(t.tile, t.zoom), 1);
            device.DrawTriangleStrip(mesh.data(), mesh.size());
        }
    }
    device.PopState();
}

}  // namespace render
