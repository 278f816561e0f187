/*
 * Passes a decoder's buffer calls on to m_texture; while that is null, a lock yields null, an
 * unlock does nothing and planes are refused.
 */
#include "render/mediasample.h"

#include "client/videofrm.h"

namespace render {

uint8_t* MediaSample::LockBuffer(const QSize& size, int& pitch, bool planar) {
    return m_texture ? m_texture->Lock(size, pitch, planar) : nullptr;
}

void MediaSample::UnlockBuffer() {
    if (m_texture) m_texture->Unlock();
}

bool MediaSample::AcceptFrame(boost::intrusive_ptr<VideoFrame>) { return false; }

bool MediaSample::TakesPlanes() const { return m_texture && m_texture->SupportsYuv(); }

}  // namespace render
