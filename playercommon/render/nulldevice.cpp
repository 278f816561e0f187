/*
 * Reports itself ready without touching the window and hands out textures whose Lock returns null,
 * so no picture is ever stored.
 */
#include "render/nulldevice.h"

namespace render {

void NullRendererDevice::Init(QWidget*, const QSize&, bool& created) {
    m_bReady = true;
    created = true;
}

std::shared_ptr<ITexture> NullRendererDevice::CreateTexture(const QSize&, bool) {
    return std::make_shared<NullTexture>();
}

void NullRendererDevice::SetTexture(std::shared_ptr<ITexture> texture, bool) {
    texture.reset();
}

}  // namespace render
