#pragma once
// The decoder over the Media SDK: one session on the VA-API device, a pool of surfaces from the
// plug-in's own allocator, the compressed input queued until the SDK has a picture. Each picture
// is mapped, copied into a planar "YUV420" buffer from the host's factory, and its surface is
// free again at once.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mfx/mfxvideo.h>
// After mfxvideo.h, which it needs.
#include <mfx/mfxjpeg.h>

#include "compress_1/src/contract/mcsdk.h"
#include "plugins/intel/frameallocator.h"
#include "plugins/intel/inputqueue.h"
#include "plugins/intel/vaapidevice.h"

namespace intelqs {

// One surface of the pool as the decoder sees it: busy while its picture is being copied out.
class SurfaceBuffer {
public:
    void SetFrame(const mfxFrameSurface1& surface, uint64_t timestamp);
    void MarkUsed();  // throws "Already used"
    void Release();   // throws "Release without use"
    bool InUse() const { return m_bInUse.load(std::memory_order_acquire); }
    uint32_t Width() const { return m_nWidth; }
    uint32_t Height() const { return m_nHeight; }
    uint64_t Timestamp() const { return m_nTimestamp; }

private:
    std::atomic<bool> m_bInUse{false};
    uint64_t m_nTimestamp = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
};

// Surfaces added to the decoder's pool; read once from the settings.
int32_t AdditionalFramesCount();
// The published name of a Media SDK status, or null.
const char* StatusName(mfxStatus status);

class CDecodingMediaSDK {
public:
    static constexpr uint32_t kSyncWaitMs = 60000;

    explicit CDecodingMediaSDK(Halvik8::ILogger* logger);
    virtual ~CDecodingMediaSDK();
    CDecodingMediaSDK(const CDecodingMediaSDK&) = delete;
    CDecodingMediaSDK& operator=(const CDecodingMediaSDK&) = delete;

    mfxStatus Init(mfxU32 codec);
    mfxStatus AppendAndDecode(const uint8_t* data, uint32_t length);
    void getFrameStatistics(uint64_t frames);

    // Picture structure from the "AVI1" marker of a Motion JPEG frame.
    static mfxStatus ReadJpegFieldOrder(mfxBitstream& bitstream);

    int LastStatus() const { return m_nLastStatus.load(std::memory_order_relaxed); }
    const mfxVideoParam& VideoParams() const { return m_videoParams; }
    const std::map<int32_t, uint64_t>& Statistics() const { return m_statistics; }
    uint64_t DecodeCalls() const { return m_nDecodeCalls; }
    const InputQueue& Queue() const { return m_queue; }
    const mfxFrameAllocRequest& PoolRequest() const { return m_request; }
    size_t PoolSize() const { return m_surfaces.size(); }

protected:
    virtual void Close();
    // Hands the picture of `surface` on; the surface is free again when this returns.
    virtual void SetOutput(SurfaceBuffer& buffer, mfxFrameSurface1& surface) = 0;
    virtual mfxStatus CreateAllocator();
    virtual mfxStatus CreateDevice();
    virtual mfxStatus AllocateSurfacePool();
    virtual void FreeSurfacePool();
    virtual void ReleaseAllocator();

    MFXFrameAllocator* Allocator() { return m_pAllocator.get(); }
    void SetLastStatus(int status) { m_nLastStatus = status; }
    Halvik8::ILogger* Logger() const { return m_pLogger; }
    // Writes the error line of a failing step to stderr and gives the status back.
    static mfxStatus ReportError(mfxStatus status, int line);

private:
    mfxStatus PrepareDecoder();
    int FirstFreeSurface() const;
    mfxStatus DecodeUntilFrame(mfxBitstream* bitstream);
    void Count(int32_t status);

    std::atomic<int> m_nLastStatus{-10};
    Halvik8::ILogger* m_pLogger;
    std::vector<mfxFrameSurface1> m_surfaces;
    std::vector<std::unique_ptr<SurfaceBuffer>> m_surfaceBuffers;
    uint64_t m_nOutputTimestamp = 0;
    uint64_t m_nDecodeCalls = 0;
    InputQueue m_queue;
    mfxSession m_session = nullptr;
    bool m_bDecodeCreated = false;
    mfxVideoParam m_videoParams{};
    mfxFrameAllocRequest m_request{};
    std::unique_ptr<MFXFrameAllocator> m_pAllocator;
    std::unique_ptr<mfxAllocatorParams> m_pAllocatorParams;
    std::shared_ptr<CHWDevice> m_pDevice;
    mfxFrameAllocResponse m_response{};
    mfxU32 m_nCodec = 0;
    bool m_bInitialized = false;
    std::map<int32_t, uint64_t> m_statistics;
};

class IntelMediaSDKDecoder final : public CDecodingMediaSDK, public MCSDK::IMediaConverter3 {
public:
    // Throws "Decoder initialization failed".
    IntelMediaSDKDecoder(mfxU32 codec, Halvik8::ILogger* logger, MFF::IMultimediaFrameFactory* factory);
    ~IntelMediaSDKDecoder() override;

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override {}
    void Release() override { delete this; }
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override { return CDecodingMediaSDK::LastStatus(); }

protected:
    void SetOutput(SurfaceBuffer& buffer, mfxFrameSurface1& surface) override;

private:
    MFF::IMultimediaFrameFactory* m_pFactory;
    MFF::IMultimediaBuffer* m_pOutput = nullptr;
    std::mutex m_lock;
};

// The decoder for a codec name ("H264", "H265", "MPEG2", "MJPEG"), or null after logging why.
MCSDK::IMediaConverter3* CreateConverter(const char* codec, Halvik8::ILogger* logger,
                                         MFF::IMultimediaFrameFactory* factory);

}  // namespace intelqs
