#pragma once
// The graphics device the Media SDK session decodes on: the first DRM render node where VA-API
// starts. Only opening, the display handle and closing are used by the decoder.
#include <mfx/mfxvideo.h>
#include <va/va.h>

namespace intelqs {

class CHWDevice {
public:
    virtual ~CHWDevice() = default;
    virtual mfxStatus Init(mfxHDL window, int views, mfxU32 adapter) = 0;
    virtual mfxStatus GetHandle(mfxHandleType type, mfxHDL* handle) = 0;
    virtual void Close() = 0;
};

class CVaapiDevice final : public CHWDevice {
public:
    static constexpr int kFirstNode = 128;
    static constexpr int kLastNode = 135;

    CVaapiDevice() = default;
    ~CVaapiDevice() override { Close(); }
    CVaapiDevice(const CVaapiDevice&) = delete;
    CVaapiDevice& operator=(const CVaapiDevice&) = delete;

    // `window` and `adapter` have no meaning on a render node; more than 2 views are refused.
    mfxStatus Init(mfxHDL window, int views, mfxU32 adapter) override;
    mfxStatus GetHandle(mfxHandleType type, mfxHDL* handle) override;
    void Close() override;

    VADisplay Display() const { return m_display; }

private:
    int m_nFd = -1;
    VADisplay m_display = nullptr;
};

// The adapter a session runs on, from its implementation type.
mfxU32 AdapterOfSession(mfxSession session);

}  // namespace intelqs
