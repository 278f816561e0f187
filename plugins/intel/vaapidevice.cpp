/*
 * Finds a render node that VA-API can start on and keeps its descriptor and display until Close.
 * Init tries the nodes in ascending order and keeps the first that works; GetHandle succeeds only
 * after that.
 */
#include "plugins/intel/vaapidevice.h"

#include <string>

#include "plugins/intel/mfxapi.h"

namespace intelqs {

mfxStatus CVaapiDevice::Init(mfxHDL, int views, mfxU32) {
    if (views > 2) return MFX_ERR_UNSUPPORTED;
    Close();
    const VaApi& va = Va();
    for (int node = kFirstNode; node <= kLastNode; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        const int fd = va.OpenNode(path.c_str());
        if (fd < 0) continue;
        VADisplay display = va.GetDisplayDRM(fd);
        int major = 0, minor = 0;
        if (display && va.Initialize(display, &major, &minor) == VA_STATUS_SUCCESS) {
            m_nFd = fd;
            m_display = display;
            return MFX_ERR_NONE;
        }
        // A display that failed to start is still terminated, and before the descriptor beneath it
        // is closed. Close() keeps the same order.
        if (display) va.Terminate(display);
        va.CloseNode(fd);
    }
    return MFX_ERR_DEVICE_FAILED;
}

mfxStatus CVaapiDevice::GetHandle(mfxHandleType type, mfxHDL* handle) {
    if (type != MFX_HANDLE_VA_DISPLAY || !handle || !m_display) return MFX_ERR_UNSUPPORTED;
    *handle = m_display;
    return MFX_ERR_NONE;
}

void CVaapiDevice::Close() {
    const VaApi& va = Va();
    if (m_display) va.Terminate(m_display);
    if (m_nFd >= 0) va.CloseNode(m_nFd);
    m_display = nullptr;
    m_nFd = -1;
}

mfxU32 AdapterOfSession(mfxSession session) {
    mfxIMPL impl = 0;
    Mfx().QueryIMPL(session, &impl);
    // The base type leaves out the access flags, so HARDWARE2 combined with a VA-API flag still
    // gives 1.
    switch (MFX_IMPL_BASETYPE(impl)) {
        case MFX_IMPL_HARDWARE2: return 1;
        case MFX_IMPL_HARDWARE3: return 2;
        case MFX_IMPL_HARDWARE4: return 3;
        default: return 0;
    }
}

}  // namespace intelqs
