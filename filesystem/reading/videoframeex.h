#pragma once
// A frame with the archive engine's extensions: two texts, an owned byte block and a shared
// payload holder, carried behind the frame's own byte form.
#include <cstdint>
#include <memory>
#include <string>

#include "client/videofrm.h"

class VideoFrameEx : public VideoFrame {
public:
    VideoFrameEx(std::string_view slaveId, int32_t channel);
    // Copy of a frame as VideoFrame's copy constructor makes it; the extensions start empty.
    VideoFrameEx(VideoFrame& other, bool deepCopy);
    ~VideoFrameEx() override;

    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    // Form 2 or 3 of the frame (other numbers: no frame part), then the extensions.
    void Deserialize(Platform::INetStream& stream, uint16_t format) override;
    void Serialize(Platform::ONetStream& stream, uint16_t format) const override;
    bool IsKindOf(int32_t type) const override;
    // The extensions change places only with another "VideoFrameEx".
    void Swap(VideoFrame& other) override;
    const char* TypeName() const override;
    int32_t GetType() const override { return kTypeVideoFrameEx; }

    void SetBlock(const uint8_t* bytes, uint32_t length);
    const uint8_t* Block() const { return m_pBlock.get(); }
    uint32_t BlockLength() const { return m_nBlockLength; }

    std::string m_sExtension1;  // the request's parameter text
    std::string m_sExtension2;
    std::shared_ptr<FrameDataHolder> m_pShared;

private:
    std::unique_ptr<uint8_t[]> m_pBlock;
    uint32_t m_nBlockLength = 0;
};
